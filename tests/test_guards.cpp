// What a run must never do to files it was not asked to write: take a file
// that a shell glob put in the switches for a switch or an output, replace a
// file of the other kind, read an input without end, leave a copy under a
// name of its own, or open a private input's contents to others.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "files/file_io.hpp"
#include "files/output_file.hpp"
#include "front/command_line.hpp"
#include "preload.hpp"
#include "support.hpp"

namespace vornaki::test {
namespace {

namespace fs = std::filesystem;

const std::string USAGE =
    "FORMAT: vornaki [input file] [output file] [/c][/d][/n]\r\n"
    "        /c - Compression /d - Decompression /n - No logo";

Bytes packed_file(const Bytes& input) {
    if (naming_rows_only()) return {};
    Bytes b = {0xA8, 0x51, 0x58, 0xA8, 0, 0, 0, 0, 0x21, 0, 0, 0};
    for (unsigned i = 0; i < 4; ++i) b[4 + i] = static_cast<std::uint8_t>(input.size() >> (8 * i));
    const Bytes stream = compress_bytes(input);
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

TEST(Guards, SwitchesAloneAreTold) {
    for (const char* arg : {"/c", "/C/n", "/d /n", "/D\t/N", "/n", "/c/d/c"})
        EXPECT_TRUE(holds_switches_alone(arg)) << arg;
    for (const char* arg : {"", " ", "/", "/x", "c", "x/cy", "/c/", "/cn", "docs/config", "/dev/null"})
        EXPECT_FALSE(holds_switches_alone(arg)) << arg;
}

struct GuardCase {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> files;  // made before the run
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::vector<std::string> changed;  // the files that may change
};

const Bytes TEXT = to_bytes("some notes, typed in by hand\n");
const Bytes OTHER_TEXT = to_bytes("a report that must not be lost\n");

// The report of compressing TEXT from "in" without the banner.
const std::string COMPRESSED_TEXT = "Compressing: in\r\nOrig. size: 29\r\nComp. size: 48\r\nRatio: 165.51%";

// The rows, made when the first of them runs (and for their names without
// the codec): some hold compressed files.
std::vector<GuardCase> make_guard_cases() {
    return {
        // A glob over three files and more: refused before anything is opened.
        {"glob_of_three",
         {{"f1.txt", TEXT}, {"f2.txt", OTHER_TEXT}, {"f3.txt", TEXT}},
         {"f1.txt", "f2.txt", "f3.txt", "/c"},
         2,
         USAGE,
         "vornaki: f3.txt: more than two file names\n",
         {}},
        {"glob_with_a_switch_in_a_name",
         {{"docs/alpha", TEXT}, {"docs/beta", OTHER_TEXT}, {"docs/config", to_bytes("/C")}},
         {"docs/alpha", "docs/beta", "docs/config"},
         2,
         USAGE,
         "vornaki: docs/config: more than two file names\n",
         {}},
        {"a_switch_in_a_directory_name",
         {{"data/notes.txt", TEXT}, {"data/report.txt", OTHER_TEXT}, {"data/diff.txt", TEXT}},
         {"data/notes.txt", "data/report.txt", "data/diff.txt"},
         2,
         USAGE,
         "vornaki: data/diff.txt: more than two file names\n",
         {}},
        {"a_directory_as_third_name",
         {{"a", TEXT}, {"b", OTHER_TEXT}, {"d/x", TEXT}},
         {"a", "b", "d", "/c"},
         2,
         USAGE,
         "vornaki: d: more than two file names\n",
         {}},
        // Switches apart, quoted together, or inside a word that names no file.
        {"switches_apart", {{"in", TEXT}}, {"in", "out", "/c", "/n"}, 0, COMPRESSED_TEXT, "", {"out"}},
        {"switches_quoted_together", {{"in", TEXT}}, {"in", "out", "/c /n"}, 0, COMPRESSED_TEXT, "", {"out"}},
        {"switch_inside_a_word", {{"in", TEXT}}, {"in", "out", "x/cy/n"}, 0, COMPRESSED_TEXT, "", {"out"}},
        // Two files only: the output is of the other kind, and stays.
        {"glob_of_two",
         {{"a.txt", TEXT}, {"b.txt", OTHER_TEXT}},
         {"a.txt", "b.txt", "/c"},
         1,
         "error",
         "vornaki: b.txt: holds data of another kind; not overwritten\n",
         {}},
        {"names_the_wrong_way_round",
         {{"report.vz", packed_file(TEXT)}, {"report.txt", OTHER_TEXT}},
         {"report.vz", "report.txt", "/c/n"},
         1,
         "error",
         "vornaki: report.txt: holds data of another kind; not overwritten\n",
         {}},
        {"expanding_over_a_compressed_file",
         {{"a.vz", packed_file(TEXT)}, {"b.vz", packed_file(OTHER_TEXT)}},
         {"a.vz", "b.vz", "/d/n"},
         1,
         "error",
         "vornaki: b.vz: holds data of another kind; not overwritten\n",
         {}},
        {"expanding_over_a_compressed_file_through_a_link",
         {{"a.vz", packed_file(TEXT)}, {"b.vz", packed_file(OTHER_TEXT)}},
         {"a.vz", "link", "/d/n"},
         1,
         "error",
         "vornaki: link: holds data of another kind; not overwritten\n",
         {}},
        // What the same mode wrote before is replaced, as is an empty file.
        {"compressing_over_an_older_compressed_file",
         {{"a.txt", TEXT}, {"a.vz", packed_file(OTHER_TEXT)}},
         {"a.txt", "a.vz", "/c/n"},
         0,
         "Compressing: a.txt\r\nOrig. size: 29\r\nComp. size: 48\r\nRatio: 165.51%",
         "",
         {"a.vz"}},
        {"expanding_over_an_older_expansion",
         {{"a.vz", packed_file(TEXT)}, {"a.txt", OTHER_TEXT}},
         {"a.vz", "a.txt", "/d/n"},
         0,
         "Expanding: a.vz --> a.txt\r\nComp. size: 48\r\nExp. Size: 29",
         "",
         {"a.txt"}},
        {"compressing_over_an_empty_file",
         {{"a.txt", TEXT}, {"a.vz", {}}},
         {"a.txt", "a.vz", "/c/n"},
         0,
         "Compressing: a.txt\r\nOrig. size: 29\r\nComp. size: 48\r\nRatio: 165.51%",
         "",
         {"a.vz"}},
    };
}

const std::vector<GuardCase>& guard_cases() {
    static const std::vector<GuardCase> cases = make_guard_cases();
    return cases;
}

const std::vector<std::string>& guard_case_names() {
    static const std::vector<std::string> names = row_names(make_guard_cases);
    return names;
}

class GuardTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(GuardTest, LeavesWhatItMustNotTouch) {
    const GuardCase& c = guard_cases()[GetParam()];
    TempDir dir;
    for (const auto& [name, bytes] : c.files) {
        fs::create_directories((dir / name).parent_path());
        write_file(dir / name, bytes);
    }
    if (std::string(c.name).ends_with("through_a_link")) fs::create_symlink("b.vz", dir / "link");
    const ProgramRun r = run_program(c.args, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    for (const auto& [name, bytes] : c.files) {
        if (std::find(c.changed.begin(), c.changed.end(), name) == c.changed.end()) {
            EXPECT_EQ(read_file(dir / name), bytes) << name;
        }
    }
    for (const std::string& name : c.changed) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Guards, GuardTest, ::testing::Range<std::size_t>(0, guard_case_names().size()),
                         [](const auto& case_info) { return guard_case_names()[case_info.param]; });

// A file whose size the system does not know (0 by stat) or that grows
// while it is read is read no further than its size and one byte, and fails
// at once.
TEST(Guards, AnInputThatNeverEndsIsNotReadToItsEnd) {
    TempDir dir;
    const ProgramRun r = run_program({"/proc/self/pagemap", "out", "/c/n"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vornaki: /proc/self/pagemap: changed while it was being read\n");
    EXPECT_EQ(sorted_names(dir.path()), std::vector<std::string>{});

    // A compressed file that another process appends to after the program
    // has looked at its size, before it reads a byte.
    write_file(dir / "in.vz", packed_file(text_like(200000, 3)));
    const HookedRun e = run_hooked(
        "vornaki", {"in.vz", "out", "/d/n"}, dir.path(),
        {{{"VORNAKI_HOOK_CALL", "read"}, {"VORNAKI_HOOK_RUN", "head -c 300000 /dev/zero >> in.vz"}}});
    EXPECT_EQ(e.status, 1);
    EXPECT_TRUE(e.err.ends_with("vornaki: in.vz: changed while it was being read\n")) << e.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// Between the moment a new output is complete and the moment it is
// committed, the only name it has is its own: a run killed there leaves the
// whole file, not a hidden copy.
TEST(Guards, ANewOutputTakesItsOwnNameWithoutAHiddenOne) {
    TempDir dir;
    const std::string name = (dir / "out").string();
    struct stat input {};
    ASSERT_EQ(::stat(dir.path().c_str(), &input), 0);
    input.st_mode = S_IFREG | 0640;
    OutputFile output(name, {});
    ASSERT_EQ(output.create(input), OutputOpened::ok);
    ASSERT_TRUE(write_fully(output.fd(), TEXT.data(), TEXT.size()));
    EXPECT_EQ(sorted_names(dir.path()), std::vector<std::string>{});
    ASSERT_TRUE(output.close());
    EXPECT_EQ(sorted_names(dir.path()), std::vector<std::string>{"out"});
    EXPECT_EQ(read_file(name), TEXT);
    ASSERT_TRUE(output.commit());
    EXPECT_EQ(sorted_names(dir.path()), std::vector<std::string>{"out"});

    // A file that takes the name meanwhile was never checked, and is not
    // replaced, whether or not the output may replace a file.
    const std::string other = (dir / "other").string();
    for (const bool replace : {false, true}) {
        OutputFile careful(other, {.replace = replace});
        ASSERT_EQ(careful.create(input), OutputOpened::ok);
        write_file(other, OTHER_TEXT);
        EXPECT_FALSE(careful.close() && careful.commit());
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(read_file(other), OTHER_TEXT);
        EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"other", "out"}));
        fs::remove(other);
    }
}

// A file another process makes under a new output's name while the run
// works was never checked, and is not replaced, whether the output was
// written without a name or under a hidden one: the run fails, says why, and
// leaves nothing of its own.
TEST(Guards, ANameTakenDuringTheRunIsNotReplaced) {
    SKIP_UNLESS_PRELOADS_LOAD();
    for (const UnnamedFiles unnamed : both_stagings) {
        SCOPED_TRACE(::testing::PrintToString(unnamed));
        TempDir dir;
        write_file(dir / "in", TEXT);
        const ProgramRun r =
            run_program_limited({"in", "out", "/c/n"}, dir.path(), {}, unnamed, Naming::taken_meanwhile);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vornaki: out: cannot take its new contents: File exists\n");
        EXPECT_EQ(read_file(dir / "out"), to_bytes("made by another process\n"));
        EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"in", "out"}));
    }
}

// Sets or clears the append-only flag of `dir`; false where the file system
// has none.
bool set_append_only(const fs::path& dir, bool on) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// Makes a directory append-only for the length of a scope.
struct AppendOnly {
    explicit AppendOnly(fs::path dir) : at(std::move(dir)), set(set_append_only(at, true)) {}
    ~AppendOnly() {
        if (set) set_append_only(at, false);
    }
    fs::path at;
    bool set;
};

// An append-only directory takes new names but lets none go: a new output is
// linked under its own name at the end, an existing one written in place,
// and nothing is left under a name of the run's own. A failed run over an
// existing output says that it left it incomplete.
TEST(Guards, AnAppendOnlyDirectoryKeepsNoHiddenFiles) {
    TempDir dir;
    const fs::path box = dir / "box";
    fs::create_directory(box);
    write_file(dir / "in", TEXT);
    write_file(box / "old.vz", packed_file(OTHER_TEXT));
    const AppendOnly append_only(box);
    if (!append_only.set) GTEST_SKIP() << "no append-only directories here";

    for (const UnnamedFiles unnamed : both_stagings) {
        SCOPED_TRACE(::testing::PrintToString(unnamed));
        const std::string name = unnamed == UnnamedFiles::refused ? "new2.vz" : "new.vz";
        const ProgramRun made = run_program_limited({"in", "box/" + name, "/c/n"}, dir.path(), {}, unnamed);
        EXPECT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(stream_part(read_file(box / name)), compress_bytes(TEXT));
        const ProgramRun replaced =
            run_program_limited({"in", "box/old.vz", "/c/n"}, dir.path(), {}, unnamed);
        EXPECT_EQ(replaced.status, 0) << replaced.err;
        EXPECT_EQ(stream_part(read_file(box / "old.vz")), compress_bytes(TEXT));
    }
    const ProgramRun failed = run_program({"/proc/self/mem", "box/old.vz", "/c/n"}, dir.path());
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(
        failed.err,
        "vornaki: /proc/self/mem: read failed: Input/output error\nvornaki: box/old.vz: left incomplete\n");
    EXPECT_EQ(sorted_names(box), (std::vector<std::string>{"new.vz", "new2.vz", "old.vz"}));
}

// A run that writes in place and is stopped by a signal says what it left.
TEST(Guards, AnInterruptedWriteInPlaceSaysWhatItLeft) {
    TempDir dir;
    const fs::path box = dir / "box";
    fs::create_directory(box);
    write_file(dir / "big", {});
    fs::resize_file(dir / "big", std::uintmax_t{3} << 30);
    write_file(box / "big.vz", packed_file(OTHER_TEXT));
    const AppendOnly append_only(box);
    if (!append_only.set) GTEST_SKIP() << "no append-only directories here";
    const ProgramRun r = run_program_interrupted({"big", "box/big.vz", "/c/n"}, dir.path(), SIGTERM, 300);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(r.err, "vornaki: box/big.vz: left incomplete\n");
}

// A running program can be replaced by its new version, as by a rename: the
// running copy keeps the old file.
TEST(Guards, ARunningProgramIsReplaced) {
    TempDir dir;
    fs::copy_file("/bin/sleep", dir / "mysleep");
    const Bytes program = read_file(dir / "mysleep");
    const Bytes next = text_like(50000, 5);
    write_file(dir / "mysleep.vz", packed_file(next));
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl((dir / "mysleep").c_str(), "mysleep", "10", nullptr);
        ::_exit(127);
    }
    // Until it runs, the file is not busy.
    for (int i = 0; i < 200; ++i) {
        const int fd = ::open((dir / "mysleep").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 && errno == ETXTBSY) break;
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const ProgramRun r = run_program({"mysleep.vz", "mysleep", "/d/n"}, dir.path());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "mysleep"), next);
}

