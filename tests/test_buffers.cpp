#include <gtest/gtest.h>

#include "support.hpp"

namespace vornaki::test {
namespace {

TEST(Buffers, RefillMarksTheEndAtTheFirstShortRead) {
    struct Case {
        std::size_t size;
        std::vector<std::uint16_t> counts;  // what each refill delivers until the end shows
    };
    const Case cases[] = {{0, {0}}, {8000, {8000, 0}}, {8001, {8000, 1}}, {16000, {8000, 8000, 0}}};
    for (const Case& c : cases) {
        const Bytes data = random_bytes(c.size, 1);
        MemorySource source(data);
        InputBuffer in;
        for (std::size_t i = 0; i < c.counts.size(); ++i) {
            ASSERT_FALSE(in.input_ended) << c.size;
            ASSERT_TRUE(refill_input(in, source));
            EXPECT_EQ(in.in_count, c.counts[i]) << c.size << " refill " << i;
            EXPECT_EQ(in.in_pos, 0);
        }
        EXPECT_TRUE(in.input_ended) << c.size;
        EXPECT_EQ(in.in_total, c.size);
    }
}

TEST(Buffers, ReadFailureIsNotTheEnd) {
    const Bytes data = random_bytes(9000, 1);
    MemorySource source(data, 8000);
    InputBuffer in;
    ASSERT_TRUE(refill_input(in, source));
    EXPECT_FALSE(refill_input(in, source));
    EXPECT_FALSE(in.input_ended);
}

TEST(Buffers, SourceClaimingMoreThanItWasAskedForHasFailed) {
    struct Boastful : ByteSource {
        std::ptrdiff_t read(std::uint8_t*, std::size_t capacity) override {
            return static_cast<std::ptrdiff_t>(capacity) + 1;
        }
    } source;
    InputBuffer in;
    EXPECT_FALSE(refill_input(in, source));
    EXPECT_EQ(in.in_count, 0);
    EXPECT_FALSE(in.input_ended);
}

TEST(Buffers, FlushCountsOnlyWhatTheSinkTook) {
    OutputBuffer out;
    MemorySink sink(10);
    out.out_fill = 8;
    EXPECT_TRUE(flush_output(out, sink));
    EXPECT_EQ(out.out_total, 8u);
    out.out_fill = 8;
    EXPECT_FALSE(flush_output(out, sink));
    EXPECT_EQ(out.out_total, 8u);
}

}  // namespace
}  // namespace vornaki::test
