/*
 * Replays updates made by the fast tables on a slow reference dictionary and aborts at the first
 * answer that differs. shadow_start must come first. After that each update call goes through
 * replay, which moves the shared dictionary, journal and child counts one step, and then through
 * comparisons that only read them. The other checks answer from the dictionary and journal as the
 * latest replay left them, so their place between two updates matters. Work per update stays small
 * because only codes and parents named in the journal are compared, while the full walk is left to
 * the two end functions.
 */
#include "codec/shadow.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace vornaki {
namespace {

// replay counts an update before anything is compared, so the number printed for a mismatch found
// after an update is that update's own, counted from 1.
[[noreturn]] void differs(const ShadowCheck& shadow, const char* what, unsigned code) {
    std::fprintf(stderr, "shadow check: %s, code %u, update %llu\n", what, code,
                 static_cast<unsigned long long>(shadow.updates));
    std::abort();
}

void expect(bool same, const ShadowCheck& shadow, const char* what, unsigned code) {
    if (!same) differs(shadow, what, code);
}

void replay(ShadowCheck& shadow, Code prev, unsigned prev_len, const std::uint8_t* cur, unsigned cur_len) {
    CodingState& cs = shadow.state;
    cs.prev_code = prev;
    cs.prev_len = static_cast<std::uint16_t>(prev_len);
    // Four bytes are enough even though cur_len keeps the full length: extend_path reads no more
    // than the least of UPDATE_BYTES, cur_len and the room under the cap. With prev_len 98 and
    // cur_len 10 it reads 2.
    std::copy_n(cur, std::min(cur_len, UPDATE_BYTES), cs.string_buf.begin());
    cs.string_start = 0;
    cs.cur_len = static_cast<std::uint16_t>(cur_len);
    discrete_update(shadow.dict, cs, &shadow.journal);
    // The journal holds just the old parent, so the new one is read from the dictionary after the
    // update. A code moved from parent 300 to parent 400 adds one to children[400] and takes one
    // from children[300]; a code never used before has no old parent to take from.
    for (unsigned i = 0; i < shadow.journal.count; ++i) {
        const UpdateJournal::Entry& e = shadow.journal.entries[i];
        ++shadow.children[shadow.dict.entries[e.code].prefix_code];
        if (e.old_prefix != NIL_CODE) --shadow.children[e.old_prefix];
    }
    ++shadow.updates;
}

// The parents the last update changed: those it linked under, and those of
// the leaves it reused.
template <typename Visit>
void each_touched_parent(const ShadowCheck& shadow, Visit visit) {
    for (unsigned i = 0; i < shadow.journal.count; ++i) {
        const UpdateJournal::Entry& e = shadow.journal.entries[i];
        visit(shadow.dict.entries[e.code].prefix_code, shadow.dict.entries[e.code].suffix_char);
        if (e.old_prefix != NIL_CODE) visit(e.old_prefix, e.old_suffix);
    }
}

// What both fast tables keep alike: each code's parent and byte, the
// children counted, and where the reuse search stands.
void compare_update(const ShadowCheck& shadow, const FastTrie& fast) {
    const CodeDictionary& dict = shadow.dict;
    expect(fast.next_code == dict.next_code, shadow, "next_code", fast.next_code);
    expect(fast.reuse_cursor == dict.reuse_cursor, shadow, "reuse_cursor", fast.reuse_cursor);
    for (unsigned i = 0; i < shadow.journal.count; ++i) {
        const Code c = shadow.journal.entries[i].code;
        expect(prefix_code(fast, c) == dict.entries[c].prefix_code &&
                   suffix_char(fast, c) == dict.entries[c].suffix_char,
               shadow, "key", c);
    }
    // An update changes the child count of no parent but these, so the rest can wait for
    // compare_all.
    each_touched_parent(shadow, [&](Code parent, unsigned) {
        expect(fast.child_count[parent] == shadow.children[parent], shadow, "child count", parent);
    });
}

// Whether the full comparison is due within a stream; it comes at the end of
// every run on the fast tables too.
bool full_due(std::uint64_t updates) { return updates % 8192 == 0; }

// The fast state is the reference's: every code's parent and byte, the
// children counted, and the order of linking that a hand-over turns into
// the lists' order, newest first along every list.
void compare_all(const ShadowCheck& shadow, const FastTrie& fast) {
    const CodeDictionary& dict = shadow.dict;
    for (unsigned c = 0; c < dict.next_code; ++c) {
        const CodeEntry& want = dict.entries[c];
        if (c >= FIRST_FREE_CODE)
            expect(prefix_code(fast, static_cast<Code>(c)) == want.prefix_code &&
                       suffix_char(fast, static_cast<Code>(c)) == want.suffix_char,
                   shadow, "key", c);
        unsigned n = 0;
        Code newer = NIL_CODE;
        // The walk goes from the newest child to the oldest, with `newer` one step behind, so
        // linking orders 7, 5, 2 pass and 5, 7 fails. The bound on n ends the walk if a list runs
        // in a circle, and the count below then differs.
        for (Code child = want.first_child; child != NIL_CODE && n <= TABLE_SIZE;
             newer = child, child = dict.entries[child].next_sibling, ++n)
            if (newer != NIL_CODE)
                expect(fast.link_order[child] < fast.link_order[newer], shadow, "order of linking", child);
        // Three counts made separately must agree: the fast table's, the one kept from the
        // journals, and the length of the list just walked.
        expect(fast.child_count[c] == n && shadow.children[c] == n, shadow, "child count", c);
    }
}

// The length of c's string, or 0 where its chain reaches no root (256's
// own subtree).
unsigned string_length(const CodeDictionary& dict, Code c) {
    unsigned n = 0;
    for (; c != NIL_CODE; c = dict.entries[c].prefix_code)
        if (++n > TABLE_SIZE) return 0;
    return n;
}

}  // namespace

