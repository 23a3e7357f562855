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
#include "codec/reference/list_expansion.hpp"
#include "codec/stream/expansion_run.hpp"

namespace vornaki {
namespace {

// One expansion: the reader, what has been restored, and the first damage
// seen. The stream runs on the ExpandTables while every code keeps the
// compressor's rules, to a last code that ends exactly at the stored size;
// anything else is left to the CodeDictionary, rebuilt from it, which goes on
// from the same code.
class StreamExpander {
public:
    StreamExpander(ByteSource& source, ByteSink& sink, std::uint32_t orig_size, CodecWorkspace& ws)
        : ws_(ws), cs_(ws.state), run_(ws.in, source, ws.out, sink, orig_size) {}

    ExpandResult run() {
        if (run_.orig_size == 0) {
            run_.check_end(0);
            return run_.finish();
        }
        if (!run_.reader.has_input()) {
            if (!run_.reader.failed()) run_.damaged(DamageKind::ends_early, 0, 0);
            return run_.finish();
        }
        run_.code = run_.reader.get_code();
        if (ws_.fast_code_limit > 0) {
            switch (run_fast()) {
                case FastEnd::stopped:
                    return run_.finish();
                case FastEnd::all_written:
                    run_.check_end(run_.index + 1);
                    return run_.finish();
                case FastEnd::lists_go_on:
                    break;
            }
        }
        expand_on_lists(run_, ws_.dict, cs_, journal_, check_pending_);
        return run_.finish();
    }

private:
    // How the codes on the ExpandTables ended: a read or a write failed;
    // the CodeDictionary, rebuilt, is to go on with the code in hand; or the
    // code in hand, the last, has been written, and only the stream's end is
    // left to check.
    enum class FastEnd { stopped, lists_go_on, all_written };

    // The codes from the first on the ExpandTables, as long as they keep
    // the compressor's rules.
    FastEnd run_fast();

    CodecWorkspace& ws_;
    CodingState& cs_;
    ExpansionRun run_;
    // What the fast tables hand over: the longest-match rule for the
    // previous code is checked once this code's first byte is known, against
    // the dictionary as it was before the update in between.
    UpdateJournal journal_;
    bool check_pending_ = false;
};

inline StreamExpander::FastEnd StreamExpander::run_fast() {
    CodingState& cs = cs_;
    OutputBuffer& out = ws_.out;
    ByteSink& sink = run_.sink;
    ExpandTables& fast = ws_.expand_tables;
    init_expand_tables(fast);
#if VORNAKI_SHADOW_CHECK
    shadow_start(ws_.shadow);
#endif
    OutputWindow window{ws_.history.data(), run_.produced, run_.produced};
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
    CodeReader reader = run_.reader;
    Code code = run_.code;
    std::uint64_t index = run_.index;
    const std::uint32_t orig_size = run_.orig_size;
    const std::uint64_t code_limit = ws_.fast_code_limit;
    auto write_back_state = [&] {
        window.move_unflushed(out);
        run_.reader = reader;
        run_.code = code;
        run_.index = index;
        run_.produced = window.produced;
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
                cs.string_buf[STRING_BUF_SIZE - 1 - n++] = static_cast<std::uint8_t>(suffix_char(fast, t));
            if (n != len) return nullptr;
            std::memcpy(string, cs.string_buf.data() + STRING_BUF_SIZE - len, len);
        }
#if VORNAKI_SHADOW_CHECK
        shadow_expect_string(ws_.shadow, c, string, len);
        if (cs.cur_code != NIL_CODE)
            shadow_expect_child_before(ws_.shadow, cs.cur_code, string[0],
                                       had_key_before(fast, *last, cs.cur_code, string[0]));
#endif
        if (cs.cur_code != NIL_CODE && had_key_before(fast, *last, cs.cur_code, string[0])) return nullptr;
        fast.string_pos[c] = static_cast<std::uint32_t>(window.produced);
        window.commit(len);
        if (!window.flush_blocks(out, sink)) {
            // The window may hold more than a buffer's worth still to hand
            // on; the run ends here, and nothing more is written.
            run_.result.status = CodecStatus::write_failed;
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
            write_back_state();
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
        const Code prev_code = cs.cur_code;
        const bool prev_unchanged = !journal_has(*last, prev_code);
        cs.prev_code = prev_code;
        cs.prev_len = cs.cur_len;
        cs.cur_code = code;
        cs.cur_len = static_cast<std::uint16_t>(len);
        expand_update(fast, prev_code, cs.prev_len, string, len,
                      prev_unchanged ? static_cast<std::uint32_t>(prev_start) : OutputWindow::NOWHERE, *last,
                      *next);
#if VORNAKI_SHADOW_CHECK
        shadow_expand_update(ws_.shadow, fast, *next, prev_code, cs.prev_len, string, len);
#endif
        std::swap(last, next);
        prev_start = start;

        code = reader.get_code();
        if (reader.failed()) {
            write_back_state();
            return FastEnd::stopped;
        }
        ++index;
    }
    if (stopped) return FastEnd::stopped;
    write_back_state();
#if VORNAKI_SHADOW_CHECK
    shadow_expand_end(ws_.shadow, fast);
#endif
    rebuild_dictionary(fast, ws_.dict);
    journal_ = reference_journal(*last);
    check_pending_ = cs.cur_code != NIL_CODE;
#if VORNAKI_SHADOW_CHECK
    shadow_expect_handover(ws_.shadow, journal_, check_pending_, cs.cur_code);
#endif
    return FastEnd::lists_go_on;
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

ExpandResult expand_stream(ByteSource& source, ByteSink& sink, std::uint32_t orig_size, CodecWorkspace& ws) {
    start_run(ws);
    StreamExpander expander(source, sink, orig_size, ws);
    return expander.run();
}

}  // namespace vornaki
