// Helpers shared by the tests: in-memory sources and sinks, the codec over
// byte vectors, shaped inputs, and runs of the built program.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "codec/compressor.hpp"
#include "codec/expander.hpp"
#include "codec/stream/buffers.hpp"
#include "lib/container.hpp"

// Tests that change a kernel setting or mount a file system run only when
// asked for (ctest -L system, which sets VORNAKI_SYSTEM_TESTS): they change
// the machine they run on for their length. Elsewhere they skip, and say so.
#define SKIP_UNLESS_SYSTEM_TESTS(what)                  \
    if (std::getenv("VORNAKI_SYSTEM_TESTS") == nullptr) \
    GTEST_SKIP() << (what) << ": a system test, run with ctest -L system (VORNAKI_SYSTEM_TESTS=1)"

namespace vornaki::test {

using Bytes = std::vector<std::uint8_t>;

class MemorySource : public ByteSource {
public:
    explicit MemorySource(const Bytes& bytes, std::size_t fail_at = SIZE_MAX)
        : bytes_(bytes), fail_at_(fail_at) {}
    std::ptrdiff_t read(std::uint8_t* dest, std::size_t capacity) override;

private:
    const Bytes& bytes_;
    std::size_t pos_ = 0;
    std::size_t fail_at_;
};

class MemorySink : public ByteSink {
public:
    explicit MemorySink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
    bool write(const std::uint8_t* src, std::size_t n) override;
    Bytes bytes;
    std::vector<std::size_t> write_sizes;

private:
    std::size_t limit_;
};

// The code stream (no header) for the input; fast_code_limit as in
// CodecWorkspace.
Bytes compress_bytes(const Bytes& input, std::uint64_t fast_code_limit = UINT64_MAX);

// A whole .vz file of `input`: the header with its size and `stamp`, then
// the compressor's stream.
Bytes vz_file(const Bytes& input, DosStamp stamp);

// Whether a table of cases is being made for its names alone, as when the
// tests are listed (test discovery): its rows are then made without the
// codec, so that a fault in it fails the tests that use it, not the listing
// of every test. The makers of rows ask it.
bool& naming_rows_only();

// The names of the rows `make` gives, made without the codec.
template <typename Make>
std::vector<std::string> row_names(Make make) {
    naming_rows_only() = true;
    std::vector<std::string> names;
    for (const auto& row : make()) names.emplace_back(row.name);
    naming_rows_only() = false;
    return names;
}

struct Expanded {
    Bytes bytes;
    ExpandResult result;
    std::vector<std::size_t> write_sizes;
};
// fast_code_limit as in CodecWorkspace: 0 for the CodeDictionary alone.
Expanded expand_bytes(const Bytes& stream, std::uint32_t orig_size,
                      std::uint64_t fast_code_limit = UINT64_MAX);

// The codes of a stream, 13 bits each, ignoring the fill.
std::vector<unsigned> unpack_codes(const Bytes& stream, std::size_t ncodes);

// Codes packed as the compressor packs them, finishing word included.
Bytes pack_codes(const std::vector<unsigned>& codes);

// Replays the first `ncodes` codes of a stream through the CodeDictionary, as
// the expander defines it: `before(dict, state)` once each code's string is
// spelt, `after(dict, state)` once its update is made. A chain that never
// ends is cut at the buffer's length.
template <typename Before, typename After>
void replay(const Bytes& stream, std::size_t ncodes, Before before, After after) {
    auto d = std::make_unique<CodeDictionary>();
    auto cs = std::make_unique<CodingState>();
    init_dictionary(*d);
    for (unsigned code : unpack_codes(stream, ncodes)) {
        cs->prev_code = cs->cur_code;
        cs->prev_len = cs->cur_len;
        cs->cur_code = static_cast<Code>(code);
        std::size_t len = 0;
        for (Code t = cs->cur_code; t != NIL_CODE && len < STRING_BUF_SIZE; t = d->entries[t].prefix_code)
            cs->string_buf[STRING_BUF_SIZE - 1 - len++] =
                static_cast<std::uint8_t>(d->entries[t].suffix_char);
        cs->cur_len = static_cast<std::uint16_t>(len);
        cs->string_start = static_cast<std::uint16_t>(STRING_BUF_SIZE - len);
        before(*d, *cs);
        discrete_update(*d, *cs);
        after(*d, *cs);
    }
}

Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& bytes);
Bytes to_bytes(const std::string& s);

