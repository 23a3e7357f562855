#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "codec/fast/compress_tables.hpp"
#include "codec/fast/expand_tables.hpp"
#include "codec/handover.hpp"
#include "codec/reference/dictionary.hpp"
#include "codec/reference/update.hpp"

namespace vornaki {
namespace {

struct Fixture {
    std::unique_ptr<CodeDictionary> owner = std::make_unique<CodeDictionary>();
    CodeDictionary& d = *owner;
    std::unique_ptr<CodingState> state_owner = std::make_unique<CodingState>();
    CodingState& cs = *state_owner;
    Fixture() { init_dictionary(d); }

    // Hands out every code up to 8190, each a leaf below a root:
    // code c stands for the bytes (c - 256) % 256, (c - 256) / 256.
    void fill() {
        while (d.next_code <= LAST_CODE) {
            const Code c = d.next_code;
            const Code parent = static_cast<Code>((c - 256) % 256);
            ASSERT_EQ(allocate_code(d, parent), c);
            link_child(d, c, parent, static_cast<unsigned>((c - 256) / 256));
        }
    }
    static Code parent_of(Code c) { return static_cast<Code>((c - 256) % 256); }
    static unsigned byte_of(Code c) { return static_cast<unsigned>((c - 256) / 256); }

    void set_current(std::initializer_list<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), cs.string_buf.begin());
        cs.string_start = 0;
        cs.cur_len = static_cast<std::uint16_t>(bytes.size());
    }
};

TEST(Dictionary, ResetHoldsRootsOnly) {
    Fixture f;
    for (unsigned root : {0u, 65u, 255u})
        for (unsigned byte : {0u, 66u, 255u})
            EXPECT_EQ(find_child(f.d, static_cast<Code>(root), byte), NIL_CODE);
    EXPECT_EQ(allocate_code(f.d, 65), 256);
    EXPECT_EQ(allocate_code(f.d, 65), 257);
    EXPECT_EQ(f.d.next_code, 258);
    EXPECT_EQ(f.d.reuse_cursor, 256);
}

TEST(Dictionary, LinkedChildrenAreFoundNewestFirst) {
    Fixture f;
    link_child(f.d, 256, 'a', 'b');
    link_child(f.d, 257, 'a', 'c');
    link_child(f.d, 258, 256, 'c');
    EXPECT_EQ(f.d.entries['a'].first_child, 257);
    EXPECT_EQ(f.d.entries[257].next_sibling, 256);
    EXPECT_EQ(f.d.entries[256].prev_sibling, 257);
    EXPECT_EQ(find_child(f.d, 'a', 'b'), 256);
    EXPECT_EQ(find_child(f.d, 'a', 'c'), 257);
    EXPECT_EQ(find_child(f.d, 256, 'c'), 258);
    unlink_code(f.d, 257);
    EXPECT_EQ(f.d.entries['a'].first_child, 256);
    EXPECT_EQ(f.d.entries[256].prev_sibling, NIL_CODE);
    EXPECT_EQ(find_child(f.d, 'a', 'c'), NIL_CODE);
}

TEST(Dictionary, FullTableReusesLeavesFrom256) {
    Fixture f;
    f.fill();
    EXPECT_EQ(f.d.next_code, 8191);
    const Code c = allocate_code(f.d, 'z');
    EXPECT_EQ(c, 256);
    EXPECT_EQ(f.d.reuse_cursor, 257);
    EXPECT_EQ(find_child(f.d, Fixture::parent_of(256), Fixture::byte_of(256)), NIL_CODE);
    link_child(f.d, c, 'z', 'q');
    EXPECT_EQ(find_child(f.d, 'z', 'q'), 256);
    EXPECT_EQ(allocate_code(f.d, 'z'), 257);
}

TEST(Dictionary, ParentsAndAvoidArePassedOver) {
    Fixture f;
    f.fill();
    // 256 and 257 get children; 258 is the code about to be extended.
    unlink_code(f.d, 300);
    link_child(f.d, 300, 256, 'x');
    unlink_code(f.d, 301);
    link_child(f.d, 301, 257, 'x');
    EXPECT_EQ(allocate_code(f.d, 258), 259);
    EXPECT_EQ(f.d.reuse_cursor, 260);
    // The sweep goes on from the cursor and never takes a root.
    f.d.reuse_cursor = 8190;
    EXPECT_EQ(reuse_leaf(f.d, 8190), 258);
}

