// A check for builds made with VORNAKI_SHADOW_CHECK: every update the fast
// tables make is made again on a reference dictionary, and what the fast
// tables then answer is compared with what the reference answers. Now and
// then the whole fast state is compared with the reference, code by code,
// the order of every child list included. A difference is a fault in the fast tables, and
// ends the process at once, as a failed assertion does.
#pragma once

#include <array>
#include <cstdint>

#include "codec/fast/compress_tables.hpp"
#include "codec/fast/expand_tables.hpp"
#include "codec/reference/dictionary.hpp"
#include "codec/reference/update.hpp"

#if !defined(VORNAKI_SHADOW_CHECK)
#define VORNAKI_SHADOW_CHECK 0
#endif

namespace vornaki {

inline constexpr bool SHADOW_CHECK = VORNAKI_SHADOW_CHECK != 0;

struct ShadowCheck {
    CodeDictionary dict;
    CodingState state;
    // What the reference's last update linked.
    UpdateJournal journal;
    // The children of each code, counted from the journals.
    std::array<std::uint16_t, TABLE_SIZE> children;
    std::uint64_t updates = 0;
};

// Roots only, as every run starts.
void shadow_start(ShadowCheck& shadow);

// Makes on the reference the update the fast tables have just made (the
// previous code `prev`, sent with `prev_len` bytes, extended by the first
// bytes of the current string) and compares the codes it touched.
void shadow_compress_update(ShadowCheck& shadow, const CompressTables& fast, Code prev, unsigned prev_len,
                            const std::uint8_t* cur, unsigned cur_len);
void shadow_expand_update(ShadowCheck& shadow, const ExpandTables& fast, const FastJournal& journal,
                          Code prev, unsigned prev_len, const std::uint8_t* cur, unsigned cur_len);

// The whole state compared, at the end of a run on the fast tables.
void shadow_compress_end(const ShadowCheck& shadow, const CompressTables& fast);
void shadow_expand_end(const ShadowCheck& shadow, const ExpandTables& fast);

// The expander's longest-match check passed for `parent` and `byte`: the
// reference must agree that the parent had no such child before the update.
void shadow_expect_no_child_before(const ShadowCheck& shadow, Code parent, unsigned byte);

}  // namespace vornaki
