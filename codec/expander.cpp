#include "codec/expander.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vornaki {
namespace {

inline constexpr std::uint64_t HEADER_NBYTES = 12;
// A chain that has not reached a root after this many steps never will: a
// string on a path from a root visits every code at most once.
inline constexpr unsigned CHAIN_LIMIT = STRING_BUF_SIZE - 1;

// The four little-endian 16-bit words at `at` as one number, the first word
// in its top 16 bits.
inline std::uint64_t words_in_order(const std::uint8_t* at) {
#if defined(__SSE2__)
    const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_shufflelo_epi16(words, _MM_SHUFFLE(0, 1, 2, 3))));
#else
    std::uint64_t v = 0;
    for (unsigned i = 0; i < 4; ++i) v = (v << 16) | (unsigned{at[2 * i + 1]} << 8) | at[2 * i];
    return v;
#endif
}

// Reads 13-bit codes from 16-bit little-endian words, most significant bit
// first. The last code of a stream may be short: the bits that remain, taken
// as a number by themselves. The lone last byte of an odd-length stream (a
// file cut short) is the low byte of a word whose high byte, the first half
// of its bits, is missing: none of its bits follow on from the ones before,
// so it gives no bits at all, and the code it would have ended is short.
//
// Sixteen codes fill thirteen words exactly. Wherever such a block lies
// whole in the buffer with more of the stream after it, its codes are taken
// out together and handed out one by one: no test per code of whether bits
// are left, which would fail once every few codes in no pattern the rest of
// the work shows. Anything that asks where the reader stands first puts it
// back right after the last code handed out.
class CodeReader {
public:
    CodeReader(InputBuffer& in, ByteSource& source) : in_(&in), source_(&source) {}

    bool failed() const { return failed_; }
    bool stream_done() const { return stream_done_; }
    unsigned last_code_bits() const { return last_code_bits_; }
    bool lone_byte() {
        settle();
        return lone_byte_;
    }
    unsigned pending_bits() {
        settle();
        return bits_left_;
    }
    std::uint64_t stream_nbytes() {
        settle();
        return stream_nbytes_;
    }

    bool has_input() {
        settle();
        if (!in_->used_up()) return true;
        if (in_->input_ended) return false;
        if (!refill_input(*in_, *source_)) {
            failed_ = true;
            return false;
        }
        return in_->in_count != 0;
    }

    bool load_word() {
        if (!has_input()) return false;
        if (whole_word()) {
            take_word();
            return true;
        }
        ++in_->in_pos;
        lone_byte_ = true;
        stream_nbytes_ += 1;
        return false;
    }

    // The next code. Sets stream_done when the stream has no bits after it.
    Code get_code() {
        if (next_ < BLOCK_CODES) return block_[next_++];
        if (take_block()) return block_[next_++];
        while (bits_left_ < CODE_BITS && load_word()) {
        }
        if (bits_left_ >= CODE_BITS) {
            bits_left_ -= CODE_BITS;
            last_code_bits_ = CODE_BITS;
            if (bits_left_ == 0 && !has_input()) stream_done_ = true;
            return static_cast<Code>((bit_word_ >> bits_left_) & 0x1FFF);
        }
        last_code_bits_ = bits_left_;
        stream_done_ = true;
        const auto code = static_cast<Code>(bit_word_ & ((1u << bits_left_) - 1));
        bits_left_ = 0;
        return code;
    }

    // The next n bits (n <= pending_bits()).
    unsigned take_bits(unsigned n) {
        settle();
        bits_left_ -= n;
        return static_cast<unsigned>((bit_word_ >> bits_left_) & ((1u << n) - 1));
    }

