// A source over bytes in memory and a sink that gathers bytes in a vector.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/stream/buffers.hpp"

namespace vornaki {

// Views the bytes without copying them, so they must outlive the source.
class SpanSource : public ByteSource {
public:
    explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::ptrdiff_t read(std::uint8_t* dest, std::size_t capacity) override {
        // Never more than is left, so pos_ stops at the end and further reads return 0.
        const std::size_t n = std::min(capacity, bytes_.size() - pos_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, dest);
        pos_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Never refuses a write; running out of memory throws instead. Writes append, so bytes may already
// hold a header, as in compress_to_vz.
class VectorSink : public ByteSink {
public:
    bool write(const std::uint8_t* src, std::size_t n) override {
        bytes.insert(bytes.end(), src, src + n);
        return true;
    }
    std::vector<std::uint8_t> bytes;
};

}  // namespace vornaki