// Where the output exists, is someone else's and may be written but not
// replaced (a shared sticky folder), it cannot be given a private input's
// permission bits: the run refuses before writing rather than leave the
// input's contents readable to others.
TEST(Guards, APrivateInputIsNotWrittenWhereOthersCanRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run the program as another user";
    constexpr unsigned OTHER = 65534;
    TempDir dir;
    const fs::path shared = make_shared_folder(dir);
    write_file(shared / "notes", TEXT);
    ASSERT_EQ(::chown((shared / "notes").c_str(), OTHER, OTHER), 0);
    fs::permissions(shared / "notes", fs::perms::owner_read | fs::perms::owner_write);
    const Bytes older = packed_file(OTHER_TEXT);
    write_file(shared / "notes.vz", older);
    fs::permissions(shared / "notes.vz", fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::group_write |
                                             fs::perms::others_read | fs::perms::others_write);
    const int status = run_program_as(OTHER, {"notes", "notes.vz", "/c/n"}, shared);
    if (status == 126) GTEST_SKIP() << "the other user cannot reach " << shared;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file(shared / "notes.vz"), older);

    // An input that others may read anyway is written there.
    fs::permissions(shared / "notes",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    EXPECT_EQ(run_program_as(OTHER, {"notes", "notes.vz", "/c/n"}, shared), 0);
    EXPECT_EQ(stream_part(read_file(shared / "notes.vz")), compress_bytes(TEXT));
}