    // Reads the source to its end; returns the number of bytes that were left.
    std::uint64_t drain() {
        settle();
        std::uint64_t n = static_cast<std::uint64_t>(in_->in_count - in_->in_pos);
        in_->in_pos = in_->in_count;
        while (!in_->input_ended) {
            if (!refill_input(*in_, *source_)) {
                failed_ = true;
                break;
            }
            n += in_->in_count;
            in_->in_pos = in_->in_count;
        }
        return n;
    }

private:
    static constexpr unsigned BLOCK_CODES = 16;
    static constexpr unsigned BLOCK_NBYTES = BLOCK_CODES * CODE_BITS / 8;
    // Each code is taken from the eight bytes at the word it starts in; the
    // last starts in the block's word 12 (from 0), so the reads reach this far.
    static constexpr unsigned BLOCK_READ = 2 * ((BLOCK_CODES - 1) * CODE_BITS / 16) + 8;

    bool whole_word() const { return in_->in_pos + 2u <= in_->in_count; }

    void take_word() {
        bit_word_ = (bit_word_ << 16) | (unsigned{in_->data[in_->in_pos + 1u]} << 8) | in_->data[in_->in_pos];
        bits_left_ += 16;
        in_->in_pos = static_cast<std::uint16_t>(in_->in_pos + 2);
        stream_nbytes_ += 2;
    }

    // Takes the next sixteen codes into the block, when the next code starts
    // a word (as after every sixteenth: no bits are left over, words being
    // read only as codes need them) and they lie whole in the buffer with
    // more after them.
    bool take_block() {
        const unsigned at = in_->in_pos;
        if (bits_left_ != 0 || lone_byte_ || at + BLOCK_READ > in_->in_count ||
            at + BLOCK_NBYTES >= in_->in_count)
            return false;
        const std::uint8_t* const words = in_->data.data() + at;
        for (unsigned i = 0; i < BLOCK_CODES; ++i) {
            const unsigned bit = i * CODE_BITS;
            block_[i] =
                static_cast<Code>((words_in_order(words + 2 * (bit / 16)) << (bit % 16)) >> (64 - CODE_BITS));
        }
        block_at_ = at;
        block_nbytes_ = stream_nbytes_;
        in_->in_pos = static_cast<std::uint16_t>(at + BLOCK_NBYTES);
        stream_nbytes_ += BLOCK_NBYTES;
        last_code_bits_ = CODE_BITS;
        next_ = 0;
        return true;
    }

    // Puts the reader right after the last code handed out of the block.
    void settle() {
        if (next_ >= BLOCK_CODES) return;
        const unsigned bit = next_ * CODE_BITS;
        in_->in_pos = static_cast<std::uint16_t>(block_at_ + 2 * (bit / 16));
        stream_nbytes_ = block_nbytes_ + 2 * (bit / 16);
        bit_word_ = 0;
        bits_left_ = 0;
        if (bit % 16 != 0) {
            take_word();
            bits_left_ -= bit % 16;
        }
        next_ = BLOCK_CODES;
    }

    // Pointers, so that a loop can work on a copy of the reader in registers
    // and hand it back.
    InputBuffer* in_;
    ByteSource* source_;
    // Wider than a word: a whole code is taken out at once.
    std::uint64_t bit_word_ = 0;
    unsigned bits_left_ = 0;  // its unread bits, at most 28
    unsigned last_code_bits_ = 0;
    std::uint64_t stream_nbytes_ = 0;
    bool stream_done_ = false;
    bool lone_byte_ = false;
    bool failed_ = false;
    // The block's codes, from next_ on still to hand out; it stood at
    // block_at_ in the buffer, after block_nbytes_ bytes of the stream.
    std::array<Code, BLOCK_CODES> block_{};
    unsigned next_ = BLOCK_CODES;
    unsigned block_at_ = 0;
    std::uint64_t block_nbytes_ = 0;
};

// How many of a string's len bytes still fit within orig_size; the rest are
// dropped, while the string stays whole for the update.
inline std::size_t trim_output(unsigned len, std::uint64_t produced, std::uint32_t orig_size) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(len, orig_size - produced));
}

