// The coding state shared by the compressor, the expander and the update,
// and the one rule by which the dictionary learns.
#pragma once

#include <array>
#include <cstdint>

#include "codec/reference/dictionary.hpp"
#include "codec/reference/rules.hpp"

namespace vornaki {

// What one update changed: the codes it linked, each with the parent and
// byte it had before (NIL_CODE for a code never used). Enough to answer
// questions about the dictionary as it was before the update.
struct UpdateJournal {
    struct Entry {
        Code code;
        Code old_prefix;
        std::uint16_t old_suffix;
    };
    std::array<Entry, UPDATE_BYTES> entries;
    unsigned count = 0;
};

// Adds the previous string extended by the first one to four bytes of the
// current one, as far as the cap allows. Runs after every code but the last,
// on both sides at the same point of the stream. With a journal, records
// what it linked.
inline void discrete_update(CodeDictionary& dict, CodingState& cs, UpdateJournal* journal = nullptr) {
    if (journal != nullptr) journal->count = 0;
    cs.prev_code = extend_path<false>(
        cs.prev_code, cs.prev_len, cs.string_buf.data() + cs.string_start, cs.cur_len,
        [&](Code parent, unsigned byte) { return find_child(dict, parent, byte); },
        [&](Code parent, unsigned byte, auto) {
            const Code t = allocate_code(dict, parent);
            if (t == NIL_CODE) return NIL_CODE;  // no leaf left: a damaged stream only
            if (journal != nullptr)
                journal->entries[journal->count++] = {t, dict.entries[t].prefix_code,
                                                      dict.entries[t].suffix_char};
            link_child(dict, t, parent, byte);
            return t;
        });
}

// Whether `parent` had a child for `byte` before the update that `journal`
// recorded, asked after it. The update only links codes (all in the
// journal); a code it reused was a leaf, so before the update it stood where
// its old parent and byte say. Any other child found now was there before.
inline bool had_child_before(const CodeDictionary& dict, const UpdateJournal& journal, Code parent,
                             unsigned byte) {
    for (unsigned i = 0; i < journal.count; ++i)
        if (journal.entries[i].old_prefix == parent && journal.entries[i].old_suffix == byte) return true;
    if (is_leaf(dict, parent)) return false;
    const Code now = find_child(dict, parent, byte);
    if (now == NIL_CODE) return false;
    for (unsigned i = 0; i < journal.count; ++i)
        if (journal.entries[i].code == now) return false;
    return true;
}

}  // namespace vornaki
