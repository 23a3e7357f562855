// libvornaki: read and write .vz files without the command-line tool.
//
// A .vz file is a 12-byte header (signature, original size, DOS date and
// time) followed by a stream of 13-bit LZW codes. This header is the whole
// public interface:
//
//   * ByteSource / ByteSink  - how bytes reach the codec and leave it;
//   * Codec                  - compresses or expands one stream at a time,
//                              in 8000-byte chunks, so a file of any size
//                              never sits in memory;
//   * compress_to_vz /
//     expand_vz              - whole files between memory buffers;
//   * ContainerHeader, DosStamp - the header and its date and time.
//
// Failures are values, never exceptions or crashes: every result says what
// happened, and an expansion reports a stream that is not the compressor's
// as damaged. The format has no checksum: an expansion proves that the
// stream is exactly the one the compressor writes for the bytes it
// restores, not that these are the bytes that were compressed, since a
// damaged stream can be exactly another input's (doc/format.md measures how
// often). The one exception is std::bad_alloc, thrown as usual when memory
// runs out: by the Codec's constructor (not by Codec(std::nothrow)), or by
// the whole-file calls as their buffers grow.
#pragma once

// The interface uses std::span and other C++20 parts; below C++20 the first
// error would be one about them, deep in this file, saying nothing of why.
#if __cplusplus < 202002L
#error "<vornaki/vornaki.hpp> needs C++20 or later: compile with -std=c++20 (or -std=gnu++20, c++23, ...)"
#endif

// The library's version, for callers to test at compile time; CMake's
// project version is read from here.
#define VORNAKI_VERSION_MAJOR 1
#define VORNAKI_VERSION_MINOR 1
#define VORNAKI_VERSION_PATCH 0
// MAJOR * 10000 + MINOR * 100 + PATCH, for a single comparison.
#define VORNAKI_VERSION_NUMBER \
    (VORNAKI_VERSION_MAJOR * 10000 + VORNAKI_VERSION_MINOR * 100 + VORNAKI_VERSION_PATCH)

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

namespace vornaki {

// ---- Bytes in and out ------------------------------------------------------

// Where input bytes come from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills dest with up to capacity bytes; fewer only at the end of the
    // data. Returns the number delivered (0 at the end), or -1 on failure; a
    // number above capacity counts as a failure.
    virtual std::ptrdiff_t read(std::uint8_t* dest, std::size_t capacity) = 0;
    // Takes back the last n bytes read, which the expander read past the
    // end of an intact stream, so that they are read again next (by the
    // caller, or another expansion: files joined one after another). A
    // source that returns false, as this one does, has the rest of its
    // bytes read to the end instead and counted in
    // ExpandResult::trailing_nbytes.
    virtual bool unread(const std::uint8_t* /*bytes*/, std::size_t /*n*/) { return false; }
};

// Where output bytes go.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Takes all n bytes, or returns false.
    virtual bool write(const std::uint8_t* src, std::size_t n) = 0;
};

// ---- The container header --------------------------------------------------

inline constexpr std::size_t HEADER_SIZE = 12;
inline constexpr std::size_t SIGNATURE_SIZE = 4;
inline constexpr std::array<std::uint8_t, SIGNATURE_SIZE> SIGNATURE = {0xA8, 0x51, 0x58, 0xA8};

// Offsets 0-3 signature, 4-7 orig_size, 8-9 file_date, 10-11 file_time; all
// little-endian.
struct ContainerHeader {
    std::uint32_t orig_size = 0;
    std::uint16_t file_date = 0;
    std::uint16_t file_time = 0;
};

std::array<std::uint8_t, HEADER_SIZE> encode_header(const ContainerHeader& header);

// True when the bytes begin with the signature (needs SIGNATURE_SIZE bytes).
bool has_signature(std::span<const std::uint8_t> bytes);

// The header held by the first HEADER_SIZE bytes; nothing when they are too
// few or lack the signature.
std::optional<ContainerHeader> decode_header(std::span<const std::uint8_t> bytes);

