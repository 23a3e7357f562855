// The unit of the code stream.
#pragma once

#include <cstdint>

namespace vornaki {

// A 13-bit code in 16 bits.
using Code = std::uint16_t;

inline constexpr unsigned CODE_BITS = 13;

}  // namespace vornaki
