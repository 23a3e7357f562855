// Where a run moves from the fast tables to the reference dictionary: the
// one place that sees both. The fast tables hand over when they cannot
// answer exactly (a state no compressor makes, a key their index cannot
// hold); the reference dictionary then goes on from the same code.
#pragma once

#include "codec/fast/expand_tables.hpp"
#include "codec/fast/fast_trie.hpp"
#include "codec/reference/dictionary.hpp"
#include "codec/reference/update.hpp"

namespace vornaki {

// The same dictionary as a CodeDictionary, each child
// list newest first.
void rebuild_dictionary(const FastTrie& from, CodeDictionary& dict);

// The same record in the form the CodeDictionary's loop reads.
UpdateJournal reference_journal(const FastJournal& journal);

}  // namespace vornaki
