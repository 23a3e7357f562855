// The dictionary as the expander keeps it while the stream it reads is one
// the compressor wrote, with the output itself as the store of strings.
//
// A stream the compressor wrote obeys one more rule than the format needs:
// every code but the last is the longest match, so the previous string P
// followed by the current string's first byte was not in the dictionary when
// P was sent. The update after the current code then finds, walking from P,
// only strings that the update right before it created; its walk needs no
// lookup in the whole dictionary, only in that update's journal. What is left
// to answer about the whole dictionary is that rule itself: whether a code
// had a child for a byte, which one bit per (code, byte) answers.
//
// Every string the update creates from an unchanged P is P followed by the
// first bytes of the string after it, which the output holds one after the
// other: such a code is spelt by copying from the recent output. Codes whose
// copy has left the window, or whose string never lay in the output in one
// piece, are spelt by their chain as always.
//
// The moment a code breaks a rule (or anything unusual happens) the expander
// rebuilds the CodeDictionary from this one and goes on with it; that
// dictionary answers exactly in every state.
#pragma once

#include <array>
#include <cstdint>

#include "codec/dictionary.hpp"
#include "codec/lean_trie.hpp"
#include "codec/update.hpp"

namespace vornaki {

struct ExpandDictionary : LeanTrie {
    // Bit (code, byte) set while the code has a child for the byte.
    std::array<std::array<std::uint64_t, 4>, TABLE_SIZE> child_bytes;
    // Length of each code's string, and where in the output it last lay in
    // one piece (NOWHERE when it never did).
    std::array<std::uint32_t, TABLE_SIZE> string_pos;
    std::array<std::uint16_t, TABLE_SIZE> string_len;
    // The one key two children can share (see lean_trie.hpp): while both are
    // linked, taking one out keeps the bit. A second such key makes the
    // bits unsure.
    std::uint32_t shared_key = NO_KEY;

    static constexpr std::uint32_t NOWHERE = 0xFFFFFFFF;
    static constexpr std::uint32_t NO_KEY = 0xFFFFFFFF;
};

void init_expand_dictionary(ExpandDictionary& dict);

inline bool has_child_byte(const ExpandDictionary& dict, Code parent, unsigned byte) {
    return (dict.child_bytes[parent][byte >> 6] >> (byte & 63)) & 1;
}

// The child of `parent` for `byte` among the codes one update linked, the
// newest first, if it is still there.
//
// The journals of this dictionary keep their unused entries blank (see
// blank_journal), so the loops here always run four times and carry no branch
// whose outcome depends on how much an update linked.
inline Code journal_child(const ExpandDictionary& dict, const UpdateJournal& journal, Code parent, unsigned byte) {
    Code found = NIL_CODE;
    for (const UpdateJournal::Entry& e : journal.entries)
        found = dict.prefix_code[e.code] == parent && dict.suffix_char[e.code] == byte ? e.code : found;
    return found;
}

// Whether `parent` had a child for `byte` before the update that `journal`
// recorded, asked after it. Any child there is now and that the update did
// not link was there before; a code the update reused stood where its old
// parent and byte say.
inline bool had_child_before(const ExpandDictionary& dict, const UpdateJournal& journal, Code parent, unsigned byte) {
    bool reused = false;
    for (const UpdateJournal::Entry& e : journal.entries)
        reused |= (e.old_prefix == parent) & (e.old_suffix == byte);
    if (reused) return true;
    if (!has_child_byte(dict, parent, byte)) return false;
    return journal_child(dict, journal, parent, byte) == NIL_CODE;
}

// A journal of no codes whose unused entries match nothing: their code is
// NIL_CODE, which is nobody's child, and their old parent is no code.
inline void blank_journal(UpdateJournal& journal) {
    journal.count = 0;
    journal.entries.fill({NIL_CODE, 0xFFFF, 0xFFFF});
}

// Whether any of the journal's codes is c.
inline bool journal_has(const UpdateJournal& journal, Code c) {
    bool has = false;
    for (const UpdateJournal::Entry& e : journal.entries) has |= e.code == c;
    return has;
}

// Takes c out of its parent's children.
inline void unlink_child(ExpandDictionary& dict, Code c) {
    count_unlink(dict, c);
    const Code parent = dict.prefix_code[c];
    const unsigned byte = dict.suffix_char[c];
    if (child_key(parent, byte) == dict.shared_key) {
        dict.shared_key = ExpandDictionary::NO_KEY;  // the other child keeps the key
        return;
    }
    dict.child_bytes[parent][byte >> 6] &= ~(std::uint64_t{1} << (byte & 63));
}

// Makes c, a leaf or a code never used, a child of `parent` for `byte`; its
// string lies in the output at `pos` (or NOWHERE).
inline void link_child(ExpandDictionary& dict, Code c, Code parent, unsigned byte, std::uint32_t pos) {
    count_link(dict, c, parent, byte);
    dict.string_len[c] = static_cast<std::uint16_t>(dict.string_len[parent] + 1);
    dict.string_pos[c] = pos;
    std::uint64_t& word = dict.child_bytes[parent][byte >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (byte & 63);
    if ((word & bit) != 0) {
        if (dict.shared_key != ExpandDictionary::NO_KEY) dict.unsure = true;
        dict.shared_key = child_key(parent, byte);
    }
    word |= bit;
}

// The update of the format, for a previous code that was the longest match:
// its walk looks only at what `last` (the update before) linked. `pos` is
// where the previous string starts in the output when it stands there
// unchanged, else NOWHERE. Records what it linked in `journal`.
void expand_update(ExpandDictionary& dict, Code prev_code, unsigned prev_len, const std::uint8_t* cur,
                   unsigned cur_len, std::uint32_t pos, const UpdateJournal& last, UpdateJournal& journal);

}  // namespace vornaki
