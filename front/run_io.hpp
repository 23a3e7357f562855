// What both commands' runs move bytes with: the input file, and a source
// and sink over descriptors that stop as soon as an interrupt arrives.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "files/file_io.hpp"
#include "front/interrupts.hpp"
#include "front/progress.hpp"

namespace vornaki {

// The largest input whose size the header can state.
inline constexpr std::uint64_t MAX_INPUT_SIZE = 0xFFFFFFFFu;

inline std::string system_reason(int err) { return std::strerror(err); }

// Reads and writes of a run, which stop as soon as an interrupt arrives.
// The source delivers at most `limit` bytes: one more than the file held
// when it was opened tells that it grew, and a file that another process
// keeps appending to, or one whose size the system does not know (as in
// /proc), is not read without end.
class RunSource : public FdSource {
public:
    RunSource(int fd, SystemBlock& block, Progress& progress, std::uint64_t limit)
        : FdSource(fd, block), progress_(progress), limit_(limit), left_(limit) {}
    std::ptrdiff_t read(std::uint8_t* dest, std::size_t capacity) override {
        if (interrupt_signal() != 0) return -1;
        const std::ptrdiff_t got = FdSource::read(dest, std::min<std::uint64_t>(capacity, left_));
        if (got > 0) {
            left_ -= static_cast<std::uint64_t>(got);
            progress_.advance(static_cast<std::uint64_t>(got));
        }
        return got;
    }
    bool reached_limit() const { return left_ == 0; }
    std::uint64_t delivered() const { return limit_ - left_; }

private:
    Progress& progress_;
    std::uint64_t limit_;
    std::uint64_t left_;
};

class RunSink : public FdSink {
public:
    using FdSink::FdSink;
    bool write(const std::uint8_t* src, std::size_t n) override {
        if (interrupt_signal() != 0) return false;
        return FdSink::write(src, n);
    }
};

// The status of a run once the bytes the sink still holds are written out;
// an interrupt that stops the last write is seen by the caller's next check.
inline CodecStatus flushed(CodecStatus status, FdSink& sink) {
    if (status == CodecStatus::ok && !sink.flush()) return CodecStatus::write_failed;
    return status;
}

// "damaged at code N (byte offset M): what was wrong".
inline std::string describe_damage(const Damage& damage) {
    return "damaged at code " + std::to_string(damage.code_index) + " (byte offset " +
           std::to_string(damage.byte_offset) + "): " + damage_text(damage.kind);
}

}  // namespace vornaki
