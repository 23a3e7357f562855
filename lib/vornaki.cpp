// The public interface over the codec and the container.
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdlib>
#include <new>
#include <vornaki/vornaki.hpp>

#include "codec/compressor.hpp"
#include "codec/expander.hpp"
#include "lib/container.hpp"
#include "lib/memory_io.hpp"

namespace vornaki {

namespace {

// Whether the process runs under a limit on its address space or its data,
// where the huge page's alignment and rounding, which take up to 4 MiB more
// of either, could make the difference between running and not.
bool memory_limited() {
    struct rlimit limit {};
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA})
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
    return false;
}

// The workspace in memory of its own. Asked for without throwing: the
// library's nothrow operator new throws inside itself, and ends the program
// where memory is too short to throw. Left uninitialised: every run sets up
// what it reads, and the window and the tables a mode does not use are never
// touched.
//
// Its first 2 MiB, which hold the buffers, the fast tables and the window,
// are offered to the kernel for one huge page. A run touches dozens of their
// 4 KiB pages on a 4 KB file and over a hundred on a 30 KB one, and the
// faults of those cost more than the codec's own work on the file; a huge
// page is one fault, and about 2 MiB resident (doc/small-files.md). Where the
// kernel keeps no huge pages the advice does nothing; under a limit on
// memory, and should the aligned memory not be had, the workspace is asked
// for as before.
CodecWorkspace* new_workspace() noexcept {
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    static_assert(alignof(CodecWorkspace) <= huge_page);
    // aligned_alloc takes only whole multiples of the alignment.
    const auto aligned_to = [](std::size_t align) {
        return std::aligned_alloc(align, (sizeof(CodecWorkspace) + align - 1) / align * align);
    };
    void* memory = memory_limited() ? nullptr : aligned_to(huge_page);
    if (memory != nullptr) {
#ifdef MADV_HUGEPAGE
        (void)::madvise(memory, huge_page, MADV_HUGEPAGE);
#endif
    } else {
        memory = aligned_to(alignof(CodecWorkspace));
    }
    return memory == nullptr ? nullptr : new (memory) CodecWorkspace;
}

}  // namespace

void Codec::FreeWorkspace::operator()(CodecWorkspace* ws) const noexcept {
    ws->~CodecWorkspace();
    std::free(ws);
}

Codec::Codec() : ws_(new_workspace()) {
    if (!ws_) throw std::bad_alloc();
}

Codec::Codec(std::nothrow_t) noexcept : ws_(new_workspace()) {}
Codec::~Codec() = default;

CompressResult Codec::compress(ByteSource& source, ByteSink& sink) {
    return compress_stream(source, sink, *ws_);
}

ExpandResult Codec::expand(ByteSource& source, ByteSink& sink, std::uint32_t orig_size) {
    ExpandResult result = expand_stream(source, sink, orig_size, *ws_);
    locate_in_file(result);
    return result;
}

CompressedFile compress_to_vz(std::span<const std::uint8_t> data, DosStamp stamp) {
    CompressedFile file;
    if (data.size() > 0xFFFFFFFFu) {
        file.status = FileStatus::too_large;
        return file;
    }
    const auto header = encode_header({static_cast<std::uint32_t>(data.size()), stamp.date, stamp.time});
    VectorSink sink;
    sink.bytes.assign(header.begin(), header.end());
    SpanSource source(data);
    Codec codec;
    codec.compress(source, sink);  // memory neither fails nor refuses
    file.bytes = std::move(sink.bytes);
    return file;
}

ExpandedFile expand_vz(std::span<const std::uint8_t> file) {
    ExpandedFile out;
    if (!has_signature(file)) {
        out.status = FileStatus::not_vornaki;
        return out;
    }
    const auto header = decode_header(file);
    if (!header) {
        out.status = FileStatus::no_header;
        return out;
    }
    out.header = *header;
    SpanSource source(file.subspan(HEADER_SIZE));
    VectorSink sink;
    Codec codec;
    out.result = codec.expand(source, sink, header->orig_size);
    out.bytes = std::move(sink.bytes);
    if (!out.result.intact()) out.status = FileStatus::damaged;
    return out;
}

}  // namespace vornaki
