/*
 * Pins down the 12-byte container header byte by byte and checks that decoding gives back what was
 * encoded and refuses damaged or short input. The header carries a file date and time as two
 * packed 16-bit fields, so the rest covers turning a time_t into such a stamp and back, clamping
 * at both ends, and telling real moments from impossible ones. The conversions depend on the
 * process-wide TZ setting, which the fixture sets again before each of its tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/container.hpp"

namespace vornaki {
namespace {

TEST(Container, HeaderIsTwelveLittleEndianBytes) {
    const ContainerHeader h{0x04030201u, 0x58B1, 0x6DAF};
    const auto bytes = encode_header(h);
    // Four signature bytes come first, then the size, the date and the time, low byte first:
    // 0x58B1 is stored as B1 58.
    const std::array<std::uint8_t, 12> expected = {0xA8, 0x51, 0x58, 0xA8, 0x01, 0x02,
                                                   0x03, 0x04, 0xB1, 0x58, 0xAF, 0x6D};
    EXPECT_EQ(bytes, expected);
    const auto back = decode_header(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->orig_size, h.orig_size);
    EXPECT_EQ(back->file_date, h.file_date);
    EXPECT_EQ(back->file_time, h.file_time);
}

TEST(Container, SignatureMustMatchInEveryByte) {
    auto bytes = encode_header({});
    for (std::size_t i = 0; i < SIGNATURE_SIZE; ++i) {
        // A fresh copy each round keeps the damage to one byte, so no byte's check can hide behind
        // another's.
        auto damaged = bytes;
        damaged[i] ^= 0x01;
        EXPECT_FALSE(has_signature(damaged)) << i;
        EXPECT_FALSE(decode_header(damaged)) << i;
    }
    // These bytes are good but one short of a header, and below one short of a signature, so
    // length alone must refuse them.
    EXPECT_FALSE(decode_header(std::span(bytes.data(), 11)));
    EXPECT_FALSE(has_signature(std::span(bytes.data(), 3)));
}

class DosTime : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(DosTime, ConvertsInLocalTimeInTwoSecondSteps) {
    // 2024-05-17 13:45:31 UTC.
    const DosStamp s = to_dos_stamp(1715953531);
    // 44 years after 1980, month 5, day 17: (44 << 9) | (5 << 5) | 17 = 0x58B1. Seconds are
    // halved, 31 to 15, so the way back gives 30.
    EXPECT_EQ(s.date, 0x58B1);
    EXPECT_EQ(s.time, 0x6DAF);
    EXPECT_EQ(from_dos_stamp(s), 1715953530);

    // POSIX offsets count westward, hence the minus; 13:45 UTC becomes 15:45 here.
    setenv("TZ", "XST-2", 1);  // two hours east of UTC
    tzset();
    const DosStamp east = to_dos_stamp(1715953531);
    EXPECT_EQ(east.time >> 11, 15);
    EXPECT_EQ(from_dos_stamp(east), 1715953530);
}

TEST_F(DosTime, ClampsToTheRangeTheFormHolds) {
    const DosStamp before = to_dos_stamp(0);  // 1970
    EXPECT_EQ(before.date, (1 << 5) | 1);
    EXPECT_EQ(before.time, 0);
    EXPECT_EQ(from_dos_stamp(before), 315532800);  // 1980-01-01 00:00:00

    // So are times too far off to have a local time at all.
    for (const std::time_t t : {std::time_t{4354819200}, std::time_t{67768036191676800}}) {  // 2108, far on
        const DosStamp after = to_dos_stamp(t);
        // The largest stamp is 2107-12-31 23:59:58, with 29 standing for 58 seconds.
        EXPECT_EQ(after.date, (127 << 9) | (12 << 5) | 31) << t;
        EXPECT_EQ(after.time, (23 << 11) | (59 << 5) | 29) << t;
    }
    EXPECT_EQ(to_dos_stamp(std::time_t{-67768036191676800}).date, (1 << 5) | 1);
}

TEST(Container, OnlyStampsOfRealMomentsAreValid) {
    // Neither helper checks its arguments, so impossible values that still fit their bit fields,
    // such as month 15 or hour 24, reach the check intact.
    auto date = [](int year, int month, int day) {
        return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    };
    auto time = [](int h, int m, int s) {
        return static_cast<std::uint16_t>((h << 11) | (m << 5) | (s / 2));
    };
    struct Case {
        DosStamp stamp;
        bool valid;
    };
    const Case cases[] = {
        {{date(2024, 5, 17), time(13, 45, 30)}, true},
        {{date(2000, 2, 29), time(23, 59, 58)}, true},  // a leap year
        {{date(1980, 1, 1), 0}, true},
        {{0, 0}, false},                   // month and day 0
        {{date(2000, 15, 31), 0}, false},  // month 15
        {{date(2001, 2, 29), 0}, false},   // not a leap year
        {{date(2100, 2, 29), 0}, false},   // nor is 2100
        {{date(2024, 4, 31), 0}, false},
        {{date(2024, 5, 17), time(24, 0, 0)}, false},
        {{date(2024, 5, 17), time(23, 60, 0)}, false},
        {{date(2024, 5, 17), static_cast<std::uint16_t>(time(23, 59, 0) | 30)}, false},  // 60 seconds
    };
    for (const Case& c : cases)
        EXPECT_EQ(valid_dos_stamp(c.stamp), c.valid) << std::hex << c.stamp.date << " " << c.stamp.time;
}

}  // namespace
}  // namespace vornaki