// Appends bytes to the output buffer, flushing it whenever it fills.
bool append_output(OutputBuffer& out, ByteSink& sink, const std::uint8_t* src, std::size_t n) {
    while (n != 0) {
        const std::size_t m = std::min(n, BUFFER_SIZE - out.out_fill);
        std::memcpy(out.data.data() + out.out_fill, src, m);
        out.out_fill = static_cast<std::uint16_t>(out.out_fill + m);
        src += m;
        n -= m;
        if (out.out_fill == BUFFER_SIZE && !flush_output(out, sink)) return false;
    }
    return true;
}

// Copies len bytes in whole 16-byte chunks: up to 15 bytes past the end are
// read and written too. A chunk may overlap dst, but every byte needed lies
// before dst, so each chunk, read whole before it is written, only ever
// carries bytes no chunk has overwritten.
inline void copy_chunks(std::uint8_t* dst, const std::uint8_t* src, std::size_t len) {
    for (std::size_t i = 0; i < len; i += 16) {
        std::uint8_t chunk[16];
        std::memcpy(chunk, src + i, 16);
        std::memcpy(dst + i, chunk, 16);
    }
}

// The output of the expansion while it runs on the ExpandDictionary: written
// once, into the history window, and handed to the sink from there in the
// same 8000-byte blocks the output buffer makes.
struct OutputWindow {
    std::uint8_t* history;
    std::uint64_t produced;  // bytes written
    std::uint64_t flushed;   // of them, bytes handed on

    static constexpr std::size_t MASK = HISTORY_SIZE - 1;
    // Sources stay clear of the oldest bytes, which chunk copies past a
    // string's end may have overwritten.
    static constexpr std::size_t REACH = HISTORY_SIZE - 64;

    std::uint8_t* next() const { return history + (produced & MASK); }
    const std::uint8_t* at(std::uint32_t pos) const { return history + (pos & MASK); }

    // Whether the window still holds the len bytes written at pos, in one
    // piece.
    bool holds(std::uint32_t pos, unsigned len) const {
        return pos != ExpandDictionary::NOWHERE && produced - pos + len <= REACH &&
               (pos & MASK) + len <= HISTORY_SIZE;
    }

    // Takes the len bytes written at next(); a part that ran into the slack
    // goes to the window's start.
    void commit(unsigned len) {
        const std::size_t end = (produced & MASK) + len;
        if (end > HISTORY_SIZE) std::memcpy(history, history + HISTORY_SIZE, end - HISTORY_SIZE);
        produced += len;
    }

    bool flush_blocks(OutputBuffer& out, ByteSink& sink) {
        while (produced - flushed >= BUFFER_SIZE) {
            const std::size_t from = flushed & MASK;
            const std::uint8_t* block = history + from;
            if (from + BUFFER_SIZE > HISTORY_SIZE) {
                const std::size_t first = HISTORY_SIZE - from;
                std::memcpy(out.data.data(), block, first);
                std::memcpy(out.data.data() + first, history, BUFFER_SIZE - first);
                block = out.data.data();
            }
            if (!sink.write(block, BUFFER_SIZE)) return false;
            out.out_total += BUFFER_SIZE;
            flushed += BUFFER_SIZE;
        }
        return true;
    }

    // Leaves the bytes not yet handed on in the output buffer.
    void hand_over(OutputBuffer& out) {
        const auto n = static_cast<std::size_t>(produced - flushed);
        for (std::size_t i = 0; i < n; ++i) out.data[i] = history[(flushed + i) & MASK];
        out.out_fill = static_cast<std::uint16_t>(n);
        flushed = produced;
    }
};

// Whether `parent` had a child for `byte` before the update that `journal`
// recorded, asked after it. The update only links codes (all in the
// journal); a code it reused was a leaf, so before the update it stood where
// its old parent and byte say. Any other child found now was there before.
bool had_child_before(const CodeDictionary& dict, const UpdateJournal& journal, Code parent, unsigned byte) {
    for (unsigned i = 0; i < journal.count; ++i)
        if (journal.entries[i].old_prefix == parent && journal.entries[i].old_suffix == byte) return true;
    if (is_leaf(dict, parent)) return false;
    const Code now = find_child(dict, parent, byte);
    if (now == NIL_CODE) return false;
    for (unsigned i = 0; i < journal.count; ++i)
        if (journal.entries[i].code == now) return false;
    return true;
}