// Shaped inputs, all deterministic.
Bytes random_bytes(std::size_t n, std::uint32_t seed);
Bytes text_like(std::size_t n, std::uint32_t seed);  // words from a small vocabulary
Bytes run_of(std::size_t n, std::uint8_t value);
// Shaped as a program is: instructions from a small set with operands,
// addresses that share their high bytes, runs of zeros, symbol names.
Bytes program_like(std::size_t n, std::uint32_t seed);

// Random bytes led (the seed and the place were found by search) to where
// the reuse search is about to wrap while 256, a leaf, stands for 74 C5. Sent
// once more and followed by 00 00, a string the dictionary holds, 256 is
// extended by the first 00 and, taken by the wrap, becomes its own child for
// that byte; the same update then links the next code below 256 for the
// second 00. So two children of 256 share a byte, the one case in which the
// rules let two codes have one parent and one byte. A random tail of 12000
// bytes is long enough for the reuse search to come round and take the second
// child again; one of 40 ends the input with both still there.
Bytes code256_shares_its_byte(std::size_t tail_size = 12000);

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A folder "shared" in `dir` that anyone may write to and that is sticky,
// as /tmp is, with `dir` open for other users to pass through.
std::filesystem::path make_shared_folder(const TempDir& dir);

struct ProgramRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    int signals_sent = 0;  // by the runs that signal a program at work, see below
};

// Runs the built program with these arguments in `dir`; TZ is UTC.
ProgramRun run_program(const std::vector<std::string>& args, const std::filesystem::path& dir = ".");

// Where the program's file systems stand on files without a name (O_TMPFILE):
// as they are, or refusing them as NFS or FAT does.
enum class UnnamedFiles { as_they_are, refused };
void PrintTo(UnnamedFiles unnamed, std::ostream* os);
inline constexpr UnnamedFiles both_stagings[] = {UnnamedFiles::as_they_are, UnnamedFiles::refused};

// The same, sending `sig` to the program after delay_ms milliseconds.
ProgramRun run_program_interrupted(const std::vector<std::string>& args, const std::filesystem::path& dir,
                                   int sig, int delay_ms, UnnamedFiles unnamed = UnnamedFiles::as_they_are);

// The same with `ignored` ignored from the start (SIG_IGN, as nohup leaves
// SIGHUP and a shell its background jobs' SIGINT; 0 for none), and `sig`
// sent once the program holds `input` open, so at work, and again every 5 ms
// until it ends. signals_sent counts the signals after which it was still
// running.
ProgramRun run_program_signalled_at_work(const std::vector<std::string>& args,
                                         const std::filesystem::path& dir, int sig, int ignored,
                                         const std::filesystem::path& input);

// The same with standard error on a pseudo-terminal; err holds what the
// terminal received. Throws NoTerminal where the system has no terminals.
struct NoTerminal {};
ProgramRun run_program_on_terminal(const std::vector<std::string>& args, const std::filesystem::path& dir);

// The same with standard output a pipe whose reader has gone; out stays
// empty.
ProgramRun run_program_unread(const std::vector<std::string>& args, const std::filesystem::path& dir);

// The same with standard output and error one pipe, as after 2>&1; out
// holds what both received, err stays empty.
ProgramRun run_program_merged(const std::vector<std::string>& args, const std::filesystem::path& dir);

// The same with standard output the existing `file`, opened to append (as
// by >>); out stays empty.
ProgramRun run_program_appending_to(const std::vector<std::string>& args, const std::filesystem::path& dir,
                                    const std::filesystem::path& file);

