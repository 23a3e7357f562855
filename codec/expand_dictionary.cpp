#include "codec/expand_dictionary.hpp"

#include <algorithm>

namespace vornaki {

void init_expand_dictionary(ExpandDictionary& dict) {
    init_lean_trie(dict);
    for (unsigned c = 0; c < FIRST_FREE_CODE; ++c) {
        dict.child_bytes[c].fill(0);
        dict.string_pos[c] = ExpandDictionary::NOWHERE;
        dict.string_len[c] = 1;
    }
    dict.shared_key = ExpandDictionary::NO_KEY;
    // Blank journal entries name NIL_CODE: it must be nobody's child.
    dict.prefix_code[NIL_CODE] = NIL_CODE;
    dict.suffix_char[NIL_CODE] = NIL_CODE;
}

namespace {

inline Code allocate_code(ExpandDictionary& dict, Code avoid) {
    if (dict.next_code <= LAST_CODE) {
        const Code c = new_code(dict);
        dict.child_bytes[c].fill(0);
        return c;
    }
    const Code c = take_leaf(dict, avoid);
    if (c != NIL_CODE) unlink_child(dict, c);
    return c;
}

}  // namespace

void expand_update(ExpandDictionary& dict, Code prev_code, unsigned prev_len, const std::uint8_t* cur,
                   unsigned cur_len, std::uint32_t pos, const UpdateJournal& last, UpdateJournal& journal) {
    blank_journal(journal);
    if (prev_code == NIL_CODE) return;
    if (prev_len >= STRING_CAP) return;
    const unsigned n = std::min(std::min(UPDATE_BYTES, cur_len), STRING_CAP - prev_len);
    unsigned i = 0;
    // The part of the path that exists: only the last update can have made it.
    for (; i < n; ++i) {
        const Code t = journal_child(dict, last, prev_code, cur[i]);
        if (t == NIL_CODE) break;
        prev_code = t;
    }
    for (; i < n; ++i) {
        const Code t = allocate_code(dict, prev_code);
        if (t == NIL_CODE) {  // no leaf left: not a state the compressor makes
            dict.unsure = true;
            return;
        }
        journal.entries[journal.count++] = {t, dict.prefix_code[t], dict.suffix_char[t]};
        // Code 256 becoming its own child leaves the output behind: it and
        // what hangs below it stand for no string there.
        if (t == prev_code) pos = ExpandDictionary::NOWHERE;
        link_child(dict, t, prev_code, cur[i], pos);
        prev_code = t;
    }
}

}  // namespace vornaki
