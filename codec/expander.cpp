#include "codec/expander.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/fast/output_window.hpp"
#include "codec/handover.hpp"
#include "codec/stream/code_reader.hpp"

namespace vornaki {
namespace {

// A chain that has not reached a root after this many steps never will: a
// string on a path from a root visits every code at most once.
inline constexpr unsigned CHAIN_LIMIT = STRING_BUF_SIZE - 1;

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

// One expansion: the reader, what has been restored, and the first damage
// seen. The stream runs on the ExpandTables while every code keeps the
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
            if (!reader_.failed()) damaged(DamageKind::ends_early, 0, 0);
            return finish();
        }
        code_ = reader_.get_code();
        if (ws_.fast_code_limit > 0) {
            switch (run_fast()) {
                case FastEnd::stopped:
                    return finish();
                case FastEnd::all_written:
                    check_end(index_ + 1);
                    return finish();
                case FastEnd::lists_go_on:
                    break;
            }
        }
        run_reference();
        return finish();
    }

private:
    void damaged(DamageKind kind, std::uint64_t at, std::uint64_t offset) {
        if (!intact_) return;
        intact_ = false;
        result_.damage = {kind, at, offset, 0};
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
            if (!reader_.failed()) damaged(DamageKind::bad_end, ncodes, code_stream_offset(ncodes));
            return;
        }
        if (reader_.lone_byte() || reader_.take_bits(need) != 0) {
            damaged(DamageKind::bad_end, ncodes, code_stream_offset(ncodes));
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

    // How the codes on the ExpandTables ended: a read or a write failed;
    // the CodeDictionary, rebuilt, is to go on with the code in hand; or the
    // code in hand, the last, has been written, and only the stream's end is
    // left to check.
    enum class FastEnd { stopped, lists_go_on, all_written };

    // The codes from the first on the ExpandTables, as long as they keep
    // the compressor's rules.
    FastEnd run_fast();

    // The codes from the one in hand to the end on the CodeDictionary.
    void run_reference();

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

inline Expansion::FastEnd Expansion::run_fast() {
    ExpandTables& fast = ws_.expand_tables;
    init_expand_tables(fast);
#if VORNAKI_SHADOW_CHECK
    shadow_start(ws_.shadow);
#endif
    OutputWindow window{ws_.history.data(), produced_, produced_};
    FastJournal journals[2];
    blank_journal(journals[0]);
    blank_journal(journals[1]);
    // The journal of the update after the previous code, and the one the
    // next update writes.
    FastJournal* last = &journals[0];
    FastJournal* next = &journals[1];
    std::uint64_t prev_start = 0;
    // The reader, the code in hand and its number live in locals: stores of
    // bytes may alias anything, and would otherwise force them back to
    // memory every code.
    CodeReader reader = reader_;
    Code code = code_;
    std::uint64_t index = index_;
    const std::uint32_t orig_size = orig_size_;
    const std::uint64_t code_limit = ws_.fast_code_limit;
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
        if (cs_.cur_code != NIL_CODE && had_key_before(fast, *last, cs_.cur_code, string[0])) return nullptr;
#if VORNAKI_SHADOW_CHECK
        if (cs_.cur_code != NIL_CODE) shadow_expect_no_child_before(ws_.shadow, cs_.cur_code, string[0]);
#endif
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
#if VORNAKI_SHADOW_CHECK
            shadow_expand_end(ws_.shadow, fast);
#endif
            return FastEnd::all_written;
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
                      prev_unchanged ? static_cast<std::uint32_t>(prev_start) : OutputWindow::NOWHERE, *last,
                      *next);
#if VORNAKI_SHADOW_CHECK
        shadow_expand_update(ws_.shadow, fast, *next, prev_code, cs_.prev_len, string, len);
#endif
        std::swap(last, next);
        prev_start = start;

        code = reader.get_code();
        if (reader.failed()) {
            hand_back();
            return FastEnd::stopped;
        }
        ++index;
    }
    if (stopped) return FastEnd::stopped;
    hand_back();
#if VORNAKI_SHADOW_CHECK
    shadow_expand_end(ws_.shadow, fast);
#endif
    rebuild_dictionary(fast, ws_.dict);
    journal_ = reference_journal(*last);
    check_pending_ = cs_.cur_code != NIL_CODE;
    return FastEnd::lists_go_on;
}

void Expansion::run_reference() {
    CodeDictionary& dict = ws_.dict;
    for (;;) {
        cs_.prev_code = cs_.cur_code;
        cs_.prev_len = cs_.cur_len;
        cs_.cur_code = code_;
        if (reader_.last_code_bits() < CODE_BITS) {
            // The stream was cut inside this code: its bits name no string
            // that was written, so nothing of it goes to the output.
            damaged(DamageKind::ends_early, index_, code_stream_offset(index_));
            return;
        }
        if (code_ >= dict.next_code) damaged(DamageKind::unknown_code, index_, code_stream_offset(index_));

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
            damaged(DamageKind::endless_chain, index_, code_stream_offset(index_));
            return;
        }
        cs_.cur_len = static_cast<std::uint16_t>(len);
        cs_.string_start = static_cast<std::uint16_t>(STRING_BUF_SIZE - len);
        const std::uint8_t* string = cs_.string_buf.data() + cs_.string_start;

        if (intact_ && check_pending_ && len != 0 &&
            had_child_before(dict, journal_, cs_.prev_code, string[0]))
            damaged(DamageKind::not_longest, index_ - 1, code_stream_offset(index_ - 1));
        const std::size_t n = trim_output(len, produced_, orig_size_);
        if (n < len) damaged(DamageKind::past_size, index_, code_stream_offset(index_));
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
            damaged(DamageKind::ends_early, index_ + 1, reader_.stream_nbytes());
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

std::uint64_t code_stream_offset(std::uint64_t code_index) {
    const std::uint64_t bit = code_index * CODE_BITS;
    // Words are little-endian and filled from their top bit: the first eight
    // bits of a word sit in its second byte.
    return 2 * (bit / 16) + ((bit % 16) < 8 ? 1 : 0);
}

ExpandResult expand_stream(ByteSource& source, ByteSink& sink, std::uint32_t orig_size, CodecWorkspace& ws) {
    start_run(ws);
    Expansion expansion(source, sink, orig_size, ws);
    return expansion.run();
}

}  // namespace vornaki