// A stored date that names no moment sets no time, and says so; the bytes
// are restored all the same.
TEST(Guards, AnImpossibleStoredDateSetsNoTime) {
    for (const std::uint16_t date : {std::uint16_t{0}, std::uint16_t{(20 << 9) | (15 << 5) | 31}}) {
        SCOPED_TRACE(date);
        TempDir dir;
        Bytes file = packed_file(TEXT);
        file[8] = static_cast<std::uint8_t>(date);
        file[9] = static_cast<std::uint8_t>(date >> 8);
        write_file(dir / "in.vz", file);
        const auto before = fs::file_time_type::clock::now() - std::chrono::seconds(5);
        const ProgramRun r = run_program({"in.vz", "out", "/d/n"}, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "vornaki: out: stored date is impossible; time not set\n");
        EXPECT_EQ(read_file(dir / "out"), TEXT);
        EXPECT_GT(fs::last_write_time(dir / "out"), before);
    }
}

// A reader that stops early (`| head`) ends the run quietly, as it ends
// gzip: the status of a process that SIGPIPE ended, and no complaint.
TEST(Guards, ABrokenPipeEndsTheRunQuietly) {
    TempDir dir;
    write_file(dir / "big", text_like(3 << 20, 4));
    write_file(dir / "big.vz", packed_file(read_file(dir / "big")));
    // The reports, which go to standard error here, stop where the run did.
    const std::pair<std::vector<std::string>, std::string> runs[] = {
        {{"big.vz", "/dev/stdout", "/d/n"}, "Expanding: big.vz --> /dev/stdout\r\n"},
        {{"big", "/dev/stdout", "/c/n"}, "Compressing: big"},
    };
    for (const auto& [args, report] : runs) {
        SCOPED_TRACE(args[0]);
        const ProgramRun r = run_program_unread(args, dir.path());
        EXPECT_EQ(r.status, 128 + SIGPIPE);
        EXPECT_EQ(r.err, report);
    }
}

