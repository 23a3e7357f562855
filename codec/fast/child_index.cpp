/*
 * Finds by linear scan the codes that full buckets turned away.
 */
#include "codec/fast/child_index.hpp"

namespace vornaki {

Code overflow_find(const ChildIndex& index, std::uint32_t key) {
    // Entries from overflow_size on are stale or unset.
    for (unsigned i = 0; i < index.overflow_size; ++i)
        if (index.overflow[i].key == key) return index.overflow[i].code;
    return NIL_CODE;
}

}  // namespace vornaki
