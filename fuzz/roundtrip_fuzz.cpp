// Arbitrary bytes compressed and expanded again: they must come back exactly,
// and the expander must find the stream intact. The compressor handing over
// from its fast tables at some code must write the very same stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "codec/compressor.hpp"
#include "codec/expander.hpp"
#include "lib/memory_io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vornaki;
    static auto ws = std::make_unique<CodecWorkspace>();
    SpanSource source(std::span(data, size));
    VectorSink packed;
    ws->fast_code_limit = UINT64_MAX;
    if (compress_stream(source, packed, *ws).status != CodecStatus::ok) std::abort();
    if (size >= 2) {
        SpanSource again(std::span(data, size));
        VectorSink handed_over;
        ws->fast_code_limit = (data[0] | (data[1] << 8)) % (size / 2 + 1);
        if (compress_stream(again, handed_over, *ws).status != CodecStatus::ok) std::abort();
        if (handed_over.bytes != packed.bytes) std::abort();
        ws->fast_code_limit = UINT64_MAX;
    }
    SpanSource stream(packed.bytes);
    VectorSink restored;
    const ExpandResult r = expand_stream(stream, restored, static_cast<std::uint32_t>(size), *ws);
    if (!r.intact() || r.trailing_nbytes != 0) std::abort();
    if (restored.bytes.size() != size || (size != 0 && std::memcmp(restored.bytes.data(), data, size) != 0))
        std::abort();
    return 0;
}