// An output the system will not let anyone write names the output's own
// reason, not that of a name the run tried beside it.
TEST(Guards, AnOutputThatCannotBeWrittenSaysWhy) {
    TempDir dir;
    write_file(dir / "in", TEXT);
    const ProgramRun r = run_program({"in", "/proc/version", "/c/n"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("No such file"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.starts_with("vornaki: /proc/version: ")) << r.err;
}

// What a terminal shows on its line after the bytes it was sent: printable
// characters overwrite, a backspace moves back, a line end starts afresh.
std::string screen_line(const std::string& sent) {
    std::string line;
    std::size_t col = 0;
    for (const char c : sent) {
        if (c == '\b') {
            if (col > 0) --col;
        } else if (c == '\r' || c == '\n') {
            line.clear();
            col = 0;
        } else {
            if (col == line.size())
                line += c;
            else
                line[col] = c;
            ++col;
        }
    }
    return line;
}

// Ctrl-C while the progress is shown: the terminal echoes "^C" after it,
// and the erase takes that back too, so the line is clean again.
TEST(Guards, CtrlCLeavesNoProgressOnTheScreen) {
    TempDir dir;
    write_file(dir / "big", {});
    fs::resize_file(dir / "big", std::uintmax_t{3} << 30);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        GTEST_SKIP() << "no pseudo-terminals";
    const std::string slave = ::ptsname(master);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A session of its own, whose controlling terminal the new one is:
        // its keys signal this process.
        ::setsid();
        const int tty = ::open(slave.c_str(), O_RDWR);
        const int null = ::open("/dev/null", O_WRONLY);
        if (tty < 0 || null < 0 || ::dup2(null, 1) < 0 || ::dup2(tty, 2) < 0 ||
            ::chdir(dir.path().c_str()) != 0)
            ::_exit(126);
        ::execl(VORNAKI_BINARY, VORNAKI_BINARY, "big", "big.vz", "/c/n", nullptr);
        ::_exit(127);
    }
    std::string sent;
    auto read_for = [&](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) return;
            sent.append(buf, static_cast<std::size_t>(n));
        }
    };
    read_for(1200);
    const bool progress_shown = sent.find(" MB") != std::string::npos;
    (void)::write(master, "\x03", 1);
    read_for(1000);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    ASSERT_TRUE(progress_shown) << sent;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << status;
    EXPECT_NE(sent.find("^C"), std::string::npos) << "the terminal did not echo Ctrl-C";
    const std::string line = screen_line(sent);
    EXPECT_EQ(line.find_first_not_of(' '), std::string::npos) << "left on the screen: " << line;
}

