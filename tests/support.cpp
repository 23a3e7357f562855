/*
 * Runs the built programs as child processes under chosen conditions, and supplies tests with
 * in-memory codec streams, generated input and scratch folders. Most run functions fill in a Spawn
 * and pass it to spawn_program, which wires up the descriptors, starts the program, feeds or
 * signals it, drains its output and then waits for it. run_binary_as and run_hooked fork for
 * themselves, to change the user or to set up files and a hard limit in the child. An exit status
 * comes back as a shell would show it. The generators depend on nothing but their arguments, so a
 * failing case can be repeated exactly.
 */
#include "support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

#include "files/file_io.hpp"

extern char** environ;

namespace vornaki::test {

// Hands out bytes up to fail_at_ and then returns -1 on every later call; if the data ends before
// that point it returns 0 instead. With 10 bytes, fail_at_ 6 and a capacity of 4, the calls return
// 4, 2 and then -1.
std::ptrdiff_t MemorySource::read(std::uint8_t* dest, std::size_t capacity) {
    if (pos_ >= fail_at_) return -1;
    const std::size_t n = std::min({capacity, bytes_.size() - pos_, fail_at_ - pos_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, dest);
    pos_ += n;
    // A source that fails part-way delivers full buffers before the failure.
    return static_cast<std::ptrdiff_t>(n);
}

// A write is taken whole or not at all: one that would pass limit_ stores nothing, while one that
// lands exactly on the limit succeeds.
bool MemorySink::write(const std::uint8_t* src, std::size_t n) {
    if (bytes.size() + n > limit_) return false;
    bytes.insert(bytes.end(), src, src + n);
    // The size of each accepted write is kept so that a test can see how the output was split,
    // which the joined bytes no longer show.
    write_sizes.push_back(n);
    return true;
}

// Throws unless the codec reports ok, so callers can use the returned stream without checking a
// status. expand_bytes differs in that it hands the result back for the test to judge.
Bytes compress_bytes(const Bytes& input, std::uint64_t fast_code_limit) {
    auto ws = std::make_unique<CodecWorkspace>();
    ws->fast_code_limit = fast_code_limit;
    MemorySource source(input);
    MemorySink sink;
    const CompressResult r = compress_stream(source, sink, *ws);
    if (r.status != CodecStatus::ok) throw std::runtime_error("compress failed");
    return sink.bytes;
}

// Returns a reference to one flag shared by the whole process, so a caller can set it as well as
// read it. As a local static it is initialised on first use, whatever order other static objects
// are built in.
bool& naming_rows_only() {
    static bool only = false;
    return only;
}

// Builds a complete file in memory: the encoded header followed by the compressed stream. The size
// is narrowed to 32 bits, so the input must be smaller than 4 GiB for the header to hold its true
// length.
Bytes vz_file(const Bytes& input, DosStamp stamp) {
    ContainerHeader h;
    h.orig_size = static_cast<std::uint32_t>(input.size());
    h.file_date = stamp.date;
    h.file_time = stamp.time;
    const auto header = encode_header(h);
    Bytes b(header.begin(), header.end());
    const Bytes stream = compress_bytes(input);
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

// Does not throw when expansion fails: the result carries the outcome, and bytes holds whatever
// the sink had accepted by then, so tests can check damaged streams too.
Expanded expand_bytes(const Bytes& stream, std::uint32_t orig_size, std::uint64_t fast_code_limit) {
    auto ws = std::make_unique<CodecWorkspace>();
    ws->fast_code_limit = fast_code_limit;
    MemorySource source(stream);
    MemorySink sink;
    Expanded e;
    e.result = expand_stream(source, sink, orig_size, *ws);
    locate_in_file(e.result);
    e.bytes = std::move(sink.bytes);
    e.write_sizes = std::move(sink.write_sizes);
    return e;
}

// Makes a folder that other users can write to, for runs under another user id.
std::filesystem::path make_shared_folder(const TempDir& dir) {
    namespace fs = std::filesystem;
    // mkdtemp creates the parent for its owner alone. Execute permission lets other users pass
    // through to the shared folder without being able to list the parent.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    // Set in a separate step because the mode given at creation is cut down by the umask. The
    // result is mode 1777, as on /tmp: anyone may add files, but the sticky bit keeps ordinary
    // users from removing or renaming those of others.
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    return shared;
}

// Packs 13-bit codes, highest bit first, into 16-bit words stored low byte first. Codes 1 and 2
// give the 26 bits 0x2002: the top 16 make the word 0x0008, the last 10 are padded to 0x0080, and
// the bytes are 08 00 80 00. Codes must be below 0x2000, as they are not masked and a larger one
// would alter the code before it.
Bytes pack_codes(const std::vector<unsigned>& codes) {
    Bytes out;
    std::uint32_t acc = 0;
    unsigned bits = 0;
    auto word = [&](unsigned w) {
        out.push_back(static_cast<std::uint8_t>(w));
        out.push_back(static_cast<std::uint8_t>(w >> 8));
    };
    for (unsigned c : codes) {
        // At most 15 bits are pending before a code is added, so 28 are in use at most. Older bits
        // drift off the top of acc or are masked away when a word is taken.
        acc = (acc << 13) | c;
        bits += 13;
        if (bits >= 16) {
            bits -= 16;
            word((acc >> bits) & 0xFFFF);
        }
    }
    // The remaining bits are moved to the top of a last word and padded with zeros. This word is
    // written even when nothing is pending, so an empty list gives two zero bytes and 16 codes
    // give 13 full words and a zero one.
    word((acc << (16 - bits)) & 0xFFFF);
    return out;
}

// Reverses pack_codes. The stream does not say where its codes end, since padding looks like data,
// so the caller gives the count.
std::vector<unsigned> unpack_codes(const Bytes& stream, std::size_t ncodes) {
    std::vector<unsigned> codes;
    std::uint64_t acc = 0;
    unsigned bits = 0;
    std::size_t pos = 0;
    while (codes.size() < ncodes) {
        while (bits < 13) {
            // Bytes past the end read as zero, so asking for more codes than the stream holds
            // yields zero bits instead of reading out of range.
            const unsigned lo = pos < stream.size() ? stream[pos] : 0;
            const unsigned hi = pos + 1 < stream.size() ? stream[pos + 1] : 0;
            pos += 2;
            // The new word goes in below the bits still pending, which keeps the highest-bit-first
            // order. One word is enough for a code, and at most 12 + 16 = 28 bits are pending
            // afterwards.
            acc = (acc << 16) | (hi << 8) | lo;
            bits += 16;
        }
        bits -= 13;
        codes.push_back(static_cast<unsigned>((acc >> bits) & 0x1FFF));
    }
    return codes;
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path.string());
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Replaces any earlier content. A failed open leaves the stream in a failed state, so the one
// check after the write covers both opening and writing.
void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

Bytes to_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The C++ standard fixes the sequence of mt19937, so a seed gives the same bytes with every
// library. The low byte is taken directly because the standard distributions carry no such
// promise.
Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// Builds repetitive, word-based input. The words, their order and the order of the random draws
// all decide the bytes, so changing any of them changes the data for every seed.
Bytes text_like(std::size_t n, std::uint32_t seed) {
    static const char* const words[] = {"the",    "of",     "and",    "compress", "dictionary", "code",
                                        "leaf",   "string", "a",      "to",       "in",         "is",
                                        "update", "stream", "byte",   "word",     "file",       "run",
                                        "\n",     "header", "expand", "trie"};
    std::mt19937 rng(seed);
    Bytes b;
    // The loop can overshoot by at most 10 bytes, when the ten-letter word and its separator are
    // added at n - 1, so the 16 spare bytes avoid a reallocation. The final resize may cut the
    // last word short.
    b.reserve(n + 16);
    while (b.size() < n) {
        const char* w = words[rng() % std::size(words)];
        b.insert(b.end(), w, w + std::strlen(w));
        b.push_back(rng() % 7 == 0 ? ',' : ' ');
    }
    b.resize(n);
    return b;
}

Bytes run_of(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

// Builds input that mixes the kinds of data found in executables. Of the eight equally likely
// draws, one adds a run of zeros, one an address, one a name, and the other five a three-byte
// pattern with a random byte after it.
Bytes program_like(std::size_t n, std::uint32_t seed) {
    static const std::uint8_t ops[][3] = {{0x48, 0x89, 0xE5}, {0x48, 0x8B, 0x45}, {0xE8, 0x00, 0x00},
                                          {0x0F, 0x1F, 0x44}, {0xFF, 0x15, 0x00}, {0x31, 0xC0, 0x90},
                                          {0xC3, 0xCC, 0xCC}, {0x41, 0x57, 0x41}};
    static const char* const names[] = {"main",  "malloc", "free",      "__libc_start_main",
                                        ".text", ".data",  "GLIBC_2.34"};
    std::mt19937 rng(seed);
    Bytes b;
    b.reserve(n + 64);
    while (b.size() < n) {
        switch (rng() % 8) {
            case 0:
                // Adds 0 to 47 zeros; an empty run is harmless, as the loop just draws again.
                b.insert(b.end(), rng() % 48, 0);
                break;
            case 1: {
                // Gives multiples of four from 0x401000 to 0x410FFC, stored low byte first:
                // 0x401004 becomes 04 10 40 00. Neighbouring addresses thus share their upper
                // bytes.
                const auto address = static_cast<std::uint32_t>(0x401000 + (rng() % 0x4000) * 4);
                for (unsigned i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
                break;
            }
            case 2: {
                const char* name = names[rng() % std::size(names)];
                // The extra 1 takes in the terminating zero, as in a string table.
                b.insert(b.end(), name, name + std::strlen(name) + 1);
                break;
            }
            default: {
                const auto& op = ops[rng() % std::size(ops)];
                b.insert(b.end(), op, op + 3);
                b.push_back(static_cast<std::uint8_t>(rng()));
            }
        }
    }
    b.resize(n);
    return b;
}

// The length, the seed and the four bytes together form one exact input, so none of them can be
// changed alone. The tail starts at offset 14810 and uses another seed; its size leaves everything
// before it unchanged.
Bytes code256_shares_its_byte(std::size_t tail_size) {
    Bytes input = random_bytes(14806, 488);
    input.insert(input.end(), {0x74, 0xC5, 0x00, 0x00});
    const Bytes tail = random_bytes(tail_size, 489);
    input.insert(input.end(), tail.begin(), tail.end());
    return input;
}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so it needs a modifiable string, which then
    // holds the real path.
    std::string templ = (std::filesystem::temp_directory_path() / "vornaki-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away the owner's access to the folder, which would stop the removal,
    // so it is given back first. Errors go to ec and are dropped, because a destructor must not
    // throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path_, ec);
}

namespace {

// Reads both descriptors together until each has ended. Reading one to its end first could hang:
// the program may be blocked writing to the other, full pipe. Standard output is returned and
// standard error appended to err.
std::string drain_pipes(int out_fd, int err_fd, std::string& err) {
    std::string out;
    // poll skips negative descriptors, so an end that was never opened, or has finished and been
    // set to -1, needs no other handling.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    char buf[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts as readiness because a pipe whose writers are gone may report it
            // without POLLIN, and the end of file still has to be read.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            // Zero is the end of a pipe. A terminal's master side instead fails with EIO on Linux
            // once the program's side is closed, so an error ends the descriptor in the same way.
            if (n <= 0) {
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
        }
    }
    return out;
}

}  // namespace

namespace {

// The program's argument list; the strings must outlive it.
std::vector<char*> program_argv(std::vector<std::string>& argv_s) {
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    // The exec and spawn calls find the end of the list by this null pointer.
    argv.push_back(nullptr);
    return argv;
}

// Where the program's descriptors 0 to 2 lead. Where standard output is closed or goes to a file,
// nothing is connected to the output pipe and the captured output is empty.
enum class StandardFiles {
    piped,
    output_unread,
    all_closed,
    merged,
    output_appended,
    output_socket,
    error_on_terminal,
    output_on_terminal,
    output_closed,
};

// How one run of the program is set up; the defaults are a plain run with
// standard output and error piped back.
struct Spawn {
    StandardFiles files = StandardFiles::piped;
    int sig = 0;       // sent after delay_ms, when not 0
    int delay_ms = 0;  // before the signal, or before reading the output
    // Applied when its resource is not negative.
    ResourceLimit limit{};
    UnnamedFiles unnamed = UnnamedFiles::as_they_are;
    Naming naming = Naming::works;
    bool interrupt_at_close = false;
    std::string output_path{};                  // for output_appended
    std::string binary{};                       // the program to run, when not vornaki
    // Not owned; a thread reads it during the run, so it must stay alive until the run returns.
    const Bytes* input = nullptr;               // fed to standard input through a pipe
    std::filesystem::path signal_at_work_on{};  // see run_program_signalled_at_work
    int ignored = 0;                            // a signal the program starts ignoring
};

// Whether the program has not yet ended; it stays to be waited for.
bool still_running(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT leaves an ended child unreaped, so its status is still there for the later waitpid.
    // With WNOHANG a child that still runs also gives 0, and si_pid staying 0 tells the two apart.
    return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Compares the link targets under /proc/<pid>/fd with `file`, which must therefore be a canonical
// path. A process or descriptor that vanishes during the scan is an error kept in an error code
// and counts as no match.
bool holds_open(pid_t pid, const std::filesystem::path& file) {
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        if (std::filesystem::read_symlink(fd.path(), link_ec) == file) return true;
    }
    return false;
}

// Sends `sig` once the program holds `file` open, which it does after it
// has set up its signals, and then until it ends; the count of signals after
// which it was still running.
int signal_at_work(pid_t pid, int sig, const std::filesystem::path& file) {
    std::error_code ec;
    // The /proc links show resolved paths, so a path through a symbolic link would otherwise never
    // match.
    std::filesystem::path canonical = std::filesystem::canonical(file, ec);
    if (ec) canonical = file;
    while (still_running(pid) && !holds_open(pid, canonical)) ::usleep(200);
    int sent = 0;
    // The child is not reaped until this function's thread has been joined, so its pid cannot pass
    // to another process while signals are being sent.
    while (still_running(pid)) {
        ::kill(pid, sig);
        // A signal is counted only if the program is still there just after it, so one that ends
        // it at once is left out.
        if (!still_running(pid)) break;
        ++sent;
        ::usleep(5000);
    }
    return sent;
}

// The program's environment: TZ and PATH fixed, the sanitizers' settings
// passed on.
std::vector<std::string> program_environment(UnnamedFiles unnamed, Naming naming, bool interrupt_at_close) {
    std::vector<std::string> env = {"TZ=UTC", "PATH=/usr/bin:/bin"};
    // Kept apart from the other settings because an option may be added below. A string that still
    // ends in '=' has no options yet and is left out of the environment.
    std::string asan_options = "ASAN_OPTIONS=";
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0)
            asan_options = *e;
        else if (std::strncmp(*e, "ASAN_", 5) == 0 || std::strncmp(*e, "UBSAN_", 6) == 0)
            env.emplace_back(*e);
    }
    std::string preload;
    // Several shims can be active in one run; LD_PRELOAD takes them as a list separated by colons.
    const auto preload_if = [&preload](bool wanted, const char* shim) {
        if (!wanted) return;
        if (!preload.empty()) preload += ':';
        preload += shim;
    };
    preload_if(unnamed == UnnamedFiles::refused, VORNAKI_REFUSE_UNNAMED);
    preload_if(naming == Naming::fails, VORNAKI_FAIL_NAMING);
    preload_if(naming == Naming::taken_meanwhile, VORNAKI_TAKE_NAME_FIRST);
    preload_if(interrupt_at_close, VORNAKI_INTERRUPT_AT_CLOSE);
    if (!preload.empty()) {
        env.push_back("LD_PRELOAD=" + preload);
        // A sanitized program wants its runtime loaded first.
        if (asan_options.back() != '=') asan_options += ':';
        // Joins any options already set: detect_leaks=0 becomes
        // detect_leaks=0:verify_asan_link_order=0.
        asan_options += "verify_asan_link_order=0";
    }
    if (asan_options.back() != '=') env.push_back(asan_options);
    return env;
}

// Runs the program once and returns its output and status. The order matters: descriptor actions
// are recorded first, the limit and the ignored signal are changed just around the spawn and put
// back, then input, signals and output are handled side by side, and the child is reaped last.
// Throws when the setup or spawn fails, and NoTerminal when no terminal can be had.
ProgramRun spawn_program(const std::vector<std::string>& args, const std::filesystem::path& dir,
                         const Spawn& how = {}) {
    const StandardFiles files = how.files;
    const ResourceLimit& limit = how.limit;
    int out_pipe[2], err_pipe[2];
    if (files == StandardFiles::output_socket) {
        // out_pipe[1] is the program's end, left non-blocking.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, out_pipe) != 0 ||
            ::fcntl(out_pipe[1], F_SETFL, ::fcntl(out_pipe[1], F_GETFL) | O_NONBLOCK) != 0)
            throw std::runtime_error("socketpair failed");
    } else if (::pipe(out_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    // The read end is closed before the program starts, so its first write to standard output
    // already meets a broken pipe. The -1 makes the later steps skip this descriptor.
    if (files == StandardFiles::output_unread) {
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    int in_pipe[2] = {-1, -1};
    if (how.input != nullptr && ::pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    // The actions are carried out in the child in the order they are added, so each descriptor
    // must be duplicated before its original is closed.
    posix_spawn_file_actions_init(&actions);
    if (how.input != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_addclose(&actions, in_pipe[0]);
        // If the program kept its own copy of the write end, it would never see the end of its
        // input.
        posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
    } else if (files != StandardFiles::all_closed) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (files == StandardFiles::all_closed) {
        for (int fd : {0, 1, 2}) posix_spawn_file_actions_addclose(&actions, fd);
    } else if (files == StandardFiles::output_closed) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else if (files == StandardFiles::output_appended) {
        // Opened without O_CREAT, so the file must already exist.
        posix_spawn_file_actions_addopen(&actions, 1, how.output_path.c_str(), O_WRONLY | O_APPEND, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    }
    std::string terminal_name;
    // A terminal's side takes the place of the read end of the pipe for
    // descriptor `fd` (1 or 2).
    auto on_terminal = [&](int fd) {
        // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            for (int p : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(p);
            throw NoTerminal();
        }
        terminal_name = ::ptsname(master);
        int& read_end = fd == 1 ? out_pipe[0] : err_pipe[0];
        ::close(read_end);
        // With the master in the read end's place, drain_pipes and the closing code below handle a
        // terminal just like a pipe.
        read_end = master;
        posix_spawn_file_actions_addopen(&actions, fd, terminal_name.c_str(), O_RDWR | O_NOCTTY, 0);
    };
    if (files == StandardFiles::output_on_terminal) {
        on_terminal(1);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    } else if (files == StandardFiles::error_on_terminal) {
        on_terminal(2);
    } else if (files == StandardFiles::merged) {
        // Both streams share one pipe, so run.out shows them in the order they were written and
        // run.err stays empty.
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
    } else if (files != StandardFiles::all_closed && files != StandardFiles::output_on_terminal) {
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    }
    // Leaves the program no copies of the pipe ends beyond descriptors 0 to 2. A spare read end,
    // for one, would keep its writes from failing once the reader is gone.
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
        if (fd >= 0) posix_spawn_file_actions_addclose(&actions, fd);
    const std::string cwd = std::filesystem::absolute(dir).string();
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    // An address-space limit would keep this process from starting anything,
    // so prlimit sets it in the program's process instead.
    const bool limit_in_child = limit.resource == RLIMIT_AS;
    const std::string binary = how.binary.empty() ? VORNAKI_BINARY : how.binary;
    std::vector<std::string> argv_s = {binary};
    // prlimit replaces itself with the program, so the pid, the signals and the exit status are
    // still the program's own.
    if (limit_in_child) argv_s = {PRLIMIT, "--as=" + std::to_string(limit.soft), binary};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv = program_argv(argv_s);
    std::vector<std::string> env_s = program_environment(how.unnamed, how.naming, how.interrupt_at_close);
    std::vector<char*> envp;
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);

    // The program starts with every signal's default action, as from a
    // shell, whatever this process ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    // A signal it is to start ignoring is ignored here for the moment of the
    // spawn, which passes SIG_IGN on, and left out of those reset.
    struct sigaction was_ignored {};
    if (how.ignored != 0) {
        sigdelset(&all, how.ignored);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(how.ignored, &ignore, &was_ignored);
    }
    posix_spawnattr_setsigdefault(&attr, &all);
    // Without this flag the set of signals above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    // The program inherits the limit, which is lifted again here before this
    // process writes or computes anything.
    rlimit old_limit{};
    if (limit.resource >= 0 && !limit_in_child) {
        ::getrlimit(limit.resource, &old_limit);
        // Only the soft limit is lowered. Keeping the hard one lets this process raise the soft
        // limit again without privileges.
        const rlimit soft{static_cast<rlim_t>(limit.soft), old_limit.rlim_max};
        ::setrlimit(limit.resource, &soft);
    }
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv_s.front().c_str(), &actions, &attr, argv.data(), envp.data());
    if (limit.resource >= 0 && !limit_in_child) ::setrlimit(limit.resource, &old_limit);
    if (how.ignored != 0) ::sigaction(how.ignored, &was_ignored, nullptr);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // Checked only after the limit, the signal action and the write ends have been dealt with, so
    // a failed spawn leaves this process's settings as they were.
    if (rc != 0) throw std::runtime_error("spawn failed");
    std::thread feeder;
    if (how.input != nullptr) {
        ::close(in_pipe[0]);
        // A thread writes the input because it may exceed what a pipe holds: the program could
        // stop reading until its output is drained, and that happens further down on this thread.
        // Closing the descriptor gives the program its end of file.
        feeder = std::thread([fd = in_pipe[1], &bytes = *how.input] {
            (void)write_fully(fd, bytes.data(), bytes.size());
            ::close(fd);
        });
    }
    ProgramRun run;
    // Beside the draining, which the program may wait on.
    std::thread signaller;
    if (!how.signal_at_work_on.empty()) {
        // Sets only signals_sent while this thread fills the other members of run. It refers to
        // run and how, so it must be joined before this function returns.
        signaller = std::thread(
            [&run, pid, &how] { run.signals_sent = signal_at_work(pid, how.sig, how.signal_at_work_on); });
    } else {
        // The wait also holds back the reading below, which is how a program writing to the
        // non-blocking socket comes to find it full.
        if (how.delay_ms != 0) ::usleep(static_cast<useconds_t>(how.delay_ms) * 1000);
        if (how.sig != 0) ::kill(pid, how.sig);
    }
    run.out = drain_pipes(out_pipe[0], err_pipe[0], run.err);
    if (out_pipe[0] >= 0) ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (feeder.joinable()) feeder.join();
    // Must come before waitpid: the signaller relies on the ended child still being unreaped.
    if (signaller.joinable()) signaller.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An ending by signal is shown as in a shell: SIGINT, signal 2, gives 130.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    return spawn_program(args, dir);
}

// GoogleTest finds this overload by the argument's type and uses it to print the value in test
// names and messages.
void PrintTo(UnnamedFiles unnamed, std::ostream* os) {
    *os << (unnamed == UnnamedFiles::refused ? "unnamed files refused" : "unnamed files as they are");
}

// The signal is sent after a fixed time, so the program may be at any stage, or already finished.
// run_program_signalled_at_work waits for a sign of progress instead.
ProgramRun run_program_interrupted(const std::vector<std::string>& args, const std::filesystem::path& dir,
                                   int sig, int delay_ms, UnnamedFiles unnamed) {
    return spawn_program(args, dir, {.sig = sig, .delay_ms = delay_ms, .unnamed = unnamed});
}

ProgramRun run_program_signalled_at_work(const std::vector<std::string>& args,
                                         const std::filesystem::path& dir, int sig, int ignored,
                                         const std::filesystem::path& input) {
    return spawn_program(args, dir, {.sig = sig, .signal_at_work_on = input, .ignored = ignored});
}

// Standard output stays piped. The text in run.err has passed through a terminal, which by default
// turns each newline into a carriage return and newline.
ProgramRun run_program_on_terminal(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    return spawn_program(args, dir, {.files = StandardFiles::error_on_terminal});
}

ProgramRun run_program_unread(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    return spawn_program(args, dir, {.files = StandardFiles::output_unread});
}

ProgramRun run_program_merged(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    return spawn_program(args, dir, {.files = StandardFiles::merged});
}

ProgramRun run_program_appending_to(const std::vector<std::string>& args, const std::filesystem::path& dir,
                                    const std::filesystem::path& file) {
    // The path is made absolute because the program opens it after the spawn setup, apart from its
    // own working directory.
    return spawn_program(
        args, dir,
        {.files = StandardFiles::output_appended, .output_path = std::filesystem::absolute(file).string()});
}

ProgramRun run_program_on_slow_socket(const std::vector<std::string>& args,
                                      const std::filesystem::path& dir) {
    // For 300 ms nothing reads the socket, so a program with enough output fills it and its
    // non-blocking writes fail with EAGAIN until reading starts.
    return spawn_program(args, dir, {.files = StandardFiles::output_socket, .delay_ms = 300});
}

// With 0, 1 and 2 all free, the first files the program opens take those numbers.
ProgramRun run_program_without_standard_files(const std::vector<std::string>& args,
                                              const std::filesystem::path& dir) {
    return spawn_program(args, dir, {.files = StandardFiles::all_closed});
}

ProgramRun run_program_interrupted_at_close(const std::vector<std::string>& args,
                                            const std::filesystem::path& dir, UnnamedFiles unnamed) {
    return spawn_program(args, dir, {.unnamed = unnamed, .interrupt_at_close = true});
}

ProgramRun run_program_limited(const std::vector<std::string>& args, const std::filesystem::path& dir,
                               const ResourceLimit& limit, UnnamedFiles unnamed, Naming naming) {
    return spawn_program(args, dir, {.limit = limit, .unnamed = unnamed, .naming = naming});
}

namespace {

// Runs a binary under another user and group id, which needs root. Its output is discarded and the
// status alone returned: 126 means the setup in the child failed, 127 that the binary could not be
// started.
int run_binary_as(const std::string& binary, unsigned id, const std::vector<std::string>& args,
                  const std::filesystem::path& dir) {
    std::vector<std::string> argv_s = {binary};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv = program_argv(argv_s);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        // The group must change before the user: once the user id is given up, the process may no
        // longer change its group.
        if (null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 || ::chdir(dir.c_str()) != 0 ||
            ::setgid(id) != 0 || ::setuid(id) != 0)
            ::_exit(126);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int run_program_as(unsigned id, const std::vector<std::string>& args, const std::filesystem::path& dir) {
    return run_binary_as(VORNAKI_BINARY, id, args, dir);
}

int run_vz_as(unsigned id, const std::vector<std::string>& args, const std::filesystem::path& dir) {
    return run_binary_as(std::string(VORNAKI_VZ_DIR) + "/vz", id, args, dir);
}

// MNT_DETACH removes the mount from the tree even while something still uses it, so the folder
// below can be cleaned up. A failure is ignored.
Unmount::~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }

// Directory order is unspecified, so the names are sorted to make comparisons stable. Subfolders
// are listed by name but not entered.
std::vector<std::string> sorted_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A file shorter than the header gives an empty stream, as an iterator past its end would be
// invalid.
Bytes stream_part(const Bytes& file) {
    return file.size() < HEADER_SIZE ? Bytes{} : Bytes(file.begin() + HEADER_SIZE, file.end());
}

std::filesystem::path vectors_dir() { return VORNAKI_VECTORS; }

ProgramRun run_program_with_output_closed(const std::vector<std::string>& args,
                                          const std::filesystem::path& dir) {
    return spawn_program(args, dir, {.files = StandardFiles::output_closed});
}

// Translates the public VzSpawn into a Spawn. An output kind not matched below keeps the default,
// a pipe that is read back.
ProgramRun run_vz(const std::vector<std::string>& args, const std::filesystem::path& dir,
                  const VzSpawn& how) {
    Spawn spawn;
    spawn.binary = std::string(VORNAKI_VZ_DIR) + "/" + how.name;
    spawn.input = how.input;
    if (how.output == VzSpawn::Output::unread) spawn.files = StandardFiles::output_unread;
    if (how.output == VzSpawn::Output::terminal) spawn.files = StandardFiles::output_on_terminal;
    if (how.output == VzSpawn::Output::closed) spawn.files = StandardFiles::output_closed;
    if (how.output == VzSpawn::Output::full) {
        spawn.files = StandardFiles::output_appended;
        // Every write to this device fails with ENOSPC, which plays a full disk.
        spawn.output_path = "/dev/full";
    }
    spawn.sig = how.sig;
    spawn.delay_ms = how.delay_ms;
    spawn.signal_at_work_on = how.signal_at_work_on;
    spawn.ignored = how.ignored;
    spawn.naming = how.naming;
    return spawn_program(args, dir, spawn);
}

// Runs a program with the hook shim preloaded and returns its standard error and status. Standard
// output goes to a file or /dev/null and is not captured. Failures in the child's setup show as
// status 126, a failed start as 127.
HookedRun run_hooked(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& dir, const Hook& hook) {
    const std::string binary =
        program == "vornaki" ? VORNAKI_BINARY : std::string(VORNAKI_VZ_DIR) + "/" + program;
    std::vector<std::string> env = {"TZ=UTC", "PATH=/usr/bin:/bin", "TMPDIR=/nonexistent",
                                    std::string("LD_PRELOAD=") + VORNAKI_HOOKS,
                                    "ASAN_OPTIONS=verify_asan_link_order=0"};
    // Carries the variables that tell the shim which calls to watch and what to do.
    for (const auto& [key, value] : hook.env) env.push_back(key + "=" + value);
    std::vector<std::string> argv_s = {binary};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int err_pipe[2];
    if (::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string out = hook.stdout_file.empty() ? "/dev/null" : hook.stdout_file;
        const int in = ::open(hook.stdin_file.empty() ? "/dev/null" : hook.stdin_file.c_str(), O_RDONLY);
        // Opened without O_CREAT, so a named output file must exist. Relative names are resolved
        // before the chdir below, against the test's own directory.
        const int o = ::open(out.c_str(), O_RDWR);
        if (in < 0 || o < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(err_pipe[1], 2) < 0 ||
            ::chdir(dir.c_str()) != 0)
            ::_exit(126);
        if (hook.open_files != 0) {
            // Hard and soft limits are both lowered, so the program cannot raise them again. Set
            // after the files above are open; their descriptors stay open in the program and take
            // up numbers under the limit.
            const rlimit limit{hook.open_files, hook.open_files};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
        }
        ::execve(binary.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(err_pipe[1]);
    HookedRun run;
    char buf[4096];
    // Ends when the last copy of the write end is closed, which is why this process closes its own
    // first.
    for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;)
        run.err.append(buf, static_cast<std::size_t>(n));
    ::close(err_pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace vornaki::test