TEST(Dictionary, CursorPastTheEndWrapsAtOnce) {
    Fixture f;
    f.fill();
    f.d.reuse_cursor = 8191;
    EXPECT_EQ(reuse_leaf(f.d, 300), 256);
    EXPECT_EQ(f.d.reuse_cursor, 257);
}

// Right after a wrap 256 is tested only for being a leaf, so a sweep that wraps
// while extending 256 takes 256 itself, which becomes its own child.
TEST(Dictionary, Code256BecomesItsOwnChildAfterAWrap) {
    for (Code cursor : {Code{8189}, Code{8191}}) {
        Fixture f;
        f.fill();
        if (cursor == 8189) {  // 8189 and 8190 have children, so the sweep wraps
            unlink_code(f.d, 400);
            link_child(f.d, 400, 8189, 'x');
            unlink_code(f.d, 401);
            link_child(f.d, 401, 8190, 'x');
        }
        f.d.reuse_cursor = cursor;
        const Code c = reuse_leaf(f.d, 256);
        ASSERT_EQ(c, 256) << cursor;
        EXPECT_EQ(f.d.reuse_cursor, 257);
        EXPECT_EQ(find_child(f.d, Fixture::parent_of(256), Fixture::byte_of(256)), NIL_CODE);
        link_child(f.d, 256, 256, 'k');
        EXPECT_EQ(f.d.entries[256].prefix_code, 256);
        EXPECT_EQ(f.d.entries[256].first_child, 256);
        EXPECT_EQ(f.d.entries[256].next_sibling, NIL_CODE);
        // Never reused again: every later sweep passes over it.
        f.d.reuse_cursor = 8191;
        EXPECT_EQ(reuse_leaf(f.d, 300), 257);
    }
}

TEST(Dictionary, AvoidIsPassedOverExceptFor256RightAfterAWrap) {
    struct Case {
        Code cursor, avoid;
        bool parent_256;  // 256 has a child, so the sweep cannot take it
        Code taken;
    };
    const Case cases[] = {
        {256, 256, false, 257},    // no wrap: 256 is compared with avoid
        {8191, 257, true, 258},    // after a wrap only 256 is exempt
        {8190, 8190, false, 256},  // avoid at the sweep's end
        {8191, 300, false, 256},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.fill();
        if (c.parent_256) {
            unlink_code(f.d, 600);
            link_child(f.d, 600, 256, 'x');
        }
        f.d.reuse_cursor = c.cursor;
        EXPECT_EQ(reuse_leaf(f.d, c.avoid), c.taken) << c.cursor << " " << c.avoid;
    }
}

// Only a damaged stream can link a code into a list it is already in; a
// lookup in the cycle that makes must still end.
TEST(Dictionary, ListWalkEndsOnACycle) {
    Fixture f;
    link_child(f.d, 256, 'a', 'x');
    link_child(f.d, 256, 'a', 'y');  // 256 now follows itself
    EXPECT_EQ(f.d.entries[256].next_sibling, 256);
    EXPECT_EQ(find_child(f.d, 'a', 'y'), 256);
    EXPECT_EQ(find_child(f.d, 'a', 'z'), NIL_CODE);
}

TEST(Update, FirstCodeOfARunChangesNothing) {
    Fixture f;
    f.cs.prev_code = NIL_CODE;
    f.set_current({'a', 'b'});
    discrete_update(f.d, f.cs);
    EXPECT_EQ(f.d.next_code, 256);
}

TEST(Update, AddsUpToFourStringsInOrderOfLength) {
    Fixture f;
    f.cs.prev_code = 'x';
    f.cs.prev_len = 1;
    f.set_current({'a', 'b', 'c', 'd', 'e'});
    discrete_update(f.d, f.cs);
    EXPECT_EQ(f.d.next_code, 260);
    EXPECT_EQ(find_child(f.d, 'x', 'a'), 256);
    EXPECT_EQ(find_child(f.d, 256, 'b'), 257);
    EXPECT_EQ(find_child(f.d, 257, 'c'), 258);
    EXPECT_EQ(find_child(f.d, 258, 'd'), 259);
    EXPECT_EQ(find_child(f.d, 259, 'e'), NIL_CODE);
}

TEST(Update, ShortCurrentStringAddsOne) {
    Fixture f;
    f.cs.prev_code = 'x';
    f.cs.prev_len = 1;
    f.set_current({'a'});
    discrete_update(f.d, f.cs);
    EXPECT_EQ(f.d.next_code, 257);
}

