// Arbitrary bytes as a container file: the header reader and the expander must
// neither crash nor run away, and their report must be consistent.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "codec/expander.hpp"
#include "files/container.hpp"
#include "files/memory_io.hpp"

namespace {

// Counts the bytes and keeps nothing, so a large orig_size costs no memory.
class CountingSink : public vornaki::ByteSink {
public:
    bool write(const std::uint8_t*, std::size_t n) override {
        nbytes += n;
        return true;
    }
    std::uint64_t nbytes = 0;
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
    const ExpandResult r = expand_stream(source, sink, header->orig_size, *ws);
    if (r.status != CodecStatus::ok) std::abort();
    if (r.out_nbytes != sink.nbytes || r.out_nbytes > header->orig_size) std::abort();
    if (r.intact() && r.out_nbytes != header->orig_size) std::abort();
    return 0;
}
