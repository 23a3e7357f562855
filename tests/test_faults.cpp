// Every way a run can fail: the exit status, the exact standard output, a
// line on standard error that names the file, and what is left on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <tuple>

#include "files/file_io.hpp"
#include "preload.hpp"
#include "support.hpp"

namespace vornaki::test {
namespace {

namespace fs = std::filesystem;

const std::string KEEP = "existing output, to be kept";

// The same as an older compressed file, which a compressing run may replace.
Bytes keep_packed() { return to_bytes("\xA8QX\xA8" + KEEP); }

enum class Disk {
    nothing,    // the output does not exist
    untouched,  // the output that existed before holds what it held
    partial,    // the output holds the first bytes of the original
    any,        // a device: nothing to check
    dangling,   // the output is still a link to a file that does not exist
};

struct FaultCase {
    const char* name;
    void (*setup)(const TempDir& dir);
    std::vector<std::string> args;
    std::string out;
    std::string err_has;  // "vornaki: <file>: ..." starts with this
    Disk disk;
    ResourceLimit limit{};
    Naming naming = Naming::works;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

const Bytes& sample() {
    static const Bytes b = text_like(20000, 9);
    return b;
}

void write_sample(const TempDir& dir) { write_file(dir / "in", sample()); }
void write_sample_and_output(const TempDir& dir) {
    write_sample(dir);
    write_file(dir / "out", keep_packed());
}
void write_packed(const TempDir& dir, std::size_t keep_nbytes) {
    write_sample(dir);
    Bytes packed = {0xA8, 0x51, 0x58, 0xA8, 0x20, 0x4E, 0, 0, 0xB1, 0x58, 0xAF, 0x6D};
    const Bytes stream = compress_bytes(sample());
    packed.insert(packed.end(), stream.begin(), stream.end());
    packed.resize(std::min(packed.size(), keep_nbytes));
    write_file(dir / "in.vz", packed);
}

const FaultCase fault_cases[] = {
    {"missing_input",
     [](const TempDir& d) { write_file(d / "out", to_bytes(KEEP)); },
     {"nope", "out", "/c/n"},
     "error",
     "vornaki: nope: No such file or directory",
     Disk::untouched},
    {"missing_input_expanding",
     [](const TempDir& d) { write_file(d / "out", to_bytes(KEEP)); },
     {"nope", "out", "/d/n"},
     "error",
     "vornaki: nope: No such file",
     Disk::untouched},
    {"output_in_missing_directory",
     write_sample,
     {"in", "no/such/out", "/c/n"},
     "error",
     "vornaki: no/such/out: No such file",
     Disk::any},
    {"empty_output_name", write_sample, {"in", "", "/c/n"}, "error", "vornaki: : No such file", Disk::any},
    {"disk_full_compressing",
     write_sample,
     {"in", "/dev/full", "/c/n"},
     "Compressing: in",
     "vornaki: /dev/full: write failed: No space left",
     Disk::any},
    {"disk_full_expanding",
     [](const TempDir& d) { write_packed(d, SIZE_MAX); },
     {"in.vz", "/dev/full", "/d/n"},
     "Expanding: in.vz --> /dev/full\r\n",
     "vornaki: /dev/full: write failed: No space left",
     Disk::any},
    {"read_failure",
     [](const TempDir&) {},
     {"/proc/self/mem", "out", "/c/n"},
     "Compressing: /proc/self/mem",
     "vornaki: /proc/self/mem: read failed",
     Disk::nothing},
    {"read_failure_expanding",
     [](const TempDir&) {},
     {"/proc/self/mem", "out", "/d/n"},
     "",
     "vornaki: /proc/self/mem: read failed",
     Disk::nothing},
    // Its directory entry says 0 bytes, but reading it gives more.
    {"input_changed_while_read",
     [](const TempDir&) {},
     {"/proc/version", "out", "/c/n"},
     "Compressing: /proc/version",
     "vornaki: /proc/version: changed while it was being read",
     Disk::nothing},
    // A run that fails after it began writing leaves the file it was to
    // replace as it was.
    {"read_failure_over_existing_output",
     [](const TempDir& d) { write_file(d / "out", keep_packed()); },
     {"/proc/self/mem", "out", "/c/n"},
     "Compressing: /proc/self/mem",
     "vornaki: /proc/self/mem: read failed",
     Disk::untouched},
    {"input_changed_over_existing_output",
     [](const TempDir& d) { write_file(d / "out", keep_packed()); },
     {"/proc/version", "out", "/c/n"},
     "Compressing: /proc/version",
     "vornaki: /proc/version: changed while it was being read",
     Disk::untouched},
    {"read_failure_through_a_link",
     [](const TempDir& d) {
         write_file(d / "kept", keep_packed());
         fs::create_symlink("kept", d / "out");
     },
     {"/proc/self/mem", "out", "/c/n"},
     "Compressing: /proc/self/mem",
     "vornaki: /proc/self/mem: read failed",
     Disk::untouched},
    {"read_failure_through_a_dangling_link",
     [](const TempDir& d) { fs::create_symlink("kept", d / "out"); },
     {"/proc/self/mem", "out", "/c/n"},
     "Compressing: /proc/self/mem",
     "vornaki: /proc/self/mem: read failed",
     Disk::dangling},
    {"directory_input",
     [](const TempDir& d) { fs::create_directory(d / "adir"); },
     {"adir", "out", "/c/n"},
     "",
     "vornaki: adir: not a regular file",
     Disk::nothing},
    {"fifo_input",
     [](const TempDir& d) { ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0); },
     {"fifo", "out", "/c/n"},
     "",
     "vornaki: fifo: not a regular file",
     Disk::nothing},
    {"device_input_expanding",
     [](const TempDir&) {},
     {"/dev/zero", "out", "/d/n"},
     "",
     "vornaki: /dev/zero: not a regular file",
     Disk::nothing},
    {"input_of_4_gib",
     [](const TempDir& d) {
         write_file(d / "big", {});
         fs::resize_file(d / "big", std::uintmax_t{1} << 32);  // sparse
     },
     {"big", "out", "/c/n"},
     "",
     "vornaki: big: too large",
     Disk::nothing},
    {"same_file", write_sample, {"in", "in", "/c/n"}, "", "vornaki: in: is the input file", Disk::any},
    {"same_file_by_another_path",
     write_sample,
     {"in", "./../$DIR/in", "/c/n"},
     "",
     "vornaki: ./../$DIR/in: is the input file",
     Disk::any},
    {"same_file_by_hard_link",
     [](const TempDir& d) {
         write_sample(d);
         fs::create_hard_link(d / "in", d / "link");
     },
     {"in", "link", "/c/n"},
     "",
     "vornaki: link: is the input file",
     Disk::any},
    {"foreign_file",
     write_sample_and_output,
     {"in", "out", "/d/n"},
     "Sorry...in was not compressed by Vornaki",
     "vornaki: in: not a Vornaki file",
     Disk::untouched},
    {"file_shorter_than_a_signature",
     [](const TempDir& d) {
         write_file(d / "in", {0xA8, 0x51, 0x58});
     },
     {"in", "out", "/d/n"},
     "Sorry...in was not compressed by Vornaki",
     "vornaki: in: not a Vornaki file",
     Disk::nothing},
    {"empty_file_expanding",
     [](const TempDir& d) { write_file(d / "in", {}); },
     {"in", "out", "/d"},
     "Sorry...in was not compressed by Vornaki",
     "vornaki: in: not a Vornaki file",
     Disk::nothing},
    {"header_cut_short",
     [](const TempDir& d) {
         write_packed(d, 8);
         write_file(d / "out", to_bytes(KEEP));
     },
     {"in.vz", "out", "/d/n"},
     "",
     "vornaki: in.vz: too short to hold a header",
     Disk::untouched},
    // Past the file size limit a write fails, as on a full disk.
    {"file_size_limit_compressing",
     write_sample_and_output,
     {"in", "out", "/c/n"},
     "Compressing: in",
     "vornaki: out: write failed: File too large",
     Disk::untouched,
     {RLIMIT_FSIZE, 3000}},
    {"file_size_limit_expanding",
     [](const TempDir& d) {
         write_packed(d, SIZE_MAX);
         write_file(d / "out", to_bytes(KEEP));
     },
     {"in.vz", "out", "/d/n"},
     "Expanding: in.vz --> out\r\n",
     "vornaki: out: write failed: File too large",
     Disk::untouched,
     {RLIMIT_FSIZE, 3000}},
    // The finished file cannot take the output's name (a file without a
    // name cannot take even a hidden one): it goes, and the file the name
    // held stays. Expanding, the report is complete by then.
    {"naming_fails_compressing",
     write_sample_and_output,
     {"in", "out", "/c/n"},
     "Compressing: in",
     "vornaki: out: cannot take its new contents: Input/output error",
     Disk::untouched,
     {},
     Naming::fails},
    {"naming_fails_for_a_new_output",
     write_sample,
     {"in", "out", "/c/n"},
     "Compressing: in",
     "vornaki: out: cannot take its new contents: Input/output error",
     Disk::nothing,
     {},
     Naming::fails},
    {"naming_fails_expanding",
     [](const TempDir& d) {
         write_packed(d, SIZE_MAX);
         write_file(d / "out", to_bytes(KEEP));
     },
     {"in.vz", "out", "/d/n"},
     "Expanding: in.vz --> out\r\nComp. size: 4854\r\nExp. Size: 20000",
     "vornaki: out: cannot take its new contents: Input/output error",
     Disk::untouched,
     {},
     Naming::fails},
    {"stream_cut_short",
     [](const TempDir& d) { write_packed(d, 3000); },
     {"in.vz", "out", "/d/n"},
     "Expanding: in.vz --> out\r\nComp. size: 2988\r\nExp. Size: 10848",
     "vornaki: in.vz: damaged at code 1838 (byte offset 2999): the stream ends",
     Disk::partial},
};

std::string staging_trace(UnnamedFiles unnamed) {
    return unnamed == UnnamedFiles::refused ? "without files without a name" : "as the file system allows";
}

// Each case runs twice: as the file systems here are, and as on one that
// cannot hold a file without a name, where the output is staged under a
// hidden name instead.
class FaultTest : public ::testing::TestWithParam<std::tuple<FaultCase, UnnamedFiles>> {};

// Nothing the run wrote under a name of its own is left behind.
void expect_no_stray_files(const TempDir& dir) {
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

std::string with_dir(std::string s, const TempDir& dir) {
    const std::string name = dir.path().filename().string();
    for (std::size_t p; (p = s.find("$DIR")) != std::string::npos;) s.replace(p, 4, name);
    return s;
}

TEST_P(FaultTest, FailsCleanly) {
    const auto& [c, unnamed] = GetParam();
    // Both the refusal of unnamed files and the failing names are played by a shim.
    if (unnamed == UnnamedFiles::refused || c.naming != Naming::works) {
        SKIP_UNLESS_PRELOADS_LOAD();
    }
    TempDir dir;
    c.setup(dir);
    const Bytes input_before = fs::exists(dir / "in") ? read_file(dir / "in") : Bytes{};
    const Bytes output_before = fs::exists(dir / "out") ? read_file(dir / "out") : Bytes{};
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(with_dir(a, dir));

    const ProgramRun r = run_program_limited(args, dir.path(), c.limit, unnamed, c.naming);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.starts_with(with_dir(c.err_has, dir))) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n"));

    const fs::path out = dir / "out";
    switch (c.disk) {
        case Disk::nothing:
            EXPECT_FALSE(fs::exists(out));
            break;
        case Disk::untouched:
            EXPECT_EQ(read_file(out), output_before);
            break;
        case Disk::partial: {
            const Bytes kept = read_file(out);
            EXPECT_GT(kept.size(), 0u);
            EXPECT_TRUE(std::equal(kept.begin(), kept.end(), sample().begin()));
            break;
        }
        case Disk::any:
            break;
        case Disk::dangling:
            EXPECT_TRUE(fs::is_symlink(out));
            EXPECT_FALSE(fs::exists(out));
            break;
    }
    if (fs::exists(dir / "in")) {
        EXPECT_TRUE(read_file(dir / "in") == input_before) << "the input changed";
    }
    expect_no_stray_files(dir);
}

std::string fault_test_name(const ::testing::TestParamInfo<FaultTest::ParamType>& info) {
    const auto& [c, unnamed] = info.param;
    return std::string(c.name) + (unnamed == UnnamedFiles::refused ? "_without_unnamed_files" : "");
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest,
                         ::testing::Combine(::testing::ValuesIn(fault_cases),
                                            ::testing::ValuesIn(both_stagings)),
                         fault_test_name);

// Where the reports and the complaints reach one file (2>&1, or a terminal),
// a complaint after an unfinished report line starts a line of its own; the
// reports keep their bytes.
TEST(Faults, ComplaintsSharingTheReportsFileStartTheirOwnLine) {
    struct Case {
        const char* name;
        void (*setup)(const TempDir& dir);
        std::vector<std::string> args;
        int status;
        std::string merged;
    };
    const Case cases[] = {
        {"missing_input",
         [](const TempDir&) {},
         {"nope", "out", "/c/n"},
         1,
         "error\nvornaki: nope: No such file or directory\n"},
        {"write_failure",
         write_sample,
         {"in", "/dev/full", "/c/n"},
         1,
         "Compressing: in\nvornaki: /dev/full: write failed: No space left on device\n"},
        {"foreign_file",
         write_sample,
         {"in", "out", "/d/n"},
         1,
         "Sorry...in was not compressed by Vornaki\nvornaki: in: not a Vornaki file\n"},
        {"damaged",
         [](const TempDir& d) { write_packed(d, 3000); },
         {"in.vz", "out", "/d/n"},
         1,
         "Expanding: in.vz --> out\r\nComp. size: 2988\r\nExp. Size: 10848\n"
         "vornaki: in.vz: damaged at code 1838 (byte offset 2999): the stream ends before the stored size\n"},
        {"padded",
         [](const TempDir& d) {
             write_packed(d, SIZE_MAX);
             Bytes padded = read_file(d / "in.vz");
             padded.insert(padded.end(), 4, 0x1A);
             write_file(d / "in.vz", padded);
         },
         {"in.vz", "out", "/d/n"},
         0,
         "Expanding: in.vz --> out\r\nComp. size: 4858\r\nExp. Size: 20000\n"
         "vornaki: in.vz: 4 bytes after the end of the stream ignored\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.setup(dir);
        const ProgramRun r = run_program_merged(c.args, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.merged);
    }
}

// Under any limit on its memory the program either runs, fails to start, or
// says that it lacks memory, and leaves no output: it never aborts. (The
// sanitizers reserve far more address space than any such limit allows.)
TEST(Faults, AMemoryLimitNeverAbortsTheRun) {
#ifdef VORNAKI_SANITIZED
    GTEST_SKIP() << "a sanitized program cannot run under an address-space limit";
#endif
    if (!fs::exists(PRLIMIT)) GTEST_SKIP() << "needs " << PRLIMIT;
    TempDir dir;
    write_packed(dir, SIZE_MAX);
    bool short_of_memory = false;
    // Fine steps: where memory runs out matters (even the means to report it
    // can be short).
    for (std::uint64_t kib = 4096; kib <= 16384; kib += 64) {
        using Args = std::vector<std::string>;
        for (const Args& args : {Args{"in", "out", "/c/n"}, Args{"in.vz", "out", "/d/n"}}) {
            SCOPED_TRACE(std::to_string(kib) + " KiB, " + args[2]);
            const ProgramRun r = run_program_limited(args, dir.path(), {RLIMIT_AS, kib << 10});
            if (r.status == 127) continue;  // the loader could not map the libraries
            if (r.status == 1) {
                EXPECT_EQ(r.err, "vornaki: " + args[0] + ": not enough memory\n");
                EXPECT_FALSE(fs::exists(dir / "out"));
                expect_no_stray_files(dir);
                short_of_memory = true;
                continue;
            }
            EXPECT_EQ(r.status, 0) << r.err;
            fs::remove(dir / "out");
        }
    }
    if (!short_of_memory) GTEST_SKIP() << "no limit in the range stopped the codec itself";
}

// A name too long to take the hidden name's additions still keeps what it
// held when the run fails.
TEST(Faults, ExistingOutputWithALongNameIsKept) {
    TempDir dir;
    const std::string name(250, 'n');
    write_file(dir / name, keep_packed());
    const ProgramRun r = run_program({"/proc/self/mem", name, "/c/n"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("vornaki: /proc/self/mem: read failed")) << r.err;
    EXPECT_EQ(read_file(dir / name), keep_packed());
    expect_no_stray_files(dir);

    // ...and a run that succeeds replaces it all the same.
    write_file(dir / "in", to_bytes("AB"));
    ASSERT_EQ(run_program({"in", name, "/c/n"}, dir.path()).status, 0);
    EXPECT_EQ(stream_part(read_file(dir / name)), compress_bytes(to_bytes("AB")));
    EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"in", name}));
}

// A file system out of room for another file takes no staged output. The old
// output is then kept, not written in place: whether the new contents would
// fit where the old ones were is known only once they are written, and by
// then the old ones would be gone. The test mounts a small file system, which
// only the superuser may.
TEST(Faults, NoRoomForAnotherFileKeepsTheOldOutput) {
    SKIP_UNLESS_SYSTEM_TESTS("mounts a file system");
    TempDir dir;
    const fs::path small = dir / "small";
    fs::create_directory(small);
    if (::mount("none", small.c_str(), "tmpfs", 0, "size=1m,nr_inodes=8") != 0)
        GTEST_SKIP() << "cannot mount a file system: " << std::strerror(errno);
    const Unmount unmount{small.string()};
    write_file(small / "out", keep_packed());
    // Empty files take every file the system has left.
    for (int i = 0; i < 100; ++i) {
        const int fd = ::open((small / std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) break;
        ::close(fd);
    }
    const std::vector<std::string> names = sorted_names(small);
    // Input that fits the space left, and input that does not.
    write_file(dir / "in", to_bytes("AB"));
    write_file(dir / "big", random_bytes(2 << 20, 9));
    for (const UnnamedFiles unnamed : both_stagings) {
        for (const char* input : {"in", "big"}) {
            SCOPED_TRACE(::testing::PrintToString(unnamed) + " " + input);
            const ProgramRun r = run_program_limited({input, "small/out", "/c/n"}, dir.path(), {}, unnamed);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "error");
            EXPECT_EQ(r.err, "vornaki: small/out: No space left on device\n");
            EXPECT_EQ(read_file(small / "out"), keep_packed());
            EXPECT_EQ(sorted_names(small), names);
        }
    }
}

// Where a file cannot be written without a name, it is written under a
// hidden one beside the output; either way its hidden name fits a name near
// the system's limit.
TEST(Faults, StagedFilesTakeHiddenNamesBesideTheOutput) {
    for (const std::string& base : {std::string("out"), std::string(250, 'n')}) {
        SCOPED_TRACE(base.size());
        TempDir dir;
        FileAt at;
        ASSERT_TRUE(place_file((dir / base).string(), at));
        std::string staged;
        const int fd = create_staging(at, staged);
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_TRUE(staged.starts_with(".")) << staged;

        struct stat made {};
        const int unnamed = create_unnamed(at, made);
        ASSERT_GE(unnamed, 0);
        ASSERT_TRUE(write_fully(unnamed, to_bytes(KEEP).data(), KEEP.size()));
        EXPECT_EQ(sorted_names(dir.path()), std::vector<std::string>{staged});
        std::string named;
        ASSERT_TRUE(name_unnamed(unnamed, at, named));
        ::close(unnamed);
        EXPECT_TRUE(named.starts_with(".")) << named;
        EXPECT_NE(named, staged);
        EXPECT_EQ(read_file(dir / named), to_bytes(KEEP));
    }
}

// An input that takes the program seconds: 3 GiB of zeros, sparse on disk.
void write_slow_input(const TempDir& dir) {
    write_file(dir / "big", {});
    fs::resize_file(dir / "big", std::uintmax_t{3} << 30);
}

// A signal removes the partial output and ends the run with 128 + its number.
TEST(Interrupts, RemoveThePartialOutput) {
    for (const UnnamedFiles unnamed : both_stagings) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXCPU}) {
            SCOPED_TRACE(staging_trace(unnamed) + ", signal " + std::to_string(sig));
            TempDir dir;
            write_slow_input(dir);
            const ProgramRun r =
                run_program_interrupted({"big", "big.vz", "/c/n"}, dir.path(), sig, 300, unnamed);
            EXPECT_EQ(r.status, 128 + sig);
            EXPECT_FALSE(fs::exists(dir / "big.vz"));
            EXPECT_EQ(fs::file_size(dir / "big"), std::uintmax_t{3} << 30);
            expect_no_stray_files(dir);
        }
    }
}