TEST(Update, CapIsTestedAgainstTheLengthAsSent) {
    const std::pair<std::uint16_t, Code> cases[] = {{96, 260}, {97, 259}, {99, 257}, {100, 256}, {150, 256}};
    for (const auto& [prev_len, next_code] : cases) {
        Fixture f;
        f.cs.prev_code = 'x';
        f.cs.prev_len = prev_len;
        f.set_current({'a', 'b', 'c', 'd'});
        discrete_update(f.d, f.cs);
        EXPECT_EQ(f.d.next_code, next_code) << prev_len;
    }
}

TEST(Update, ExistingStringsAreWalkedThenTheRestCreated) {
    Fixture f;
    f.cs.prev_code = 'x';
    f.cs.prev_len = 1;
    f.set_current({'a', 'b', 'c', 'd'});
    discrete_update(f.d, f.cs);
    ASSERT_EQ(f.d.next_code, 260);

    // All four exist: nothing changes, no code is used.
    f.cs.prev_code = 'x';
    discrete_update(f.d, f.cs);
    EXPECT_EQ(f.d.next_code, 260);

    // Only x+a exists: one step, then three new codes below it.
    f.cs.prev_code = 'x';
    f.set_current({'a', 'q', 'r', 's'});
    discrete_update(f.d, f.cs);
    EXPECT_EQ(f.d.next_code, 263);
    EXPECT_EQ(find_child(f.d, 256, 'q'), 260);
    EXPECT_EQ(find_child(f.d, 260, 'r'), 261);
    EXPECT_EQ(find_child(f.d, 261, 's'), 262);
}

TEST(Update, FullTableReusesOneLeafPerNewString) {
    Fixture f;
    f.fill();
    f.cs.prev_code = 'x';
    f.cs.prev_len = 1;
    f.set_current({'a', 'b', 'c', 'd'});
    discrete_update(f.d, f.cs);
    EXPECT_EQ(find_child(f.d, 'x', 'a'), 256);
    EXPECT_EQ(find_child(f.d, 256, 'b'), 257);
    EXPECT_EQ(find_child(f.d, 258, 'd'), 259);
    EXPECT_EQ(f.d.reuse_cursor, 260);
}

// The compressor's index of (parent, byte). Keys are picked so that they all
// fall into one bucket: past its 16 slots they go to the overflow list, and
// past that the index gives up rather than answer wrongly.
struct IndexFixture {
    std::unique_ptr<CompressTables> owner = std::make_unique<CompressTables>();
    CompressTables& d = *owner;
    std::vector<std::pair<Code, std::uint32_t>> linked;  // code, key

    IndexFixture() {
        init_compress_tables(d);
        // Parents for the keys below: codes 256..2047 under the roots.
        for (Code c = 256; c < 2048; ++c) {
            EXPECT_EQ(new_code(d), c);
            link_code(c, static_cast<Code>(c % 256), c / 256);
        }
    }
    // Keys whose bucket is `bucket`, below parents 256..2047, which have no
    // children yet.
    static std::vector<std::uint32_t> keys_in(unsigned bucket, std::size_t n) {
        std::vector<std::uint32_t> keys;
        for (std::uint32_t key = 256 << 8; keys.size() < n && key < (2048u << 8); ++key)
            if (index_bucket(index_hash(static_cast<Code>(key >> 8), key & 0xFF)) == bucket)
                keys.push_back(key);
        return keys;
    }
    // Links as the update does, counting the links in order.
    void link_code(Code c, Code parent, unsigned byte) { index_link(d, c, parent, byte, ++d.links); }
    void link(std::uint32_t key) {
        const Code c = new_code(d);
        link_code(c, static_cast<Code>(key >> 8), key & 0xFF);
        linked.emplace_back(c, key);
    }
    void expect_all_found() {
        for (const auto& [c, key] : linked)
            ASSERT_EQ(index_find(d, static_cast<Code>(key >> 8), key & 0xFF), c);
    }
};