// One expansion: the reader, what has been restored, and the first damage
// seen. The stream runs on the ExpandDictionary while every code keeps the
// compressor's rules, to a last code that ends exactly at the stored size;
// anything else is left to the CodeDictionary, rebuilt from it, which goes on
// from the same code.
class Expansion {
public:
    Expansion(ByteSource& source, ByteSink& sink, std::uint32_t orig_size, CodecWorkspace& ws)
        : sink_(sink), orig_size_(orig_size), ws_(ws), cs_(ws.state), reader_(ws.in, source) {}

    ExpandResult run() {
        if (orig_size_ == 0) {
            check_end(0);
            return finish();
        }
        if (!reader_.has_input()) {
            if (!reader_.failed()) damaged(DamageKind::ends_early, 0, HEADER_NBYTES);
            return finish();
        }
        code_ = reader_.get_code();
        if (ws_.lean_code_limit > 0) {
            switch (run_lean()) {
                case LeanEnd::stopped:
                    return finish();
                case LeanEnd::all_written:
                    check_end(index_ + 1);
                    return finish();
                case LeanEnd::lists_go_on:
                    break;
            }
        }
        run_lists();
        return finish();
    }

private:
    void damaged(DamageKind kind, std::uint64_t at, std::uint64_t offset) {
        if (!intact_) return;
        intact_ = false;
        result_.damage = {kind, at, offset};
        // From here on the dictionary may hold what no compressor makes; only
        // the child lists answer exactly for such states.
        disable_index(ws_.dict);
    }

    // After the last real code: zero fill bits to the end of its word, or a
    // whole word of zeros when it ended on a word boundary. Anything after
    // that is padding and is only counted.
    void check_end(std::uint64_t ncodes) {
        const unsigned need = 16 - static_cast<unsigned>((ncodes * CODE_BITS) % 16);
        if (reader_.pending_bits() < need && !reader_.load_word()) {
            if (!reader_.failed()) damaged(DamageKind::bad_end, ncodes, code_byte_offset(ncodes));
            return;
        }
        if (reader_.lone_byte() || reader_.take_bits(need) != 0) {
            damaged(DamageKind::bad_end, ncodes, code_byte_offset(ncodes));
            return;
        }
        // What the reader took past the fill is padding too: whole words.
        result_.trailing_nbytes = reader_.pending_bits() / 8 + reader_.drain();
    }

    ExpandResult finish() {
        if (reader_.failed()) result_.status = CodecStatus::read_failed;
        if (result_.status == CodecStatus::ok && !flush_output(ws_.out, sink_))
            result_.status = CodecStatus::write_failed;
        result_.out_nbytes = ws_.out.out_total;
        return result_;
    }

    // How the codes on the ExpandDictionary ended: a read or a write failed;
    // the CodeDictionary, rebuilt, is to go on with the code in hand; or the
    // code in hand, the last, has been written, and only the stream's end is
    // left to check.
    enum class LeanEnd { stopped, lists_go_on, all_written };

    // The codes from the first on the ExpandDictionary, as long as they keep
    // the compressor's rules.
    LeanEnd run_lean();

    // The codes from the one in hand to the end on the CodeDictionary.
    void run_lists();

    ByteSink& sink_;
    const std::uint32_t orig_size_;
    CodecWorkspace& ws_;
    CodingState& cs_;
    CodeReader reader_;
    ExpandResult result_;
    bool intact_ = true;
    std::uint64_t produced_ = 0;
    std::uint64_t index_ = 0;  // of the code in hand
    Code code_ = NIL_CODE;
    // The longest-match rule for the previous code is checked once this
    // code's first byte is known, against the dictionary as it was before the
    // update in between.
    UpdateJournal journal_;
    bool check_pending_ = false;
};

