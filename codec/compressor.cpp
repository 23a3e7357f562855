#include "codec/compressor.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "codec/handover.hpp"
#include "codec/reference/list_compression.hpp"
#include "codec/stream/code_packer.hpp"

namespace vornaki {

CompressResult compress_stream(ByteSource& source, ByteSink& sink, CodecWorkspace& ws) {
    start_run(ws);
    CodingState& cs = ws.state;
    InputBuffer& in = ws.in;
    CompressResult result;
    auto fail = [&](CodecStatus status) {
        result.status = status;
        result.in_nbytes = in.in_total;
        result.out_nbytes = ws.out.out_total;
        return result;
    };
    // The end of the input: the last word out, and the counts.
    auto finish = [&](EncodeEnd end, const EncoderPosition& at, CodePacker& packer) {
        if (end == EncodeEnd::read_failed) return fail(CodecStatus::read_failed);
        if (end == EncodeEnd::write_failed) return fail(CodecStatus::write_failed);
        in.in_pos = static_cast<std::uint16_t>(at.pos);
        if (!packer.finish()) return fail(CodecStatus::write_failed);
        result.in_nbytes = in.in_total;
        result.out_nbytes = ws.out.out_total;
        return result;
    };

    if (!refill_input(in, source)) return fail(CodecStatus::read_failed);
    CodePacker packer(ws.out, sink);
    const bool empty = in.in_count == 0;
    EncoderPosition at{empty ? 0u : 1u, in.in_count, empty ? 0u : in.data[0], empty};
    EncodeEnd end = EncodeEnd::done;
    if (!empty) {
        // The fast tables do the work; should their index ever give up,
        // the CodeDictionary, rebuilt from them, goes on from the same code.
        CompressTables& fast = ws.compress_tables;
        start_compress_tables(fast, ws.compress_tables_set);
        end = EncodeEnd::hand_over;
        if (ws.fast_code_limit > 0) {
#if VORNAKI_SHADOW_CHECK
            shadow_start(ws.shadow);
#endif
#if VORNAKI_SHADOW_CHECK
            ShadowedCompressTables matched{fast, ws.shadow};
#else
            CompressTables& matched = fast;
#endif
            end = encode(
                matched,
                [&](Code prev, unsigned prev_len, const std::uint8_t* head, unsigned len) {
                    compress_update(fast, prev, prev_len, head, len);
#if VORNAKI_SHADOW_CHECK
                    shadow_compress_update(ws.shadow, fast, prev, prev_len, head, len);
#endif
                    return !fast.unsure;
                },
                ws.fast_code_limit, at, in, source, cs, packer);
#if VORNAKI_SHADOW_CHECK
            shadow_compress_end(ws.shadow, fast);
#endif
            if (end == EncodeEnd::hand_over) rebuild_dictionary(fast, ws.dict);
        }
        if (end == EncodeEnd::hand_over) {
            // The reference dictionary goes on with copies of the packer and
            // the position: were the fast loop's own handed to a function
            // the compiler cannot see, it would keep them in memory, not in
            // registers, for every byte.
            EncoderPosition rest = at;
            CodePacker rest_packer = packer;
            end = compress_on_lists(ws.dict, rest, in, source, cs, rest_packer);
            return finish(end, rest, rest_packer);
        }
    }
    return finish(end, at, packer);
}

}  // namespace vornaki