void shadow_start(ShadowCheck& shadow) {
    init_dictionary(shadow.dict);
    // compare_update tests the cursor after every update, so it needs a known starting place here.
    shadow.dict.reuse_cursor = FIRST_FREE_CODE;
    reset_coding_state(shadow.state);
    shadow.journal.count = 0;
    // The counts have no initial value of their own, and replay only adds to them and takes from
    // them.
    shadow.children.fill(0);
    shadow.updates = 0;
}

void shadow_compress_update(ShadowCheck& shadow, const CompressTables& fast, Code prev, unsigned prev_len,
                            const std::uint8_t* cur, unsigned cur_len) {
    replay(shadow, prev, prev_len, cur, cur_len);
    compare_update(shadow, fast);
    // An index that has given up is read no more: the run hands over.
    if (fast.unsure) return;
    const CodeDictionary& dict = shadow.dict;
    // The places that reused leaves left are asked about too, so an index entry that outlived its
    // code shows up as a difference.
    each_touched_parent(shadow, [&](Code parent, unsigned byte) {
        expect(index_find(fast, parent, byte) == find_child(dict, parent, byte), shadow, "index", parent);
    });
    if (full_due(shadow.updates)) shadow_compress_end(shadow, fast);
}

void shadow_compress_end(const ShadowCheck& shadow, const CompressTables& fast) {
    if (fast.unsure) return;
    compare_all(shadow, fast);
    const CodeDictionary& dict = shadow.dict;
    for (unsigned c = FIRST_FREE_CODE; c < dict.next_code; ++c) {
        const Code parent = dict.entries[c].prefix_code;
        const unsigned byte = dict.entries[c].suffix_char;
        expect(index_find(fast, parent, byte) == find_child(dict, parent, byte), shadow, "index", c);
    }
}