// A DOS packed date and time: the date holds year - 1980 in bits 15-9, the
// month in 8-5 and the day in 4-0; the time the hours in 15-11, the minutes
// in 10-5 and the seconds / 2 in 4-0.
struct DosStamp {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

// The local time of t in DOS form: seconds rounded down to even; times before
// 1980 stored as 1980-01-01 00:00:00, after 2107 as 2107-12-31 23:59:58.
DosStamp to_dos_stamp(std::time_t t);
DosStamp to_dos_stamp(std::chrono::system_clock::time_point t);

// Whether a stamp names a moment that exists: a month from 1 to 12, a day
// that month has, and a time of day below 24:00:00. A file's stamp can be
// anything: the header holds whatever its writer put there.
bool valid_dos_stamp(DosStamp stamp);

// The moment a valid DOS stamp names, in local time.
std::time_t from_dos_stamp(DosStamp stamp);

// ---- Results ---------------------------------------------------------------

// How the bytes moved, apart from what the data said.
enum class CodecStatus {
    ok,
    read_failed,   // the source returned -1
    write_failed,  // the sink returned false
};

// The first way in which a stream differs from every stream the compressor
// writes.
enum class DamageKind {
    none,
    unknown_code,   // a code the dictionary does not hold at that point
    not_longest,    // the compressor would have sent a longer string
    past_size,      // a code spells bytes beyond the stored size
    ends_early,     // the stream ends before the stored size is restored
    bad_end,        // the stream does not end as the compressor ends it
    endless_chain,  // a code's chain never reaches a root
};

// Text for a damage kind, for messages.
const char* damage_text(DamageKind kind);

struct Damage {
    DamageKind kind = DamageKind::none;
    std::uint64_t code_index = 0;     // the code at which it was seen, from 0
    std::uint64_t byte_offset = 0;    // where that code starts in the .vz file
    std::uint64_t stream_offset = 0;  // where it starts in the code stream alone
};

struct CompressResult {
    CodecStatus status = CodecStatus::ok;
    std::uint64_t in_nbytes = 0;   // bytes taken from the source
    std::uint64_t out_nbytes = 0;  // code stream bytes handed to the sink
};

struct ExpandResult {
    CodecStatus status = CodecStatus::ok;
    std::uint64_t out_nbytes = 0;  // bytes handed to the sink
    Damage damage;                 // kind none when the stream is intact
    // Bytes after the end of an intact stream; 0 where the source took
    // back those the expander had read (ByteSource::unread).
    std::uint64_t trailing_nbytes = 0;
    bool intact() const { return status == CodecStatus::ok && damage.kind == DamageKind::none; }
};

// ---- Streams ---------------------------------------------------------------

struct CodecWorkspace;

// One codec for any number of streams, one at a time. Holds its tables and
// the expander's window of recent output (about 2 MiB) from construction on;
// nothing is allocated while a stream runs.
class Codec {
public:
    // Throws std::bad_alloc when memory runs out.
    Codec();
    // The same without throwing, even where memory is too short to throw:
    // the codec is ready() only if its memory could be had. A codec that is
    // not ready must not be used.
    explicit Codec(std::nothrow_t) noexcept;
    bool ready() const noexcept { return ws_ != nullptr; }
    ~Codec();
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    // Compresses everything the source delivers into a code stream (no
    // header). On failure the sink may hold part of the stream.
    CompressResult compress(ByteSource& source, ByteSink& sink);

    // Expands a code stream (the bytes after the header) into at most
    // orig_size bytes. A damaged stream is expanded as far as its codes go and
    // its first damage reported.
    ExpandResult expand(ByteSource& source, ByteSink& sink, std::uint32_t orig_size);

private:
    struct FreeWorkspace {
        void operator()(CodecWorkspace* ws) const noexcept;
    };
    std::unique_ptr<CodecWorkspace, FreeWorkspace> ws_;
};

// ---- Whole files in memory -------------------------------------------------

enum class FileStatus {
    ok,
    too_large,    // 4 GiB or more: the header cannot state the size
    not_vornaki,  // no signature
    no_header,    // the signature, but fewer than 12 bytes
    damaged,      // see ExpandResult::damage
};

struct CompressedFile {
    FileStatus status = FileStatus::ok;
    std::vector<std::uint8_t> bytes;  // header and code stream
};

// A whole .vz file for `data`, stamped with `stamp`.
CompressedFile compress_to_vz(std::span<const std::uint8_t> data, DosStamp stamp = {});

struct ExpandedFile {
    FileStatus status = FileStatus::ok;
    ContainerHeader header;
    ExpandResult result;
    std::vector<std::uint8_t> bytes;  // restored, as far as the stream goes
};

// The bytes of a whole .vz file.
ExpandedFile expand_vz(std::span<const std::uint8_t> file);

}  // namespace vornaki
