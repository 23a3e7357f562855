// How the programs take their memory from the system.
#pragma once

namespace vornaki {

// The codec's tables and the file blocks are taken once and kept to the
// end, whose exit gives every page back at once: a block as large as
// theirs is then taken from the heap, and memory freed at the end stays
// there, instead of each being mapped alone and unmapped again just before
// the exit.
void keep_memory_until_exit();

}  // namespace vornaki
