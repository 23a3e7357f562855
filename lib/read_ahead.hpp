// A source that takes back what a reader read past where it wanted to stop.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/stream/buffers.hpp"

namespace vornaki {

// The input of an expansion, for every file joined in it. What the codec
// read past the end of one stream it gives back, and that is read first by
// whatever follows: the next header, or the bytes to be judged. So a pipe,
// which cannot go back, loses none of it, and a file is read the same way.
class ReadAhead : public ByteSource {
public:
    // `offset`: where the next byte of `from` stands in the input.
    explicit ReadAhead(ByteSource& from, std::uint64_t offset = 0) : from_(from), offset_(offset) {}

    std::ptrdiff_t read(std::uint8_t* dest, std::size_t capacity) override {
        std::size_t got = std::min(capacity, held_.size() - held_pos_);
        std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(held_pos_), got, dest);
        held_pos_ += got;
        if (got < capacity) {
            const std::ptrdiff_t more = from_.read(dest + got, capacity - got);
            if (more < 0) return -1;
            got += static_cast<std::size_t>(more);
        }
        offset_ += got;
        return static_cast<std::ptrdiff_t>(got);
    }

    bool unread(const std::uint8_t* bytes, std::size_t n) override {
        // They were read last, so whatever is still held comes after them.
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(held_pos_));
        held_.insert(held_.begin(), bytes, bytes + n);
        held_pos_ = 0;
        offset_ -= n;
        return true;
    }

    // Where the next byte to be read stands in the input.
    std::uint64_t offset() const { return offset_; }

private:
    ByteSource& from_;
    std::vector<std::uint8_t> held_;  // given back; read again from held_pos_ on
    std::size_t held_pos_ = 0;
    std::uint64_t offset_;
};

}  // namespace vornaki
