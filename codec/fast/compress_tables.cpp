/*
 * Readies the compressor's tables for a run and handles the child index's uncommon insertions and
 * removals. The inline index_insert and index_remove deal with plain slots and come here only for
 * a child of 256, a full bucket or a place that carries SHADOWER_MARK. The two sides meet in
 * index_place, which an insertion writes and the later removal reads to find the code again. When
 * an insertion cannot be represented, unsure is set instead and the next start clears everything.
 */
#include "codec/fast/compress_tables.hpp"

namespace vornaki {

void init_compress_tables(CompressTables& tables) {
    init_fast_trie(tables);
    for (auto& children : tables.root_child) children.fill(NIL_CODE);
    // Clears just the 16 tags of each 32-word bucket: a tag of 0 marks its slot free, so the code
    // behind it is not read.
    for (std::size_t at = 0; at < ChildIndex::LONE_BASE; at += ChildIndex::BUCKET_WORDS)
        std::fill_n(tables.index.words.begin() + static_cast<std::ptrdiff_t>(at), ChildIndex::SLOTS, 0);
    std::fill(tables.index.words.begin() + ChildIndex::LONE_BASE, tables.index.words.end(), 0);
    tables.index.overflow_count.fill(0);
    tables.index.overflow_size = 0;
    tables.index.shadower = NIL_CODE;
    tables.index.shadowed = NIL_CODE;
    tables.hint.fill(NIL_CODE);
    tables.linked_under.fill(0);
}

void reinit_compress_tables(CompressTables& tables) {
    ChildIndex& index = tables.index;
    // This fill and the one of the lone words are bounded by the last run's next_code, so
    // init_fast_trie has to come after both.
    std::fill(tables.key.begin() + FIRST_FREE_CODE, tables.key.begin() + tables.next_code, FastTrie::NO_KEY);
    for (std::size_t at = 0; at < ChildIndex::LONE_BASE; at += ChildIndex::BUCKET_WORDS)
        std::fill_n(index.words.begin() + static_cast<std::ptrdiff_t>(at), ChildIndex::SLOTS, 0);
    // Only buckets with an entry in the list have a nonzero count, so walking it spares clearing
    // all 2048. A key of 0x10241 splits into parent 258 and byte 0x41.
    for (unsigned i = 0; i < index.overflow_size; ++i) {
        const std::uint32_t key = index.overflow[i].key;
        index.overflow_count[index_bucket(index_hash(static_cast<Code>(key >> 8), key & 0xFF))] = 0;
    }
    index.overflow_size = 0;
    index.shadower = NIL_CODE;
    index.shadowed = NIL_CODE;
    // Only codes handed out have lone children.
    std::fill(index.words.begin() + ChildIndex::LONE_BASE + FIRST_FREE_CODE,
              index.words.begin() + ChildIndex::LONE_BASE + tables.next_code, 0);
    init_fast_trie(tables);
}

void start_compress_tables(CompressTables& tables, bool& set) {
    if (set && !tables.unsure)
        reinit_compress_tables(tables);
    else
        init_compress_tables(tables);
    set = true;
}

// The rare cases of index_insert: the key held already, or a full bucket.
void index_insert_rare(CompressTables& tables, Code c, std::uint32_t hash) {
    ChildIndex& index = tables.index;
    const unsigned b = index_bucket(hash);
    const std::uint16_t* bucket = bucket_words(index, b);
    const std::uint32_t key = tables.key[c];
    const unsigned match = tag_matches(bucket, index_tag(hash));
    // A child of 256 arrives here even when its bucket has room, so its key is looked for before a
    // free slot is taken.
    if (match != 0 || (index.overflow_count[b] != 0 && overflow_find(index, key) != NIL_CODE)) {
        // c shadows the older child with its key. More than the one such
        // pair the rules make is left to the lists.
        if (match == 0 || index.shadower != NIL_CODE) {
            tables.unsure = true;
            return;
        }
        const auto i = static_cast<unsigned>(__builtin_ctz(match));
        // A guess of the older child would now be wrong.
        tables.hint[prefix_code(tables, c)] = NIL_CODE;
        // The older code must be read before fill_slot overwrites it. For bucket 3, slot 5, the
        // tag is word 101, the code word 117, and c's place ends up as 0x80000065.
        index.shadowed = bucket[ChildIndex::SLOTS + i];
        index.shadower = c;
        tables.index_place[index.shadowed] = CompressTables::SHADOWED_SLOT;
        fill_slot(tables, b, i, hash, c);  // the same tag, the newer code
        tables.index_place[c] = static_cast<Slot>(tables.index_place[c] | CompressTables::SHADOWER_MARK);
        return;
    }
    if (const unsigned free_slots = tag_matches(bucket, 0); free_slots != 0) {
        fill_slot(tables, b, static_cast<unsigned>(__builtin_ctz(free_slots)), hash, c);
        return;
    }
    if (index.overflow_size == ChildIndex::OVERFLOW_LIMIT) {
        tables.unsure = true;
        return;
    }
    index.overflow[index.overflow_size++] = {key, c};
    ++index.overflow_count[b];
    tables.index_place[c] = CompressTables::OVERFLOW_SLOT;
}

void index_remove_rare(CompressTables& tables, Code c) {
    ChildIndex& index = tables.index;
    const Slot slot = tables.index_place[c];
    if (c == index.shadower) {
        // The older child with the same key is found again.
        const auto held = static_cast<Slot>(slot & ~CompressTables::SHADOWER_MARK);
        // The tag stays, since both children share it; only the code word changes back.
        index.words[held + ChildIndex::SLOTS] = index.shadowed;
        tables.index_place[index.shadowed] = held;
        index.shadower = NIL_CODE;
        index.shadowed = NIL_CODE;
        return;
    }
    if (slot == CompressTables::SHADOWED_SLOT) {
        // The older child goes first: the newer one keeps the key alone.
        tables.index_place[index.shadower] =
            static_cast<Slot>(tables.index_place[index.shadower] & ~CompressTables::SHADOWER_MARK);
        index.shadower = NIL_CODE;
        index.shadowed = NIL_CODE;
        return;
    }
    for (unsigned i = 0; i < index.overflow_size; ++i) {
        if (index.overflow[i].code != c) continue;
        const std::uint32_t key = index.overflow[i].key;
        --index.overflow_count[index_bucket(index_hash(static_cast<Code>(key >> 8), key & 0xFF))];
        // The last entry fills the gap, so the key had to be read first: removing entry 0 of 3
        // moves entry 2 there and leaves two.
        index.overflow[i] = index.overflow[--index.overflow_size];
        return;
    }
}

}  // namespace vornaki