void shadow_expand_update(ShadowCheck& shadow, const ExpandTables& fast, const FastJournal& journal,
                          Code prev, unsigned prev_len, const std::uint8_t* cur, unsigned cur_len) {
    replay(shadow, prev, prev_len, cur, cur_len);
    compare_update(shadow, fast);
    const CodeDictionary& dict = shadow.dict;
    expect(journal.count == shadow.journal.count, shadow, "journal count", journal.count);
    for (unsigned i = 0; i < journal.count; ++i) {
        const UpdateJournal::Entry& e = shadow.journal.entries[i];
        expect(journal.code[i] == e.code, shadow, "journal code", journal.code[i]);
        // A code used for the first time has no old place, which the fast journal marks with
        // NO_KEY instead of a key.
        const std::uint32_t old =
            e.old_prefix == NIL_CODE ? FastTrie::NO_KEY : child_key(e.old_prefix, e.old_suffix);
        expect(journal.old_place[i] == old, shadow, "journal old place", e.code);
        // A length of 0 means the chain reaches no root, so there is no length to hold the fast
        // table to.
        if (const unsigned len = string_length(dict, e.code); len != 0)
            expect(fast.string_len[e.code] == len, shadow, "string length", e.code);
    }
    if (fast.unsure) return;
    each_touched_parent(shadow, [&](Code parent, unsigned byte) {
        expect(has_child_key(fast, child_key(parent, byte)) == (find_child(dict, parent, byte) != NIL_CODE),
               shadow, "child bit", parent);
    });
    if (full_due(shadow.updates)) shadow_expand_end(shadow, fast);
}

void shadow_expand_end(const ShadowCheck& shadow, const ExpandTables& fast) {
    if (fast.unsure) return;
    compare_all(shadow, fast);
    const CodeDictionary& dict = shadow.dict;
    // Each code's bits, as its list of children sets them.
    for (unsigned c = 0; c < dict.next_code; ++c) {
        std::array<std::uint64_t, ExpandTables::CHILD_WORDS> bits{};
        unsigned n = 0;
        for (Code child = dict.entries[c].first_child; child != NIL_CODE && n <= TABLE_SIZE;
             child = dict.entries[child].next_sibling, ++n) {
            const unsigned byte = dict.entries[child].suffix_char;
            // One bit per byte value, 64 to a word: byte 65 sets bit 1 of word 1.
            bits[byte >> 6] |= std::uint64_t{1} << (byte & 63);
        }
        for (unsigned w = 0; w < ExpandTables::CHILD_WORDS; ++w)
            expect(fast.child_bytes[c * ExpandTables::CHILD_WORDS + w] == bits[w], shadow, "child bits", c);
    }
}

// The earlier state is worked out from the journal of the last replay, so this has to be asked
// after the update in question is replayed and before the next one.
void shadow_expect_child_before(const ShadowCheck& shadow, Code parent, unsigned byte, bool had) {
    expect(had_child_before(shadow.dict, shadow.journal, parent, byte) == had, shadow, "longest-match check",
           parent);
}

void shadow_expect_string(const ShadowCheck& shadow, Code c, const std::uint8_t* string, unsigned len) {
    // Spelt from its last byte back to the root, so compared from the end.
    unsigned n = 0;
    // n is tested before the byte is read, so a chain longer than len stops here without reading
    // in front of the string. A chain shorter than len gets through the loop and is caught by the
    // count after it.
    for (Code t = c; t != NIL_CODE; t = shadow.dict.entries[t].prefix_code, ++n)
        expect(n < len && string[len - 1 - n] == shadow.dict.entries[t].suffix_char, shadow, "string written",
               c);
    expect(n == len, shadow, "length of the string written", c);
}

void shadow_expect_lookup(const ShadowCheck& shadow, Code parent, unsigned byte, Code found) {
    // Misses are compared as well: where the reference has no such child, `found` must be
    // NIL_CODE.
    expect(find_child(shadow.dict, parent, byte) == found, shadow, "lookup", parent);
}

void shadow_expect_handover(const ShadowCheck& shadow, const UpdateJournal& journal, bool pending,
                            Code prev_code) {
    expect(pending == (prev_code != NIL_CODE), shadow, "check pending at the hand-over", prev_code);
    expect(journal.count == shadow.journal.count, shadow, "journal count at the hand-over", journal.count);
    for (unsigned i = 0; i < journal.count; ++i) {
        const UpdateJournal::Entry& want = shadow.journal.entries[i];
        const UpdateJournal::Entry& got = journal.entries[i];
        // The entries must match in order. The old byte is compared only when there was an old
        // parent, since without one it names no place.
        expect(got.code == want.code && got.old_prefix == want.old_prefix &&
                   (want.old_prefix == NIL_CODE || got.old_suffix == want.old_suffix),
               shadow, "journal at the hand-over", got.code);
    }
}

}  // namespace vornaki