// The same with standard output a socket, non-blocking on the program's
// side, that is first read 300 ms after the start.
ProgramRun run_program_on_slow_socket(const std::vector<std::string>& args, const std::filesystem::path& dir);

// The same with standard output closed.
ProgramRun run_program_with_output_closed(const std::vector<std::string>& args,
                                          const std::filesystem::path& dir);

// The same with standard input, output and error closed.
ProgramRun run_program_without_standard_files(const std::vector<std::string>& args,
                                              const std::filesystem::path& dir);

// The same as run_program under a soft limit of one resource (setrlimit;
// RLIMIT_AS through PRLIMIT, and then hard as well).
inline constexpr const char* PRLIMIT = "/usr/bin/prlimit";
struct ResourceLimit {
    int resource = -1;  // RLIMIT_FSIZE, RLIMIT_CPU, ...; -1 for none
    std::uint64_t soft = 0;
};
// Whether the program can give a file another name (rename, link), every
// such call fails with EIO, or another process takes the name (see
// take_name_first.cpp) just before each such call.
enum class Naming { works, fails, taken_meanwhile };
// A signal as the output is closed, every byte of it written.
ProgramRun run_program_interrupted_at_close(const std::vector<std::string>& args,
                                            const std::filesystem::path& dir, UnnamedFiles unnamed);
ProgramRun run_program_limited(const std::vector<std::string>& args, const std::filesystem::path& dir,
                               const ResourceLimit& limit, UnnamedFiles unnamed = UnnamedFiles::as_they_are,
                               Naming naming = Naming::works);

// Runs the program as the user and group `id`, its output discarded; the
// exit status, 126 when it could not be started so.
int run_program_as(unsigned id, const std::vector<std::string>& args, const std::filesystem::path& dir);
// The same with vz.
int run_vz_as(unsigned id, const std::vector<std::string>& args, const std::filesystem::path& dir);

// Runs vz under one of its names ("vz", "unvz", "vzcat") in `dir`, with
// standard input from /dev/null or fed `input` through a pipe, and standard
// output a pipe, a pipe no one reads, a terminal (which throws NoTerminal
// where there is none), closed, or /dev/full.
struct VzSpawn {
    std::string name = "vz";
    const Bytes* input = nullptr;
    enum class Output { piped, unread, terminal, closed, full } output = Output::piped;
    int sig = 0;  // sent after delay_ms, when not 0
    int delay_ms = 0;
    // When not empty, sig goes as run_program_signalled_at_work sends it,
    // with `ignored` ignored from the start.
    std::filesystem::path signal_at_work_on{};
    int ignored = 0;
    Naming naming = Naming::works;
};
ProgramRun run_vz(const std::vector<std::string>& args, const std::filesystem::path& dir,
                  const VzSpawn& how = {});

// Undoes a mount that a test made, at the end of its scope.
struct Unmount {
    std::string at;
    ~Unmount();
};

// The names in a directory, sorted.
std::vector<std::string> sorted_names(const std::filesystem::path& dir);

// The code stream of a .vz file: what follows its header; empty when it has
// none.
Bytes stream_part(const Bytes& file);

std::filesystem::path vectors_dir();

// What a run with the hooks shim preloaded (hooks.cpp) gave.
struct HookedRun {
    int status = -1;
    std::string err;
};

// What the shim is to do, and what stands for the program's standard files.
struct Hook {
    std::map<std::string, std::string> env;  // VORNAKI_HOOK_* settings
    std::string stdout_file = {};            // opened read-write (1<>file); /dev/null if empty
    rlim_t open_files = 0;                   // a descriptor limit, if not 0
    std::string stdin_file = {};             // standard input; /dev/null if empty
};

// Runs `program` (vz or vornaki) in `dir` with the shim preloaded; TZ is
// UTC and TMPDIR unusable.
HookedRun run_hooked(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& dir, const Hook& hook = {});

}  // namespace vornaki::test
