#include "codec/reference/list_expansion.hpp"

#include <algorithm>

namespace vornaki {
namespace {

// How many of a string's len bytes still fit within orig_size; the rest are
// dropped, while the string stays whole for the update.
inline std::size_t trim_output(unsigned len, std::uint64_t produced, std::uint32_t orig_size) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(len, orig_size - produced));
}

}  // namespace

void expand_on_lists(ExpansionRun& run, CodeDictionary& dict, CodingState& cs, UpdateJournal& journal,
                     bool check_pending) {
    auto damaged = [&](DamageKind kind, std::uint64_t at, std::uint64_t offset) {
        run.damaged(kind, at, offset);
    };
    for (;;) {
        cs.prev_code = cs.cur_code;
        cs.prev_len = cs.cur_len;
        cs.cur_code = run.code;
        if (run.reader.last_code_bits() < CODE_BITS) {
            // The stream was cut inside this code: its bits name no string
            // that was written, so nothing of it goes to the output.
            damaged(DamageKind::ends_early, run.index, code_stream_offset(run.index));
            return;
        }
        if (run.code >= dict.next_code)
            damaged(DamageKind::unknown_code, run.index, code_stream_offset(run.index));

        // Spell the string from its last byte up, so that it ends at the
        // buffer's last index.
        unsigned len = 0;
        for (Code t = run.code; t != NIL_CODE; t = dict.entries[t].prefix_code) {
            if (len == CHAIN_LIMIT) break;
            cs.string_buf[STRING_BUF_SIZE - 1 - len] = static_cast<std::uint8_t>(dict.entries[t].suffix_char);
            ++len;
        }
        if (len == CHAIN_LIMIT) {
            damaged(DamageKind::endless_chain, run.index, code_stream_offset(run.index));
            return;
        }
        cs.cur_len = static_cast<std::uint16_t>(len);
        cs.string_start = static_cast<std::uint16_t>(STRING_BUF_SIZE - len);
        const std::uint8_t* string = cs.string_buf.data() + cs.string_start;

        if (run.intact && check_pending && len != 0 &&
            had_child_before(dict, journal, cs.prev_code, string[0]))
            damaged(DamageKind::not_longest, run.index - 1, code_stream_offset(run.index - 1));
        const std::size_t n = trim_output(len, run.produced, run.orig_size);
        if (n < len) damaged(DamageKind::past_size, run.index, code_stream_offset(run.index));
        if (!append_output(run.out, run.sink, string, n)) {
            run.result.status = CodecStatus::write_failed;
            return;
        }
        run.produced += n;
        if (run.produced == run.orig_size) {
            if (run.intact) run.check_end(run.index + 1);
            return;
        }
        if (run.reader.stream_done()) {
            damaged(DamageKind::ends_early, run.index + 1, run.reader.stream_nbytes());
            return;
        }

        discrete_update(dict, cs, &journal);
        check_pending = run.intact;
        run.code = run.reader.get_code();
        if (run.reader.failed()) return;
        ++run.index;
    }
}

}  // namespace vornaki
