// Arbitrary bytes as a container file: the header reader and the expander must
// neither crash nor run away, their report must be consistent, and the
// expander's two ways of working (its fast tables, handing over to the
// CodeDictionary at the first broken rule, or the CodeDictionary throughout)
// must write the same bytes in the same pieces and report the same.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "codec/expander.hpp"
#include "lib/container.hpp"
#include "lib/memory_io.hpp"

namespace {

// Counts the bytes and keeps only a hash of them and of the pieces they came
// in, so a large orig_size costs no memory.
class CountingSink : public vornaki::ByteSink {
public:
    bool write(const std::uint8_t* src, std::size_t n) override {
        nbytes += n;
        hash = (hash ^ n) * 0x100000001B3u;
        for (std::size_t i = 0; i < n; ++i) hash = (hash ^ src[i]) * 0x100000001B3u;
        return true;
    }
    std::uint64_t nbytes = 0;
    std::uint64_t hash = 0xCBF29CE484222325u;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vornaki;
    static auto ws = std::make_unique<CodecWorkspace>();
    const std::span<const std::uint8_t> bytes(data, size);
    const auto header = decode_header(bytes);
    if (!header) return 0;
    SpanSource source(bytes.subspan(HEADER_SIZE));
    CountingSink sink;
    ws->fast_code_limit = UINT64_MAX;
    const ExpandResult r = expand_stream(source, sink, header->orig_size, *ws);
    if (r.status != CodecStatus::ok) std::abort();
    if (r.out_nbytes != sink.nbytes || r.out_nbytes > header->orig_size) std::abort();
    if (r.intact() && r.out_nbytes != header->orig_size) std::abort();

    SpanSource again(bytes.subspan(HEADER_SIZE));
    CountingSink lists;
    ws->fast_code_limit = 0;
    const ExpandResult l = expand_stream(again, lists, header->orig_size, *ws);
    if (lists.hash != sink.hash || l.out_nbytes != r.out_nbytes || l.damage.kind != r.damage.kind ||
        l.damage.code_index != r.damage.code_index || l.damage.stream_offset != r.damage.stream_offset ||
        l.trailing_nbytes != r.trailing_nbytes)
        std::abort();
    return 0;
}