// A signal ignored when the run starts (SIGHUP under nohup, SIGINT in a
// background job) stays ignored: the run ends as though none had come.
// Where it was not ignored, the same signal sent the same way ends the run.
TEST(Interrupts, ASignalIgnoredAtTheStartStaysIgnored) {
    const Bytes big = text_like(std::size_t{6} << 20, 7);
    const Bytes stream = compress_bytes(big);
    const std::string report = "Compressing: big\r\nOrig. size: " + std::to_string(big.size()) +
                               "\r\nComp. size: " + std::to_string(stream.size()) + "\r\nRatio: ";
    for (const auto& [ignored, sig] : {std::pair{SIGHUP, SIGHUP}, std::pair{SIGINT, SIGINT},
                                       std::pair{0, SIGHUP}, std::pair{SIGHUP, SIGTERM}}) {
        SCOPED_TRACE("ignored " + std::to_string(ignored) + ", sent " + std::to_string(sig));
        TempDir dir;
        write_file(dir / "big", big);
        const ProgramRun r =
            run_program_signalled_at_work({"big", "big.vz", "/c/n"}, dir.path(), sig, ignored, dir / "big");
        EXPECT_EQ(r.err, "");
        if (ignored != sig) {
            EXPECT_EQ(r.status, 128 + sig);
            EXPECT_EQ(sorted_names(dir.path()), std::vector<std::string>{"big"});
            continue;
        }
        EXPECT_EQ(r.status, 0);
        // The run was still at work after a signal came.
        EXPECT_GT(r.signals_sent, 0);
        EXPECT_TRUE(r.out.starts_with(report)) << r.out;
        EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"big", "big.vz"}));
        EXPECT_TRUE(stream_part(read_file(dir / "big.vz")) == stream);
    }
}