// A file that replaces one of another group keeps that group, as writing in
// place would; the input's group bits are then none of that group's.
TEST(Guards, AReplacementOfAnotherGroupGetsNoGroupBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to own files as another group";
    constexpr unsigned OTHER = 65534;
    TempDir dir;
    write_file(dir / "in", TEXT);
    ::chmod((dir / "in").c_str(), 0640);
    write_file(dir / "in.vz", packed_file(OTHER_TEXT));
    ASSERT_EQ(::chown((dir / "in.vz").c_str(), OTHER, OTHER), 0);
    ASSERT_EQ(run_program({"in", "in.vz", "/c/n"}, dir.path()).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "in.vz").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, OTHER);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An output named through a standard descriptor that was closed is no file:
// the run says so rather than write into the /dev/null that stands there.
TEST(Guards, AClosedStandardOutputIsNoOutput) {
    TempDir dir;
    write_file(dir / "in", TEXT);
    const ProgramRun r = run_program_with_output_closed({"in", "/dev/stdout", "/c/n"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vornaki: /dev/stdout: Bad file descriptor\n");
}

// An output that the user may write but not read cannot be told from a file
// of the other kind, and is not overwritten.
TEST(Guards, AnOutputThatCannotBeReadIsNotOverwritten) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run the program as another user";
    constexpr unsigned OTHER = 65534;
    TempDir dir;
    const fs::path shared = make_shared_folder(dir);
    write_file(shared / "in.txt", TEXT);
    write_file(shared / "box.txt", OTHER_TEXT);
    ::chmod((shared / "box.txt").c_str(), 0622);
    const int status = run_program_as(OTHER, {"in.txt", "box.txt", "/c/n"}, shared);
    if (status == 126) GTEST_SKIP() << "the other user cannot reach " << shared;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file(shared / "box.txt"), OTHER_TEXT);
}

