#include "codec/compress_dictionary.hpp"

namespace vornaki {

void init_compress_dictionary(CompressDictionary& dict) {
    init_lean_trie(dict);
    for (ChildIndex::Bucket& bucket : dict.index.buckets) bucket.tag.fill(0);
    dict.index.overflow_count.fill(0);
    dict.index.overflow_size = 0;
    dict.index.shadower = NIL_CODE;
    dict.index.shadowed = NIL_CODE;
    for (unsigned c = 0; c < FIRST_FREE_CODE; ++c) dict.hint[c] = NIL_CODE;
    // NIL_CODE's key is nobody's, so a guess of NIL_CODE never holds.
    dict.key[NIL_CODE] = 0xFFFFFFFF;
}

Code overflow_find(const ChildIndex& index, std::uint32_t key) {
    for (unsigned i = 0; i < index.overflow_size; ++i)
        if (index.overflow[i].key == key) return index.overflow[i].code;
    return NIL_CODE;
}

namespace {

using Slot = std::uint16_t;

inline Slot slot_of(unsigned bucket, unsigned i) { return static_cast<Slot>(bucket * ChildIndex::SLOTS + i); }

// The rare cases of index_insert: the key held already, or a full bucket.
void index_insert_rare(CompressDictionary& dict, Code c, std::uint32_t hash) {
    ChildIndex& index = dict.index;
    const unsigned b = index_bucket(hash);
    ChildIndex::Bucket& bucket = index.buckets[b];
    const std::uint32_t key = child_key(dict.prefix_code[c], dict.suffix_char[c]);
    const unsigned match = tag_matches(bucket, index_tag(hash));
    if (match != 0 || (index.overflow_count[b] != 0 && overflow_find(index, key) != NIL_CODE)) {
        // c shadows the older child with its key. More than the one such
        // pair the rules make is left to the lists.
        if (match == 0 || index.shadower != NIL_CODE) {
            dict.unsure = true;
            return;
        }
        const auto i = static_cast<unsigned>(__builtin_ctz(match));
        // A guess of the older child would now be wrong.
        dict.hint[dict.prefix_code[c]] = NIL_CODE;
        index.shadowed = bucket.code[i];
        index.shadower = c;
        dict.index_slot[index.shadowed] = CompressDictionary::SHADOWED_SLOT;
        bucket.code[i] = c;
        dict.index_slot[c] = slot_of(b, i);
        return;
    }
    if (const unsigned free_slots = tag_matches(bucket, 0); free_slots != 0) {
        const auto i = static_cast<unsigned>(__builtin_ctz(free_slots));
        bucket.tag[i] = index_tag(hash);
        bucket.code[i] = c;
        dict.index_slot[c] = slot_of(b, i);
        return;
    }
    if (index.overflow_size == ChildIndex::OVERFLOW_LIMIT) {
        dict.unsure = true;
        return;
    }
    index.overflow[index.overflow_size++] = {key, c};
    ++index.overflow_count[b];
    dict.index_slot[c] = CompressDictionary::OVERFLOW_SLOT;
}

// Adds c, just linked, to the index. Its key can be held already only when
// its parent is 256 (see lean_trie.hpp); any other key is new.
inline void index_insert(CompressDictionary& dict, Code c) {
    if (dict.unsure) return;
    const Code parent = dict.prefix_code[c];
    const std::uint32_t hash = index_hash(parent, dict.suffix_char[c]);
    const unsigned b = index_bucket(hash);
    ChildIndex::Bucket& bucket = dict.index.buckets[b];
    const unsigned free_slots = tag_matches(bucket, 0);
    if (free_slots == 0 || parent == FIRST_FREE_CODE) {
        index_insert_rare(dict, c, hash);
        return;
    }
    const auto i = static_cast<unsigned>(__builtin_ctz(free_slots));
    bucket.tag[i] = index_tag(hash);
    bucket.code[i] = c;
    dict.index_slot[c] = slot_of(b, i);
}

void index_remove_rare(CompressDictionary& dict, Code c) {
    ChildIndex& index = dict.index;
    const Slot slot = dict.index_slot[c];
    if (c == index.shadower) {
        // The older child with the same key is found again.
        index.buckets[slot / ChildIndex::SLOTS].code[slot % ChildIndex::SLOTS] = index.shadowed;
        dict.index_slot[index.shadowed] = slot;
        index.shadower = NIL_CODE;
        index.shadowed = NIL_CODE;
        return;
    }
    if (slot == CompressDictionary::SHADOWED_SLOT) {
        // The older child goes first: the newer one keeps the key alone.
        index.shadower = NIL_CODE;
        index.shadowed = NIL_CODE;
        return;
    }
    for (unsigned i = 0; i < index.overflow_size; ++i) {
        if (index.overflow[i].code != c) continue;
        const std::uint32_t key = index.overflow[i].key;
        --index.overflow_count[index_bucket(index_hash(static_cast<Code>(key >> 8), key & 0xFF))];
        index.overflow[i] = index.overflow[--index.overflow_size];
        return;
    }
}

// Takes c, still linked, out of the index.
inline void index_remove(CompressDictionary& dict, Code c) {
    if (dict.unsure) return;
    const Slot slot = dict.index_slot[c];
    if (slot >= CompressDictionary::SHADOWED_SLOT || c == dict.index.shadower) {
        index_remove_rare(dict, c);
        return;
    }
    dict.index.buckets[slot / ChildIndex::SLOTS].tag[slot % ChildIndex::SLOTS] = 0;
}

inline void link_code(CompressDictionary& dict, Code c, Code parent, unsigned byte) {
    count_link(dict, c, parent, byte);
    dict.key[c] = child_key(parent, byte);
    // A code just linked has no children (256 as its own child aside, which
    // no lookup reaches from a root): nothing to guess. Its parent's next
    // lookup is likely to be for it: the update has just extended the
    // string that was sent by the byte that ended its match.
    dict.hint[c] = NIL_CODE;
    dict.hint[parent] = c;
    index_insert(dict, c);
}

inline void unlink_code(CompressDictionary& dict, Code c) {
    index_remove(dict, c);
    count_unlink(dict, c);
    // A guess of c from its old parent must not hold any more.
    dict.key[c] = 0xFFFFFFFF;
}

inline Code allocate_code(CompressDictionary& dict, Code avoid) {
    if (dict.next_code <= LAST_CODE) return new_code(dict);
    const Code c = take_leaf(dict, avoid);
    if (c != NIL_CODE) unlink_code(dict, c);
    return c;
}

}  // namespace

void link_child(CompressDictionary& dict, Code c, Code parent, unsigned byte) { link_code(dict, c, parent, byte); }

void unlink_child(CompressDictionary& dict, Code c) { unlink_code(dict, c); }

void compress_update(CompressDictionary& dict, CodingState& cs) {
    extend_path(
        cs.prev_code, cs.prev_len, cs.string_buf.data() + cs.string_start, cs.cur_len,
        [&](Code parent, unsigned byte) { return find_child(dict, parent, byte); },
        [&](Code parent, unsigned byte) {
            const Code t = allocate_code(dict, parent);
            if (t == NIL_CODE) {  // no leaf left: not a state the rules make
                dict.unsure = true;
                return NIL_CODE;
            }
            link_code(dict, t, parent, byte);
            return t;
        });
}

}  // namespace vornaki