TEST(ChildIndex, FullBucketOverflowsAndStaysExact) {
    IndexFixture f;
    const std::vector<std::uint32_t> keys = IndexFixture::keys_in(5, 40);
    ASSERT_EQ(keys.size(), 40u);
    for (std::uint32_t key : keys) f.link(key);
    EXPECT_FALSE(f.d.unsure);
    EXPECT_EQ(f.d.index.overflow_size, 24u);
    f.expect_all_found();
    // Two codes out of the slots, three out of the overflow list.
    std::vector<std::uint32_t> gone;
    for (std::size_t i : {39u, 30u, 17u, 3u, 0u}) {
        index_unlink(f.d, f.linked[i].first);
        gone.push_back(f.linked[i].second);
        f.linked.erase(f.linked.begin() + static_cast<std::ptrdiff_t>(i));
    }
    EXPECT_EQ(f.d.index.overflow_size, 21u);
    for (std::uint32_t key : gone)
        EXPECT_EQ(index_find(f.d, static_cast<Code>(key >> 8), key & 0xFF), NIL_CODE);
    f.expect_all_found();
    // New keys fill the two free slots first, then the list again.
    for (std::uint32_t key : IndexFixture::keys_in(5, 44))
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) f.link(key);
    EXPECT_EQ(f.d.index.overflow_size, 23u);
    EXPECT_FALSE(f.d.unsure);
    f.expect_all_found();
}

TEST(ChildIndex, GivesUpPastTheOverflowLimit) {
    IndexFixture f;
    const std::vector<std::uint32_t> keys =
        IndexFixture::keys_in(9, ChildIndex::SLOTS + ChildIndex::OVERFLOW_LIMIT + 1);
    ASSERT_EQ(keys.size(), ChildIndex::SLOTS + ChildIndex::OVERFLOW_LIMIT + 1);
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) f.link(keys[i]);
    EXPECT_FALSE(f.d.unsure);
    f.expect_all_found();
    f.link(keys.back());
    EXPECT_TRUE(f.d.unsure);
    // The tables stay exact for the CodeDictionary to take over.
    auto lists = std::make_unique<CodeDictionary>();
    rebuild_dictionary(f.d, *lists);
    for (const auto& [c, key] : f.linked)
        EXPECT_EQ(find_child(*lists, static_cast<Code>(key >> 8), key & 0xFF), c);
}

TEST(ChildIndex, TwoChildrenWithOneKeyNewestFirst) {
    IndexFixture f;
    // As when 256 becomes its own child and the next code the same update
    // hangs below it takes 256's byte: the only parent the rules give two
    // children with one byte.
    const Code older = new_code(f.d), newer = new_code(f.d);
    f.link_code(older, 256, 'x');
    f.link_code(newer, 256, 'x');
    EXPECT_FALSE(f.d.unsure);
    EXPECT_EQ(index_find(f.d, 256, 'x'), newer);
    index_unlink(f.d, newer);
    EXPECT_EQ(index_find(f.d, 256, 'x'), older);
    // The older one going first leaves the newer one.
    f.link_code(newer, 256, 'x');
    index_unlink(f.d, older);
    EXPECT_EQ(index_find(f.d, 256, 'x'), newer);
    // ...until it goes too.
    index_unlink(f.d, newer);
    EXPECT_EQ(index_find(f.d, 256, 'x'), NIL_CODE);
    f.link_code(newer, 256, 'x');
    // A second pair while one is held is more than the rules make.
    f.link_code(older, 256, 'x');
    EXPECT_FALSE(f.d.unsure);
    const Code third = new_code(f.d), fourth = new_code(f.d);
    f.link_code(third, 256, 'y');
    f.link_code(fourth, 256, 'y');
    EXPECT_TRUE(f.d.unsure);
}

// A code hung below the one its update has just made is its parent's lone
// child, outside the buckets, and is found there; it goes when it is taken
// out, and the next such child takes its place. Not below 256, which can
// have become its own child just before: two children of 256 sharing a byte
// stay together in the buckets, newest first.
TEST(ChildIndex, LoneChildrenOutsideTheBuckets) {
    IndexFixture f;
    const Code parent = 300, first = new_code(f.d), second = new_code(f.d);
    index_link<true>(f.d, first, parent, 'a', ++f.d.links);
    EXPECT_EQ(index_find(f.d, parent, 'a'), first);
    EXPECT_EQ(index_find(f.d, parent, 'b'), NIL_CODE);
    index_unlink(f.d, first);
    EXPECT_EQ(index_find(f.d, parent, 'a'), NIL_CODE);
    index_link<true>(f.d, second, parent, 'b', ++f.d.links);
    EXPECT_EQ(index_find(f.d, parent, 'b'), second);
    // A second child of the same parent goes to the buckets.
    f.link_code(first, parent, 'a');
    EXPECT_EQ(index_find(f.d, parent, 'a'), first);
    EXPECT_EQ(index_find(f.d, parent, 'b'), second);

    const Code older = new_code(f.d), newer = new_code(f.d);
    f.link_code(older, 256, 'x');
    index_link<true>(f.d, newer, 256, 'x', ++f.d.links);
    EXPECT_FALSE(f.d.unsure);
    EXPECT_EQ(index_find(f.d, 256, 'x'), newer);
    index_unlink(f.d, newer);
    EXPECT_EQ(index_find(f.d, 256, 'x'), older);
}