// A signal that comes once every byte of the output is written, as it is
// closed, no longer removes it: the run names the whole file and reports as
// usual, over a file the output name held or none, in both modes.
TEST(Interrupts, AnOutputWrittenWholeIsKept) {
    SKIP_UNLESS_PRELOADS_LOAD();
    const Bytes text = to_bytes("a signal at the very end of the run");
    for (const UnnamedFiles unnamed : both_stagings) {
        for (const bool existed : {false, true}) {
            SCOPED_TRACE(staging_trace(unnamed) + (existed ? ", over an old output" : ", a new output"));
            TempDir dir;
            write_file(dir / "in", text);
            if (existed) write_file(dir / "in.vz", keep_packed());
            const ProgramRun c =
                run_program_interrupted_at_close({"in", "in.vz", "/c/n"}, dir.path(), unnamed);
            EXPECT_EQ(c.status, 0);
            EXPECT_EQ(c.out, "Compressing: in\r\nOrig. size: 35\r\nComp. size: 54\r\nRatio: 154.28%");
            EXPECT_EQ(stream_part(read_file(dir / "in.vz")), compress_bytes(text));

            if (existed) write_file(dir / "back", to_bytes(KEEP));
            const ProgramRun d =
                run_program_interrupted_at_close({"in.vz", "back", "/d/n"}, dir.path(), unnamed);
            EXPECT_EQ(d.status, 0);
            EXPECT_EQ(d.out, "Expanding: in.vz --> back\r\nComp. size: 54\r\nExp. Size: 35");
            EXPECT_EQ(read_file(dir / "back"), text);
            expect_no_stray_files(dir);
        }
    }
}

