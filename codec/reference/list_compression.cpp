/*
 * Runs the greedy encoder on the reference dictionary, giving it a callback that loads the coding
 * state and lets discrete_update learn.
 */
#include "codec/reference/list_compression.hpp"

#include <algorithm>

namespace vornaki {

EncodeEnd compress_on_lists(CodeDictionary& dict, EncoderPosition& at, InputBuffer& in, ByteSource& source,
                            CodingState& cs, CodePacker& packer) {
    return encode(
        dict,
        [&](Code prev, unsigned prev_len, const std::uint8_t* head, unsigned len) {
            cs.prev_code = prev;
            cs.prev_len = static_cast<std::uint16_t>(prev_len);
            // The update reads no further than UPDATE_BYTES, so the rest is not copied, though
            // cur_len keeps the full length.
            std::copy_n(head, std::min(len, UPDATE_BYTES), cs.string_buf.begin());
            cs.string_start = 0;
            cs.cur_len = static_cast<std::uint16_t>(len);
            discrete_update(dict, cs);
            return true;
        },
        UINT64_MAX, at, in, source, cs, packer);
}

}  // namespace vornaki
