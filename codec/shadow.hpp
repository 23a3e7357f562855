// A check for builds made with VORNAKI_SHADOW_CHECK: every update the fast
// tables make is made again on a reference dictionary, and what the fast
// tables then answer is compared with what the reference answers: every
// lookup of the compressor's match (answered from its root-child table, its
// hints or its index), every string the fast expander writes (copied from
// its window or spelt by its chain), every longest-match check either way,
// and the record of the last update that a hand-over gives the lists for
// the check still pending. Now and then the whole fast state is compared
// with the reference, code by code, the order of every child list
// included. A difference is a fault in one of the two, and ends the process
// at once, as a failed assertion does.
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

// The expander's longest-match check answered `had` for `parent` and
// `byte`: the reference must say the same of the parent's children before
// the update.
void shadow_expect_child_before(const ShadowCheck& shadow, Code parent, unsigned byte, bool had);

// The fast expander wrote `len` bytes at `string` for code c: the reference,
// spelling c by its chain, must give the same bytes.
void shadow_expect_string(const ShadowCheck& shadow, Code c, const std::uint8_t* string, unsigned len);

// The compressor's match found `found` as the child of `parent` for `byte`:
// the reference must find the same.
void shadow_expect_lookup(const ShadowCheck& shadow, Code parent, unsigned byte, Code found);

// The fast expander hands over to the lists with `journal` as the record of
// the last update, and a longest-match check pending when `pending`: the
// record must be the reference's own, and the check pending exactly when
// there is a previous code.
void shadow_expect_handover(const ShadowCheck& shadow, const UpdateJournal& journal, bool pending,
                            Code prev_code);

// The compressor's fast tables with every lookup the match makes answered
// again by the reference; encode() finds lookup_root, lookup and
// prefetch_match for it beside this type.
struct ShadowedCompressTables {
    CompressTables& fast;
    const ShadowCheck& shadow;
};

inline Code lookup_root(ShadowedCompressTables& dict, Code root, unsigned byte) {
    const Code found = lookup_root(dict.fast, root, byte);
    shadow_expect_lookup(dict.shadow, root, byte, found);
    return found;
}
inline Code lookup(ShadowedCompressTables& dict, Code parent, unsigned byte) {
    const Code found = lookup(dict.fast, parent, byte);
    shadow_expect_lookup(dict.shadow, parent, byte, found);
    return found;
}
inline void prefetch_match(const ShadowedCompressTables& dict, Code root, unsigned byte) {
    prefetch_match(dict.fast, root, byte);
}

}  // namespace vornaki
