// The expansion on the reference dictionary: every code spelt from its
// chain and checked by the child lists, which answer exactly in every
// state, a damaged stream's included.
#pragma once

#include <cstdint>

#include "codec/reference/dictionary.hpp"
#include "codec/reference/update.hpp"
#include "codec/stream/expansion_run.hpp"

namespace vornaki {

// The codes from the one in hand to the end of the stream. With
// `check_pending`, the previous code's longest-match rule is still to be
// checked, against the dictionary as `journal` says it stood before the
// update that followed it.
void expand_on_lists(ExpansionRun& run, CodeDictionary& dict, CodingState& cs, UpdateJournal& journal,
                     bool check_pending);

}  // namespace vornaki