// /proc/thread-self/fd/N names a descriptor of the run as /proc/self/fd/N
// does: a log appended to through it is only appended to.
TEST(Guards, ThreadSelfDescriptorsAreDescriptors) {
    TempDir dir;
    write_file(dir / "a.vz", packed_file(TEXT));
    write_file(dir / "log", OTHER_TEXT);
    const ProgramRun r =
        run_program_appending_to({"a.vz", "/proc/thread-self/fd/1", "/d/n"}, dir.path(), dir / "log");
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes expected = OTHER_TEXT;
    expected.insert(expected.end(), TEXT.begin(), TEXT.end());
    EXPECT_EQ(read_file(dir / "log"), expected);
}

// A damaged file expanded over an existing one leaves that file as it was:
// the run fails, and what the name held is not lost to a partial expansion.
// A new output keeps the bytes the damaged file gave.
TEST(Guards, ADamagedExpansionKeepsAnExistingOutput) {
    TempDir dir;
    Bytes cut = packed_file(text_like(20000, 3));
    cut.resize(3000);
    write_file(dir / "cut.vz", cut);
    write_file(dir / "old.txt", OTHER_TEXT);
    const ProgramRun r = run_program({"cut.vz", "old.txt", "/d/n"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "vornaki: cut.vz: damaged at code 1838 (byte offset 2999): the stream ends before the stored size; "
        "old.txt kept as it was\n");
    EXPECT_EQ(read_file(dir / "old.txt"), OTHER_TEXT);
    EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"cut.vz", "old.txt"}));
}

}  // namespace
}  // namespace vornaki::test
