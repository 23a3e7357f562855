// The compression on the reference dictionary, which a run goes on with when
// the fast tables' index gives up.
#pragma once

#include "codec/reference/dictionary.hpp"
#include "codec/reference/greedy_encoder.hpp"
#include "codec/reference/update.hpp"

namespace vornaki {

// From where the encoder stands to the end of the input.
EncodeEnd compress_on_lists(CodeDictionary& dict, EncoderPosition& at, InputBuffer& in, ByteSource& source,
                            CodingState& cs, CodePacker& packer);

// The lookups of the greedy encoder on the child lists.
inline Code lookup_root(const CodeDictionary& dict, Code root, unsigned byte) {
    return find_child(dict, root, byte);
}
inline Code lookup(const CodeDictionary& dict, Code parent, unsigned byte) {
    return find_child(dict, parent, byte);
}
inline void prefetch_match(const CodeDictionary&, Code, unsigned) {}

}  // namespace vornaki
