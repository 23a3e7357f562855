// The coding state shared by the compressor, the expander and the update,
// and the one rule by which the dictionary learns.
#pragma once

#include <array>
#include <cstdint>

#include "codec/dictionary.hpp"

namespace vornaki {

// Strings on a path from a root never visit a code twice, so they are at most
// as long as the table; this buffer can hold any of them.
inline constexpr std::size_t STRING_BUF_SIZE = TABLE_SIZE;
// The update reads at most this many bytes of the current string...
inline constexpr unsigned UPDATE_BYTES = 4;
// ...and extends no previous string that was this long or longer when sent.
inline constexpr unsigned STRING_CAP = 100;

struct CodingState {
    Code cur_code = NIL_CODE;
    std::uint16_t cur_len = 0;
    // Inside discrete_update: the node being extended, moved down the trie.
    Code prev_code = NIL_CODE;
    // The previous string's length as it was when sent, which the cap tests;
    // its code may stand for a longer string by now.
    std::uint16_t prev_len = 0;
    // The compressor keeps its string from index 0; the expander builds it
    // backwards so that it ends at the last index.
    std::array<std::uint8_t, STRING_BUF_SIZE> string_buf{};
    std::uint16_t string_start = 0;
};

// Prepares the state for a run: no current and no previous string.
inline void reset_coding_state(CodingState& cs) {
    cs.cur_code = NIL_CODE;
    cs.cur_len = 0;
    cs.prev_code = NIL_CODE;
    cs.prev_len = 0;
    cs.string_start = 0;
}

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
    if (cs.prev_code == NIL_CODE) return;
    bool created = false;
    // A string of no bytes may start one past the buffer's end.
    const std::uint8_t* cur = cs.string_buf.data() + cs.string_start;
    for (unsigned i = 0; i < UPDATE_BYTES; ++i) {
        if (i >= cs.cur_len) return;
        if (cs.prev_len + i >= STRING_CAP) return;
        const unsigned ch = cur[i];
        if (!created) {
            const Code t = find_child(dict, cs.prev_code, ch);
            if (t != NIL_CODE) {
                cs.prev_code = t;
                continue;
            }
            created = true;
        }
        const Code t = allocate_code(dict, cs.prev_code);
        if (t == NIL_CODE) return;  // no leaf left: a damaged stream only
        if (journal != nullptr)
            journal->entries[journal->count++] = {t, dict.entries[t].prefix_code,
                                                  dict.entries[t].suffix_char};
        link_child(dict, t, cs.prev_code, ch);
        cs.prev_code = t;
    }
}

}  // namespace vornaki
