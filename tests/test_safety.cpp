// vz and the DOS form run where someone else acts at the worst moment: a
// directory swapped for a link, a name taken over, a disk that fails to
// write back. A preloaded shim (hooks.cpp) plays that other party at one
// chosen call, so each case happens every time, not by a race that may miss.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>

#include "preload.hpp"
#include "support.hpp"

namespace vornaki::test {
namespace {

namespace fs = std::filesystem;

// A .vz file of `data` stamped with the time of the file `like`.
Bytes vz_file_of(const Bytes& data, const fs::path& like) {
    struct stat st {};
    EXPECT_EQ(::stat(like.c_str(), &st), 0);
    return vz_file(data, to_dos_stamp(st.st_mtime));
}

// A tree that its owner controls (tree/z) and a directory that only the
// user running vz may write (private), each holding a file named `leaf`.
struct SwapScene {
    TempDir dir;
    Bytes users = text_like(30000, 7);
    Bytes owners = to_bytes("the private directory's own file\n");
    std::string leaf;

    explicit SwapScene(std::string name, const Bytes* in_tree = nullptr) : leaf(std::move(name)) {
        fs::create_directories(dir / "tree/z");
        fs::create_directories(dir / "private");
        write_file(dir / "tree/z" / leaf, in_tree != nullptr ? *in_tree : users);
        write_file(dir / "private" / leaf, owners);
    }
    // The owner of the tree moves z away and leaves a link to the private
    // directory in its place.
    std::string swap() const {
        return "mv tree/z tree/z.old && ln -s '" + (dir / "private").string() + "' tree/z";
    }
};

// A directory swapped for a link while a file of it is worked on: the data
// stays in the real directory, and nothing is made or removed where the
// link leads.
TEST(Safety, ADirectorySwappedForALinkMidRunChangesNothingElsewhere) {
    SKIP_UNLESS_PRELOADS_LOAD();
    SwapScene s("important");
    const HookedRun run = run_hooked("vz", {"-r", "--rm", "-T1", "tree"}, s.dir.path(),
                                     {{{"VORNAKI_HOOK_CALL", "open"},
                                       {"VORNAKI_HOOK_LEAF", "important"},
                                       {"VORNAKI_HOOK_RUN", s.swap()}}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(sorted_names(s.dir / "private"), std::vector<std::string>{"important"});
    EXPECT_EQ(read_file(s.dir / "private/important"), s.owners);
    EXPECT_EQ(sorted_names(s.dir / "tree/z.old"), std::vector<std::string>{"important.vz"});
    EXPECT_EQ(stream_part(read_file(s.dir / "tree/z.old/important.vz")), compress_bytes(s.users));
}

TEST(Safety, AnExpansionIntoASwappedDirectoryPlantsNothing) {
    SKIP_UNLESS_PRELOADS_LOAD();
    const Bytes script = to_bytes("#!/bin/sh\necho planted\n");
    TempDir packed;
    write_file(packed / "evil.sh", script);
    const Bytes vz = vz_file_of(script, packed / "evil.sh");
    SwapScene s("evil.sh.vz", &vz);
    const HookedRun run = run_hooked("vz", {"-dr", "--rm", "-T1", "tree"}, s.dir.path(),
                                     {{{"VORNAKI_HOOK_CALL", "open"},
                                       {"VORNAKI_HOOK_LEAF", "evil.sh.vz"},
                                       {"VORNAKI_HOOK_RUN", s.swap()}}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(sorted_names(s.dir / "private"), std::vector<std::string>{"evil.sh.vz"});
    EXPECT_EQ(read_file(s.dir / "private/evil.sh.vz"), s.owners);
    EXPECT_EQ(sorted_names(s.dir / "tree/z.old"), std::vector<std::string>{"evil.sh"});
    EXPECT_EQ(read_file(s.dir / "tree/z.old/evil.sh"), script);
}

// Swapped after the walk has looked at it and before it descends: the link
// is passed over as any link met in a walk is.
TEST(Safety, ADirectorySwappedBeforeTheWalkEntersIsPassedOver) {
    SKIP_UNLESS_PRELOADS_LOAD();
    SwapScene s("important");
    const HookedRun run = run_hooked(
        "vz", {"-r", "--rm", "-T1", "tree"}, s.dir.path(),
        {{{"VORNAKI_HOOK_CALL", "open"}, {"VORNAKI_HOOK_LEAF", "z"}, {"VORNAKI_HOOK_RUN", s.swap()}}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(sorted_names(s.dir / "private"), std::vector<std::string>{"important"});
    EXPECT_EQ(read_file(s.dir / "private/important"), s.owners);
    EXPECT_EQ(sorted_names(s.dir / "tree/z.old"), std::vector<std::string>{"important"});
}

// The DOS form names its output once: the directory it was made in is the
// one it is named in, whatever the path leads to by then.
TEST(Safety, TheDosFormNamesItsOutputInTheDirectoryItWasMadeIn) {
    SKIP_UNLESS_PRELOADS_LOAD();
    const Bytes script = to_bytes("#!/bin/sh\necho planted\n");
    TempDir packed;
    write_file(packed / "evil.sh", script);
    write_file(packed / "evil.sh.vz", vz_file_of(script, packed / "evil.sh"));
    SwapScene s("other");
    const HookedRun run =
        run_hooked("vornaki", {(packed / "evil.sh.vz").string(), "tree/z/evil.sh", "/d/n"}, s.dir.path(),
                   {{{"VORNAKI_HOOK_CALL", "link"}, {"VORNAKI_HOOK_RUN", s.swap()}}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(sorted_names(s.dir / "private"), std::vector<std::string>{"other"});
    EXPECT_EQ(read_file(s.dir / "tree/z.old/evil.sh"), script);
}

// --rm removes an input only once its output is on the disk: a disk that
// fails to write back keeps the input, and says so.
TEST(Safety, AnInputIsKeptWhenItsOutputCannotReachTheDisk) {
    SKIP_UNLESS_PRELOADS_LOAD();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--rm", "a"}, std::vector<std::string>{"--synchronous", "a"}}) {
        SCOPED_TRACE(args[0]);
        TempDir dir;
        const Bytes a = text_like(20000, 3);
        write_file(dir / "a", a);
        const HookedRun run = run_hooked("vz", args, dir.path(),
                                         {{{"VORNAKI_HOOK_CALL", "fsync"}, {"VORNAKI_HOOK_FAIL", "5"}}});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "vz: a.vz: write failed: Input/output error\n");
        EXPECT_EQ(sorted_names(dir.path()), std::vector<std::string>{"a"});
        EXPECT_EQ(read_file(dir / "a"), a);
    }
}

// Durable or not, the output of --synchronous and --rm is the same file.
TEST(Safety, DurableOutputsAreTheSameFiles) {
    TempDir dir;
    const Bytes a = text_like(20000, 3);
    write_file(dir / "a", a);
    write_file(dir / "b", a);
    const Bytes a_vz = vz_file_of(a, dir / "a");
    EXPECT_EQ(run_hooked("vz", {"--synchronous", "a"}, dir.path()).status, 0);
    const HookedRun run = run_hooked("vz", {"--rm", "b"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"a", "a.vz", "b.vz"}));
    EXPECT_EQ(read_file(dir / "a.vz"), a_vz);
    EXPECT_EQ(stream_part(read_file(dir / "b.vz")), compress_bytes(a));
}

// Another process renames a new file over the input while it is worked on:
// the new file is not the one whose output is in place, and stays.
TEST(Safety, AnInputReplacedMeanwhileIsNotRemoved) {
    SKIP_UNLESS_PRELOADS_LOAD();
    TempDir dir;
    const Bytes a = text_like(20000, 3);
    write_file(dir / "a", a);
    const HookedRun run = run_hooked("vz", {"--rm", "a"}, dir.path(),
                                     {{{"VORNAKI_HOOK_CALL", "link"},
                                       {"VORNAKI_HOOK_LEAF", "a.vz"},
                                       {"VORNAKI_HOOK_RUN", "echo newer > n && mv n a"}}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vz: a: kept: it changed or was replaced after it was read\n");
    EXPECT_EQ(read_file(dir / "a"), to_bytes("newer\n"));
    EXPECT_EQ(stream_part(read_file(dir / "a.vz")), compress_bytes(a));
}

// Standard output opened on the input itself (1<>file) would overwrite it
// as it is read.
TEST(Safety, StandardOutputThatIsTheInputIsRefused) {
    struct Row {
        std::vector<std::string> args;
        const char* file;
    };
    for (const Row& row : {Row{{"-c", "r"}, "r"}, Row{{"-o", "-", "r"}, "r"}, Row{{"-dc", "r.vz"}, "r.vz"},
                           Row{{"-l", "r.vz"}, "r.vz"}}) {
        SCOPED_TRACE(row.args[0]);
        TempDir dir;
        const Bytes r = text_like(20000, 4);
        write_file(dir / "r", r);
        write_file(dir / "r.vz", vz_file_of(r, dir / "r"));
        const Bytes before = read_file(dir / row.file);
        const HookedRun run =
            run_hooked("vz", row.args, dir.path(), {.env = {}, .stdout_file = (dir / row.file).string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "vz: stdout: is the input file\n");
        EXPECT_EQ(read_file(dir / row.file), before);
    }
}

// Two inputs that expand to one name, whatever the thread count and with
// -f: the first output stays, the later input is kept with the message.
TEST(Safety, OneRunNeverReplacesItsOwnOutput) {
    for (const char* threads : {"-T1", "-T4"}) {
        SCOPED_TRACE(threads);
        TempDir dir;
        // The first is the larger, so that on threads the second would end
        // first if the order of names did not hold.
        const Bytes a = text_like(400000, 5);
        const Bytes b = text_like(30000, 6);
        write_file(dir / "x.vz", {});
        write_file(dir / "x.VZ", vz_file_of(b, dir / "x.vz"));
        write_file(dir / "x.vz", vz_file_of(a, dir / "x.vz"));
        const HookedRun run = run_hooked("vz", {"-d", "-f", "--rm", threads, "x.vz", "x.VZ"}, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "vz: x: already exists; not overwritten\n");
        // Whatever the threads, the name given first has the output.
        EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"x", "x.VZ"}));
        EXPECT_EQ(read_file(dir / "x"), a);
    }
}

// However low the descriptor limit, no file fails for want of one: the run
// works on fewer files at once.
TEST(Safety, ADescriptorLimitBoundsTheThreadsNotTheFiles) {
    TempDir dir;
    const auto numbered = [](std::string prefix, int n) { return prefix.append(std::to_string(n)); };
    for (int d = 0; d < 4; ++d) {
        const fs::path sub = dir / "t" / numbered("d", d);
        fs::create_directories(sub);
        for (int f = 0; f < 50; ++f) write_file(sub / numbered("f", f), text_like(3000, f));
    }
    const HookedRun run =
        run_hooked("vz", {"-r", "-T16", "t"}, dir.path(), {.env = {}, .stdout_file = {}, .open_files = 30});
    EXPECT_EQ(run.status, 0) << run.err.substr(0, 500);
    for (int d = 0; d < 4; ++d) EXPECT_EQ(sorted_names(dir / "t" / numbered("d", d)).size(), 100u);
}

// A job that makes its output's directories in a mirror and syncs them holds
// the most descriptors at once; the thread count leaves room for all.
TEST(Safety, ADescriptorLimitLeavesRoomForMirroredDurableOutputs) {
    TempDir dir;
    for (int d = 0; d < 100; ++d) {
        fs::path deep = dir / "t" / std::string("d").append(std::to_string(d));
        for (int level = 0; level < 6; ++level) deep /= "e";
        fs::create_directories(deep);
        write_file(deep / "f", to_bytes("deep\n"));
    }
    const HookedRun run = run_hooked("vz", {"-r", "-T1024", "--synchronous", "--output-dir-mirror=o", "t"},
                                     dir.path(), {.env = {}, .stdout_file = {}, .open_files = 160});
    EXPECT_EQ(run.status, 0) << run.err.substr(0, 500);
    for (int d = 0; d < 100; ++d)
        EXPECT_TRUE(fs::exists(dir / "o/t" / std::string("d").append(std::to_string(d)) / "e/e/e/e/e/e/f.vz"))
            << d;
}

// A tree deeper than the descriptor limit is walked whole: the directories
// above are let go, and opened again on the way back up.
TEST(Safety, ATreeDeeperThanTheDescriptorLimitIsWalkedWhole) {
    TempDir dir;
    fs::path deep = dir / "deep";
    for (int level = 0; level < 60; ++level) {
        deep /= "d";
        fs::create_directories(deep);
        write_file(deep / "f", to_bytes("level\n"));
    }
    const HookedRun run = run_hooked("vz", {"-r", "--rm", "-T1", "deep"}, dir.path(),
                                     {.env = {}, .stdout_file = {}, .open_files = 40});
    EXPECT_EQ(run.status, 0) << run.err.substr(0, 500);
    fs::path at = dir / "deep";
    for (int level = 0; level < 60; ++level) {
        at /= "d";
        EXPECT_EQ(sorted_names(at),
                  level < 59 ? (std::vector<std::string>{"d", "f.vz"}) : (std::vector<std::string>{"f.vz"}));
    }
}

// A directory let go in a deep walk, and moved meanwhile out of the one
// above it, is found again from above, as the walk came; one that is no
// longer there is reported, and the walk goes on above it. Nothing is ever
// done to a name of the same leaf in the current directory.
TEST(Safety, ADeepWalkFindsAMovedDirectoryFromAboveOrReportsIt) {
    SKIP_UNLESS_PRELOADS_LOAD();
    struct Case {
        const char* name;
        const char* move;  // run when the walk, twelve deep, opens the last file
        int status;
        std::string err;
        std::vector<std::string> made;      // compressed, below t
        std::vector<std::string> not_made;  // left alone
    };
    const std::string l4 = "L1/L2/L3/L4";
    const std::vector<Case> cases = {
        {"its child moved out",
         "mv t/L1/L2/L3/L4/L5 t/moved",
         0,
         "",
         {"L1/L2/L3/zz.vz", "L1/L2/L3/L4/zz.vz", "moved/L6/L7/L8/L9/L10/L11/L12/f.vz"},
         {}},
        {"it is gone",
         "mv t/L1/L2/L3/L4/L5 t/moved && mv t/L1/L2/L3/L4 t/gone && mkdir t/L1/L2/L3/L4",
         1,
         "vz: t/L1/L2/L3/L4: moved during the walk; the rest of it is not walked\n",
         {"L1/L2/L3/zz.vz", "moved/L6/L7/L8/L9/L10/L11/L12/f.vz"},
         {"gone/zz.vz"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fs::path deep = dir / "t";
        for (int level = 1; level <= 12; ++level) deep /= std::string("L").append(std::to_string(level));
        fs::create_directories(deep);
        write_file(deep / "f", to_bytes("deepest\n"));
        write_file(dir / "t" / l4 / "zz", to_bytes("four\n"));
        write_file(dir / "t/L1/L2/L3/zz", to_bytes("three\n"));
        write_file(dir / "zz", to_bytes("here\n"));
        const HookedRun run = run_hooked(
            "vz", {"-r", "--rm", "-T1", "t"}, dir.path(),
            {{{"VORNAKI_HOOK_CALL", "open"}, {"VORNAKI_HOOK_LEAF", "f"}, {"VORNAKI_HOOK_RUN", c.move}}});
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        EXPECT_EQ(run.err, c.err) << c.name;
        for (const std::string& name : c.made)
            EXPECT_TRUE(fs::exists(dir / "t" / name)) << c.name << ": " << name;
        for (const std::string& name : c.not_made)
            EXPECT_FALSE(fs::exists(dir / "t" / name)) << c.name << ": " << name;
        EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"t", "zz"})) << c.name;
        EXPECT_EQ(read_file(dir / "zz"), to_bytes("here\n")) << c.name;
    }
}

// A device bound by a mount over a file in a tree (as containers hide files
// under /dev/null) is no regular file to a walk, whichever kind the listing
// gives its name: passed over in silence, as every other such file is.
TEST(Safety, AWalkPassesOverADeviceMountedOnAFile) {
    SKIP_UNLESS_SYSTEM_TESTS("mounts a file system");
    TempDir dir;
    fs::create_directory(dir / "m");
    write_file(dir / "m/masked", to_bytes("hidden\n"));
    write_file(dir / "m/plain", to_bytes("plain\n"));
    const fs::path masked = dir / "m/masked";
    if (::mount("/dev/null", masked.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot mount on a file: " << std::strerror(errno);
    const Unmount unmount{masked.string()};
    for (const char* threads : {"-T1", "-T4"}) {
        const ProgramRun run = run_vz({"-r", threads, "m"}, dir.path());
        EXPECT_EQ(run.status, 0) << threads;
        EXPECT_EQ(run.err, "") << threads;
        EXPECT_EQ(sorted_names(dir / "m"), (std::vector<std::string>{"masked", "plain", "plain.vz"}))
            << threads;
        fs::remove(dir / "m/plain.vz");
    }
}

// An interrupt during the walk of a large tree ends the walk there.
TEST(Safety, AnInterruptStopsTheWalk) {
    SKIP_UNLESS_PRELOADS_LOAD();
    TempDir dir;
    for (int d = 0; d < 200; ++d) {
        char name[16];
        std::snprintf(name, sizeof name, "d%03d", d);
        fs::create_directories(dir / "t" / name);
        write_file(dir / "t" / name / "f", to_bytes("x"));
    }
    // One thread walks as it works; on more, the walk has one of its own.
    for (const char* threads : {"-T1", "-T4"}) {
        const fs::path log = dir / (std::string("opened") + threads);
        const HookedRun run = run_hooked("vz", {"-r", threads, "t"}, dir.path(),
                                         {{{"VORNAKI_HOOK_CALL", "open"},
                                           {"VORNAKI_HOOK_LEAF", "d010"},
                                           {"VORNAKI_HOOK_RUN", "kill -INT $PPID"},
                                           {"VORNAKI_HOOK_LOG", log.string()}}});
        EXPECT_EQ(run.status, 128 + SIGINT) << threads << run.err;
        const Bytes opened = read_file(log);
        const std::string text(opened.begin(), opened.end());
        EXPECT_EQ(text.find("d011"), std::string::npos) << threads << text;
        EXPECT_FALSE(fs::exists(dir / "t/d199/f.vz")) << threads;
    }
}

// A regular file on standard input streams as a named one does, with its
// size and time, and never goes through a spool (TMPDIR is unusable here).
// A pipe is spooled, and stamped with SOURCE_DATE_EPOCH where it is set.
TEST(Stdin, ARegularFileStreamsWithItsTimeAndAPipeTakesSourceDateEpoch) {
    TempDir dir;
    const Bytes a = text_like(20000, 8);
    write_file(dir / "a", a);
    const struct timespec times[2] = {{1715953530, 0}, {1715953530, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0), 0);
    write_file(dir / "out", {});
    const HookedRun run = run_hooked("vz", {}, dir.path(),
                                     {.env = {},
                                      .stdout_file = (dir / "out").string(),
                                      .open_files = 0,
                                      .stdin_file = (dir / "a").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir / "out"), vz_file_of(a, dir / "a"));

    // 2001-09-09 01:46:40 UTC.
    const std::string command = "cd '" + dir.path().string() +
                                "' && cat a | TZ=UTC SOURCE_DATE_EPOCH=1000000000 '" +
                                std::string(VORNAKI_VZ_DIR) + "/vz' > p.vz";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes p = read_file(dir / "p.vz");
    ASSERT_GE(p.size(), HEADER_SIZE);
    const std::optional<ContainerHeader> h = decode_header(std::span(p.data(), HEADER_SIZE));
    ASSERT_TRUE(h);
    const DosStamp want = to_dos_stamp(1000000000);
    EXPECT_EQ(h->file_date, want.date);
    EXPECT_EQ(h->file_time, want.time);
    EXPECT_EQ(stream_part(p), compress_bytes(a));
}

// An output name that is a link to a device is written through, by its
// whole path: a link swapped in at that moment (or a directory swapped
// above it) must not lead the run to a file elsewhere, which it would
// empty, give the input's mode and owner, and count as the output that
// lets --rm remove the input.
TEST(Safety, AnOutputLinkSwappedAtTheOpenWritesNothingElsewhere) {
    SwapScene s("a");
    fs::create_symlink("/dev/null", s.dir / "tree/z/a.vz");
    const std::string victim = (s.dir / "private/a").string();
    const HookedRun run = run_hooked("vz", {"-r", "--rm", "-T1", "tree"}, s.dir.path(),
                                     {{{"VORNAKI_HOOK_CALL", "open"},
                                       {"VORNAKI_HOOK_LEAF", "a.vz"},
                                       {"VORNAKI_HOOK_RUN", "ln -sfn '" + victim + "' tree/z/a.vz"}}});
    EXPECT_EQ(read_file(s.dir / "private/a"), s.owners) << run.err;
    EXPECT_TRUE(fs::exists(s.dir / "tree/z/a"));
}

// The same through a directory swapped above a dangling name: nothing is
// made where the link leads.
TEST(Safety, AnOutputMadeAfterASwapIsNotMadeElsewhere) {
    SwapScene s("a");
    fs::create_symlink("/dev/null", s.dir / "tree/z/a.vz");
    const HookedRun run = run_hooked(
        "vz", {"-r", "--rm", "-T1", "tree"}, s.dir.path(),
        {{{"VORNAKI_HOOK_CALL", "open"}, {"VORNAKI_HOOK_LEAF", "a.vz"}, {"VORNAKI_HOOK_RUN", s.swap()}}});
    EXPECT_EQ(sorted_names(s.dir / "private"), std::vector<std::string>{"a"}) << run.err;
}

// A link to one of the run's own descriptors, planted beside an input, is
// no way into another output of the run: a name beside an input is only
// ever a file of its own.
TEST(Safety, ALinkToADescriptorBesideAnInputIsNotWrittenThrough) {
    TempDir dir;
    fs::create_directories(dir / "tree");
    const Bytes a = text_like(200000, 9);
    write_file(dir / "tree/a", a);
    write_file(dir / "tree/b", to_bytes("x\n"));
    fs::create_symlink("/proc/self/fd/1", dir / "tree/b.vz");
    write_file(dir / "out", {});
    const HookedRun run = run_hooked("vz", {"-r", "--rm", "-T1", "tree"}, dir.path(),
                                     {.env = {}, .stdout_file = (dir / "out").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vz: tree/b.vz: already exists; not overwritten\n");
    EXPECT_EQ(read_file(dir / "out"), Bytes{});
    EXPECT_EQ(sorted_names(dir / "tree"), (std::vector<std::string>{"a.vz", "b", "b.vz"}));
    EXPECT_EQ(stream_part(read_file(dir / "tree/a.vz")), compress_bytes(a));
}

// A directory made in an output tree is no more open than the input's
// directory it stands for, and has its owner: a private directory's files
// stay out of reach.
TEST(Safety, AMirroredDirectoryIsAsPrivateAsItsInput) {
    TempDir dir;
    fs::create_directories(dir / "disk/priv");
    const Bytes a = text_like(5000, 11);
    write_file(dir / "disk/priv/A", a);
    write_file(dir / "disk/priv/A.VZ", vz_file_of(a, dir / "disk/priv/A"));
    fs::remove(dir / "disk/priv/A");
    ASSERT_EQ(::chmod((dir / "disk/priv").c_str(), 0700), 0);
    const HookedRun run = run_hooked("vz", {"-dr", "--output-dir-mirror=out", "disk"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/disk/priv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(read_file(dir / "out/disk/priv/A"), a);
}

// Taken by content, a file whose name says it is compressed and whose
// header is damaged or cut is reported, not passed over. A link given by
// name is read through: an output tree writes nothing beside it.
TEST(Safety, AnyNameStillReportsWhatItsNameSaysIsCompressed) {
    TempDir dir;
    fs::create_directories(dir / "d");
    const Bytes a = text_like(5000, 12);
    write_file(dir / "d/A", a);
    Bytes bad = vz_file_of(a, dir / "d/A");
    bad[0] ^= 1;
    write_file(dir / "d/BAD.VZ", bad);
    write_file(dir / "d/CUT.VZ", {0xA8, 0x51, 0x58, 0xA8, 0x10, 0x00});
    fs::remove(dir / "d/A");
    const HookedRun run = run_hooked("vz", {"-tr", "--any-name", "d"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("vz: d/BAD.VZ: not a Vornaki file\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("vz: d/CUT.VZ: too short to hold a header: damaged\n"), std::string::npos)
        << run.err;

    write_file(dir / "g.vz", vz_file_of(a, dir / "d"));
    fs::create_symlink("g.vz", dir / "l.vz");
    const HookedRun linked = run_hooked("vz", {"-d", "--output-dir-mirror=o", "l.vz"}, dir.path());
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(read_file(dir / "o/l"), a);

    // To standard output, nothing is restored to a file: the summary says so.
    const HookedRun to_stdout = run_hooked("vz", {"-dc", "--any-name", "g.vz"}, dir.path());
    EXPECT_EQ(to_stdout.status, 0);
    EXPECT_EQ(to_stdout.err,
              "vz: 1 file expanded to standard output, 0 damaged, 0 passed over (not in the format)\n");
}

}  // namespace
}  // namespace vornaki::test
