/*
 * Checks how input is pulled into an InputBuffer and output pushed from an OutputBuffer, first
 * against in-memory and faked ends, then against real descriptors. On the way in, a refill that
 * comes back short marks the end, so a source has to fill the buffer completely until its data
 * runs out, and a failed read must stay distinct from that end. On the way out, a sink may hold
 * bytes back, so success is known only once its flush has returned true. The descriptor tests lend
 * one half of a SystemBlocks to each source or sink and compare whole contents.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "files/file_io.hpp"
#include "support.hpp"

namespace vornaki::test {
namespace {

TEST(Buffers, RefillMarksTheEndAtTheFirstShortRead) {
    struct Case {
        std::size_t size;
        std::vector<std::uint16_t> counts;  // what each refill delivers until the end shows
    };
    // A full refill cannot tell that nothing follows: 8000 bytes take a second refill, which
    // delivers 0, while 8001 end with the second refill's single byte.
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
    // Fails once 8000 bytes are delivered, with 1000 still unread, so the second refill meets an
    // error and not a short read.
    MemorySource source(data, 8000);
    InputBuffer in;
    ASSERT_TRUE(refill_input(in, source));
    EXPECT_FALSE(refill_input(in, source));
    EXPECT_FALSE(in.input_ended);
}

TEST(Buffers, SourceClaimingMoreThanItWasAskedForHasFailed) {
    struct Boastful : ByteSource {
        std::ptrdiff_t read(std::uint8_t*, std::size_t capacity) override {
            // One more than the buffer can hold; taken as a count, it would make later reads run
            // past the data.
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
    // The sink has room for 10 bytes and holds 8, so 8 more are refused and the total must stay at
    // 8.
    out.out_fill = 8;
    EXPECT_FALSE(flush_output(out, sink));
    EXPECT_EQ(out.out_total, 8u);
}

// Sizes about the system blocks the descriptors move, and the buffers' own.
TEST(FileBlocks, SourceFillsEveryBufferAcrossItsBlocks) {
    const TempDir dir;
    // Shared by all the sizes in turn, so bytes left over from one file must not show up in the
    // next.
    const auto blocks = std::make_unique<SystemBlocks>();
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, SYSTEM_BLOCK_SIZE - 1, SYSTEM_BLOCK_SIZE,
                                   SYSTEM_BLOCK_SIZE + 1, 3 * SYSTEM_BLOCK_SIZE + BUFFER_SIZE}) {
        const Bytes data = random_bytes(size, 7);
        write_file(dir / "in", data);
        const int fd = ::open((dir / "in").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        FdSource source(fd, blocks->in);
        InputBuffer in;
        Bytes got;
        while (!in.input_ended) {
            ASSERT_TRUE(refill_input(in, source)) << size;
            // Short only at the end: a short buffer ends the input.
            if (!in.input_ended) {
                EXPECT_EQ(in.in_count, BUFFER_SIZE) << size;
            }
            // The last, short refill is appended too, and only in_count bytes of it, as the buffer
            // may hold older data beyond them.
            got.insert(got.end(), in.data.begin(), in.data.begin() + in.in_count);
        }
        ::close(fd);
        EXPECT_EQ(got, data) << size;
    }
}

TEST(FileBlocks, SinkWritesEverythingByTheFlush) {
    const TempDir dir;
    const auto blocks = std::make_unique<SystemBlocks>();
    const Bytes data = random_bytes(5 * SYSTEM_BLOCK_SIZE + 123, 9);
    const int fd = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    FdSink sink(fd, blocks->out);
    // Buffers of 8000, one write larger than a block, and a few small ones.
    const std::size_t pieces[] = {12, BUFFER_SIZE, BUFFER_SIZE, 2 * SYSTEM_BLOCK_SIZE + 5, 1, BUFFER_SIZE};
    std::size_t at = 0;
    for (std::size_t i = 0; at < data.size(); ++i) {
        // Cycles through the sizes and cuts the last piece to what is left, so the writes add up
        // to exactly the data.
        const std::size_t n = std::min(pieces[i % std::size(pieces)], data.size() - at);
        ASSERT_TRUE(sink.write(data.data() + at, n));
        at += n;
    }
    ASSERT_TRUE(sink.flush());
    ::close(fd);
    EXPECT_EQ(read_file(dir / "out"), data);
}

TEST(FileBlocks, SinkReportsAFailedWriteAtTheFlush) {
    const auto blocks = std::make_unique<SystemBlocks>();
    // On Linux this device opens normally and fails each write with ENOSPC, as a full disk would.
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    FdSink sink(fd, blocks->out);
    const Bytes data = random_bytes(100, 3);
    EXPECT_TRUE(sink.write(data.data(), data.size()));  // held, not yet written
    EXPECT_FALSE(sink.flush());
    EXPECT_EQ(sink.error(), ENOSPC);
    ::close(fd);
}

}  // namespace
}  // namespace vornaki::test
