#include "front/process_memory.hpp"

#include <malloc.h>

namespace vornaki {

void keep_memory_until_exit() {
    // Above the codec's workspace and the blocks of a run together.
    constexpr int MAP_ALONE_FROM = 8 << 20;
    (void)mallopt(M_MMAP_THRESHOLD, MAP_ALONE_FROM);
    (void)mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace vornaki
