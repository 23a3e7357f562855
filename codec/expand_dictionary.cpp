#include "codec/expand_dictionary.hpp"

#include <algorithm>

namespace vornaki {

// Only the roots are set here; every other code is set when it is first
// handed out, so a short stream pays for no more of the tables than it uses.
void init_expand_dictionary(ExpandDictionary& dict) {
    for (unsigned c = 0; c < FIRST_FREE_CODE; ++c) {
        dict.prefix_code[c] = NIL_CODE;
        dict.suffix_char[c] = static_cast<std::uint16_t>(c);
        dict.child_count[c] = 0;
        dict.child_bytes[c].fill(0);
        dict.string_pos[c] = ExpandDictionary::NOWHERE;
        dict.string_len[c] = 1;
    }
    dict.leaf_bits.fill(~std::uint64_t{0});
    dict.links = 0;
    dict.next_code = FIRST_FREE_CODE;
    dict.reuse_cursor = FIRST_FREE_CODE;
    dict.shared_key = ExpandDictionary::NO_KEY;
    dict.unsure = false;
}

namespace {

inline Code allocate_code(ExpandDictionary& dict, Code avoid) {
    if (dict.next_code <= LAST_CODE) {
        const Code c = dict.next_code++;
        dict.prefix_code[c] = NIL_CODE;
        dict.suffix_char[c] = NIL_CODE;
        dict.child_count[c] = 0;
        dict.child_bytes[c].fill(0);
        return c;
    }
    // Mostly the next leaf shares a word of the bitmap with the cursor.
    const unsigned from = dict.reuse_cursor;
    const std::uint64_t bits = dict.leaf_bits[from >> 6] & (~std::uint64_t{0} << (from & 63));
    Code c = static_cast<Code>((from & ~63u) + static_cast<unsigned>(__builtin_ctzll(bits | (std::uint64_t{1} << 63))));
    if (bits == 0 || c == avoid || c > LAST_CODE || from > LAST_CODE)
        c = sweep_for_leaf(dict.leaf_bits, dict.reuse_cursor, avoid);
    if (c == NIL_CODE) return NIL_CODE;
    dict.reuse_cursor = static_cast<Code>(c + 1);
    unlink_child(dict, c);
    return c;
}

}  // namespace

void expand_update(ExpandDictionary& dict, Code prev_code, unsigned prev_len, const std::uint8_t* cur,
                   unsigned cur_len, std::uint32_t pos, const UpdateJournal& last, UpdateJournal& journal) {
    journal.count = 0;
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

void rebuild_dictionary(const ExpandDictionary& from, CodeDictionary& dict) {
    init_dictionary(dict);
    disable_index(dict);
    dict.next_code = from.next_code;
    dict.reuse_cursor = from.reuse_cursor;
    // Each code goes to the front of its parent's list in the order it was
    // linked, so every list ends up newest first.
    std::array<Code, TABLE_SIZE> order;
    const auto end = std::size_t{from.next_code} - FIRST_FREE_CODE;
    for (std::size_t i = 0; i < end; ++i) order[i] = static_cast<Code>(FIRST_FREE_CODE + i);
    std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(end),
              [&](Code a, Code b) { return from.link_order[a] < from.link_order[b]; });
    for (std::size_t i = 0; i < end; ++i) {
        const Code c = order[i];
        const Code parent = from.prefix_code[c];
        CodeEntry& e = dict.entries[c];
        e.suffix_char = from.suffix_char[c];
        e.prefix_code = parent;
        e.prev_sibling = NIL_CODE;
        e.next_sibling = dict.entries[parent].first_child;
        dict.entries[e.next_sibling].prev_sibling = c;
        set_first_child(dict, parent, c);
    }
}

}  // namespace vornaki