inline Expansion::LeanEnd Expansion::run_lean() {
    ExpandDictionary& fast = ws_.expand_dict;
    init_expand_dictionary(fast);
    OutputWindow window{ws_.history.data(), produced_, produced_};
    LeanJournal journals[2];
    blank_journal(journals[0]);
    blank_journal(journals[1]);
    // The journal of the update after the previous code, and the one the
    // next update writes.
    LeanJournal* last = &journals[0];
    LeanJournal* next = &journals[1];
    std::uint64_t prev_start = 0;
    // The reader, the code in hand and its number live in locals: stores of
    // bytes may alias anything, and would otherwise force them back to
    // memory every code.
    CodeReader reader = reader_;
    Code code = code_;
    std::uint64_t index = index_;
    const std::uint32_t orig_size = orig_size_;
    const std::uint64_t code_limit = ws_.lean_code_limit;
    auto hand_back = [&] {
        window.hand_over(ws_.out);
        reader_ = reader;
        code_ = code;
        index_ = index;
        produced_ = window.produced;
    };
    // Writes the string of code c, `len` bytes, at the window's end once the
    // previous code has passed the check it makes possible, and returns where
    // it stands; null when the run cannot go on here (`stopped` then tells
    // whether a write failed).
    bool stopped = false;
    auto write_code = [&](Code c, unsigned len) -> const std::uint8_t* {
        const std::uint32_t pos = fast.string_pos[c];
        std::uint8_t* const string = window.next();
        if (window.holds(pos, len)) {
            copy_chunks(string, window.at(pos), len);
        } else {
            unsigned n = 0;
            for (Code t = c; t != NIL_CODE && n <= len; t = prefix_code(fast, t))
                cs_.string_buf[STRING_BUF_SIZE - 1 - n++] = static_cast<std::uint8_t>(suffix_char(fast, t));
            if (n != len) return nullptr;
            std::memcpy(string, cs_.string_buf.data() + STRING_BUF_SIZE - len, len);
        }
        if (cs_.cur_code != NIL_CODE && had_child_before(fast, *last, cs_.cur_code, string[0]))
            return nullptr;
        fast.string_pos[c] = static_cast<std::uint32_t>(window.produced);
        window.commit(len);
        if (!window.flush_blocks(ws_.out, sink_)) {
            // The window may hold more than a buffer's worth still to hand
            // on; the run ends here, and nothing more is written.
            result_.status = CodecStatus::write_failed;
            stopped = true;
            return nullptr;
        }
        return string;
    };
    for (;;) {
        // A short last code ends the stream too.
        if (reader.stream_done() || code >= fast.next_code || fast.unsure || index >= code_limit) break;
        // This code is the next one's previous code: its bits for the
        // next check are fetched while this one is worked on.
        __builtin_prefetch(&child_word(fast, child_key(code, 0)));
        const unsigned len = fast.string_len[code];
        if (window.produced + len >= orig_size || len > CHAIN_LIMIT) {
            // The code that reaches the stored size exactly is the last
            // one, and nothing is left to update. Past the size the string
            // is cut, which the CodeDictionary's loop reports.
            const bool last_code = window.produced + len == orig_size && len <= CHAIN_LIMIT;
            if (!last_code || write_code(code, len) == nullptr) break;
            hand_back();
            return LeanEnd::all_written;
        }
        const std::uint64_t start = window.produced;
        const std::uint8_t* const string = write_code(code, len);
        if (string == nullptr) break;

        // The previous string still stands at prev_start unless the
        // update in between gave its code a new string.
        const Code prev_code = cs_.cur_code;
        const bool prev_unchanged = !journal_has(*last, prev_code);
        cs_.prev_code = prev_code;
        cs_.prev_len = cs_.cur_len;
        cs_.cur_code = code;
        cs_.cur_len = static_cast<std::uint16_t>(len);
        expand_update(fast, prev_code, cs_.prev_len, string, len,
                      prev_unchanged ? static_cast<std::uint32_t>(prev_start) : ExpandDictionary::NOWHERE,
                      *last, *next);
        std::swap(last, next);
        prev_start = start;

        code = reader.get_code();
        if (reader.failed()) {
            hand_back();
            return LeanEnd::stopped;
        }
        ++index;
    }
    if (stopped) return LeanEnd::stopped;
    hand_back();
    rebuild_dictionary(fast, ws_.dict);
    journal_ = plain_journal(*last);
    check_pending_ = cs_.cur_code != NIL_CODE;
    return LeanEnd::lists_go_on;
}