// The fast tables find leaves by their child counts; once the table is full
// they must take the leaf the bitmap sweep takes from every cursor and for
// every avoid, wraps and 256 right after one included, and move the cursor
// past it.
TEST(FastTrie, LeafSearchTakesWhatTheSweepTakes) {
    auto trie = std::make_unique<CompressTables>();
    init_compress_tables(*trie);
    while (trie->next_code <= LAST_CODE) new_code(*trie);
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (const unsigned percent_leaves : {0u, 1u, 5u, 50u, 99u}) {
        LeafBits bits{};
        for (unsigned c = FIRST_FREE_CODE; c <= LAST_CODE; ++c) {
            const bool leaf = next() % 100 < percent_leaves;
            trie->child_count[c] = leaf ? 0 : static_cast<std::uint16_t>(1 + next() % 3);
            bits[c >> 6] |= std::uint64_t{leaf} << (c & 63);
        }
        for (const bool leaf_256 : {false, true}) {
            trie->child_count[256] = leaf_256 ? 0 : 1;
            bits[256 >> 6] = (bits[256 >> 6] & ~(std::uint64_t{1} << (256 & 63))) |
                             (std::uint64_t{leaf_256} << (256 & 63));
            std::vector<std::pair<Code, Code>> cases = {{256, 256},   {8190, 256},  {8191, 256},  {8191, 257},
                                                        {8191, 8190}, {8184, 8190}, {8183, 8186}, {257, 256}};
            for (int i = 0; i < 300; ++i) {
                const auto cursor = static_cast<Code>(256 + next() % 7936);
                cases.emplace_back(cursor, static_cast<Code>(256 + (cursor - 256 + next() % 12) % 7935));
            }
            for (const auto& [cursor, avoid] : cases) {
                const Code want = sweep_for_leaf(bits, cursor, avoid);
                unsigned moved = cursor;
                bool reused = false;
                ASSERT_EQ(allocate_fast(*trie, moved, avoid, reused), want)
                    << percent_leaves << "% leaves, cursor " << cursor << ", avoid " << avoid;
                EXPECT_TRUE(reused);
                if (want != NIL_CODE) {
                    EXPECT_EQ(moved, want + 1u);
                }
            }
        }
    }
}

// The expander's record of an update in which 256 is taken twice: first as a
// leaf after a wrap, then, as the node being extended, as its own child
// (every other code being a parent here). Its first place must be gone from
// the record, and it stands for no string in the output.
TEST(FastTrie, ExpanderUpdateRecordsCode256BecomingItsOwnChild) {
    auto dict = std::make_unique<ExpandTables>();
    init_expand_tables(*dict);
    while (dict->next_code <= LAST_CODE) new_code(*dict);
    for (Code c = 257; c <= LAST_CODE; ++c) dict->child_count[c] = 1;
    // 256 stands for "xy", a leaf.
    const std::uint32_t xy = child_key('x', 'y');
    dict->key[256] = xy;
    dict->child_count['x'] = 1;
    child_word(*dict, xy) |= child_bit(xy);
    dict->reuse_cursor = NIL_CODE;
    FastJournal last;
    FastJournal journal;
    blank_journal(last);
    const std::uint8_t cur[] = {'a', 'b'};
    expand_update(*dict, 'p', 1, cur, 2, 0, last, journal);

    ASSERT_EQ(journal.count, 2u);
    EXPECT_EQ(journal.code[0], 256);
    EXPECT_EQ(journal.code[1], 256);
    EXPECT_EQ(journal_child(journal, 'p', 'a'), NIL_CODE);
    EXPECT_EQ(journal_child(journal, 256, 'b'), 256);
    EXPECT_FALSE(has_child_key(*dict, child_key('p', 'a')));
    EXPECT_FALSE(has_child_key(*dict, xy));
    EXPECT_EQ(dict->child_count['x'], 0);
    EXPECT_EQ(dict->child_count['p'], 0);
    EXPECT_EQ(prefix_code(*dict, 256), 256);
    EXPECT_EQ(dict->string_pos[256], OutputWindow::NOWHERE);
    EXPECT_EQ(dict->reuse_cursor, 257);
    EXPECT_FALSE(dict->unsure);
}

}  // namespace
}  // namespace vornaki