// ...and a file the output name held before stays as it was.
TEST(Interrupts, LeaveAnExistingOutputAsItWas) {
    for (const UnnamedFiles unnamed : both_stagings) {
        SCOPED_TRACE(staging_trace(unnamed));
        TempDir dir;
        write_slow_input(dir);
        write_file(dir / "big.vz", keep_packed());
        const ProgramRun r =
            run_program_interrupted({"big", "big.vz", "/c/n"}, dir.path(), SIGINT, 300, unnamed);
        EXPECT_EQ(r.status, 128 + SIGINT);
        EXPECT_EQ(read_file(dir / "big.vz"), keep_packed());
        expect_no_stray_files(dir);
    }
}

// A signal that arrives while the output is being opened (a FIFO waits for a
// reader) ends the run as any other interrupt does.
TEST(Interrupts, WhileTheOutputIsOpened) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"in", "fifo", "/c/n"},
                                                 std::vector<std::string>{"in.vz", "fifo", "/d/n"}}) {
        TempDir dir;
        write_sample(dir);
        ASSERT_EQ(run_program({"in", "in.vz", "/c/n"}, dir.path()).status, 0);
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
        const ProgramRun r = run_program_interrupted(args, dir.path(), SIGINT, 300);
        EXPECT_EQ(r.status, 128 + SIGINT);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"fifo", "in", "in.vz"}));
    }
}