void Expansion::run_lists() {
    CodeDictionary& dict = ws_.dict;
    for (;;) {
        cs_.prev_code = cs_.cur_code;
        cs_.prev_len = cs_.cur_len;
        cs_.cur_code = code_;
        if (reader_.last_code_bits() < CODE_BITS) {
            // The stream was cut inside this code: its bits name no string
            // that was written, so nothing of it goes to the output.
            damaged(DamageKind::ends_early, index_, code_byte_offset(index_));
            return;
        }
        if (code_ >= dict.next_code) damaged(DamageKind::unknown_code, index_, code_byte_offset(index_));

        // Spell the string from its last byte up, so that it ends at the
        // buffer's last index.
        unsigned len = 0;
        for (Code t = code_; t != NIL_CODE; t = dict.entries[t].prefix_code) {
            if (len == CHAIN_LIMIT) break;
            cs_.string_buf[STRING_BUF_SIZE - 1 - len] =
                static_cast<std::uint8_t>(dict.entries[t].suffix_char);
            ++len;
        }
        if (len == CHAIN_LIMIT) {
            damaged(DamageKind::endless_chain, index_, code_byte_offset(index_));
            return;
        }
        cs_.cur_len = static_cast<std::uint16_t>(len);
        cs_.string_start = static_cast<std::uint16_t>(STRING_BUF_SIZE - len);
        const std::uint8_t* string = cs_.string_buf.data() + cs_.string_start;

        if (intact_ && check_pending_ && len != 0 &&
            had_child_before(dict, journal_, cs_.prev_code, string[0]))
            damaged(DamageKind::not_longest, index_ - 1, code_byte_offset(index_ - 1));
        const std::size_t n = trim_output(len, produced_, orig_size_);
        if (n < len) damaged(DamageKind::past_size, index_, code_byte_offset(index_));
        if (!append_output(ws_.out, sink_, string, n)) {
            result_.status = CodecStatus::write_failed;
            return;
        }
        produced_ += n;
        if (produced_ == orig_size_) {
            if (intact_) check_end(index_ + 1);
            return;
        }
        if (reader_.stream_done()) {
            damaged(DamageKind::ends_early, index_ + 1, HEADER_NBYTES + reader_.stream_nbytes());
            return;
        }

        discrete_update(dict, cs_, &journal_);
        check_pending_ = intact_;
        code_ = reader_.get_code();
        if (reader_.failed()) return;
        ++index_;
    }
}

}  // namespace

const char* damage_text(DamageKind kind) {
    switch (kind) {
        case DamageKind::none:
            return "intact";
        case DamageKind::unknown_code:
            return "a code the dictionary does not hold";
        case DamageKind::not_longest:
            return "a code that is not the longest match";
        case DamageKind::past_size:
            return "data past the stored size";
        case DamageKind::ends_early:
            return "the stream ends before the stored size";
        case DamageKind::bad_end:
            return "the stream does not end as written";
        case DamageKind::endless_chain:
            return "a code whose chain never reaches a root";
    }
    return "damaged";
}

std::uint64_t code_byte_offset(std::uint64_t code_index) {
    const std::uint64_t bit = code_index * CODE_BITS;
    // Words are little-endian and filled from their top bit: the first eight
    // bits of a word sit in its second byte.
    return HEADER_NBYTES + 2 * (bit / 16) + ((bit % 16) < 8 ? 1 : 0);
}

ExpandResult expand_stream(ByteSource& source, ByteSink& sink, std::uint32_t orig_size, CodecWorkspace& ws) {
    start_run(ws);
    Expansion expansion(source, sink, orig_size, ws);
    return expansion.run();
}

}  // namespace vornaki
