#include <gtest/gtest.h>

#include "front/console.hpp"

namespace vornaki {
namespace {

TEST(Console, DecimalHasAtLeastTwoDigits) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "00"}, {7, "07"}, {10, "10"}, {656, "656"}, {4294967295u, "4294967295"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(format_decimal(value), text) << value;
}

TEST(Console, RatioIsCutNotRounded) {
    struct Case {
        std::uint64_t compressed, uncompressed;
        const char* text;
    };
    const Case cases[] = {
        {2, 3, "66.66%"},
        {5, 100, "05.00%"},
        {4, 2, "200.00%"},
        {656, 737, "89.00%"},
        {2, 0, "00.00%"},  // no divisor
        // Halved while the divisor is 65536 or more: 16384 / 32768 exactly.
        {32768, 65537, "50.00%"},
        // compressed * 100 no longer fits in 32 bits; it must not wrap.
        {50000000, 100000000, "50.00%"},
        {4000000000u, 4294967295u, "93.13%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_ratio(c.compressed, c.uncompressed), c.text)
            << c.compressed << "/" << c.uncompressed;
}

TEST(Console, BannerIsFramedByLineEnds) {
    const std::string_view b = banner_text();
    EXPECT_TRUE(
        b.starts_with("\r\n  Vornaki  LZW File Encoding/Decoding Utility featuring\r\n"
                      "  8k Dynamic Dictionary w/discrete update\r\n  "));
    EXPECT_TRUE(b.ends_with("\r\n\r\n"));
    EXPECT_EQ(std::count(b.begin(), b.end(), '\n'), 5);
}

}  // namespace
}  // namespace vornaki