// A run killed by a signal it cannot catch (or does not, as SIGUSR1) has no
// chance to clean up: it leaves nothing of its own all the same, and a file
// the output name held before stays as it was.
TEST(Interrupts, AnUncaughtSignalLeavesNothingBehind) {
    for (int sig : {SIGKILL, SIGUSR1}) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::to_string(sig) + (existing ? " over an existing output" : ""));
            TempDir dir;
            write_slow_input(dir);
            if (existing) write_file(dir / "big.vz", keep_packed());
            const ProgramRun r = run_program_interrupted({"big", "big.vz", "/c/n"}, dir.path(), sig, 300);
            EXPECT_EQ(r.status, 128 + sig);
            const std::vector<std::string> left =
                existing ? std::vector<std::string>{"big", "big.vz"} : std::vector<std::string>{"big"};
            EXPECT_EQ(sorted_names(dir.path()), left);
            if (existing) {
                EXPECT_EQ(read_file(dir / "big.vz"), keep_packed());
            }
        }
    }
}

// Where no file can be without a name, the output has a hidden one from the
// start, and only a signal the run can catch lets it be removed: a run killed
// outright leaves it, and nothing else changes. (That it is left also shows
// that the refusal takes effect, so the runs above without such files stage
// as they say.) The kill comes late enough for a loaded machine to have
// created the file.
TEST(Interrupts, WithoutUnnamedFilesAKilledRunLeavesOnlyItsHiddenFile) {
    SKIP_UNLESS_PRELOADS_LOAD();
    TempDir dir;
    write_slow_input(dir);
    write_file(dir / "big.vz", keep_packed());
    const ProgramRun r =
        run_program_interrupted({"big", "big.vz", "/c/n"}, dir.path(), SIGKILL, 1000, UnnamedFiles::refused);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    const std::vector<std::string> left = sorted_names(dir.path());
    ASSERT_EQ(left.size(), 3u);
    EXPECT_TRUE(left[0].starts_with(".big.vz.")) << left[0];
    EXPECT_EQ(std::vector<std::string>(left.begin() + 1, left.end()),
              (std::vector<std::string>{"big", "big.vz"}));
    EXPECT_EQ(read_file(dir / "big.vz"), keep_packed());
}

}  // namespace
}  // namespace vornaki::test
