// End-to-end runs of the built program: exit status, standard output as exact
// bytes, standard error, and what is left on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "front/console.hpp"
#include "support.hpp"

namespace vornaki::test {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t VECTOR_MTIME = 1715953531;  // 2024-05-17 13:45:31 UTC

void set_mtime(const fs::path& p, std::time_t t) {
    const utimbuf times{t, t};
    ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

std::time_t mtime_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mtime;
}

const std::string banner(banner_text());
const std::string KEPT = "a file that must keep its bytes";

// What a compressed file that a run replaces may hold: a run replaces only
// a file of the kind it writes.
Bytes packed(const std::string& text) { return to_bytes("\xA8QX\xA8" + text); }

// Another user (and group), for the tests that the superuser runs.
constexpr unsigned OTHER = 65534;

TEST(Program, UsageTextOnIncompleteLines) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{}, {"a"}, {"a", "b"}, {"a", "b", "/n"}, {"", "b", "/c"}}) {
        const ProgramRun r = run_program(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out,
                  "FORMAT: vornaki [input file] [output file] [/c][/d][/n]\r\n"
                  "        /c - Compression /d - Decompression /n - No logo");
        EXPECT_EQ(r.err, "");
    }
}

TEST(Program, CompressAndExpandTranscripts) {
    TempDir dir;
    write_file(dir / "ab.txt", to_bytes("AB"));
    set_mtime(dir / "ab.txt", VECTOR_MTIME);

    const ProgramRun c = run_program({"ab.txt", "ab.vz", "/c"}, dir.path());
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, banner + "Compressing: ab.txt\r\nOrig. size: 02\r\nComp. size: 04\r\nRatio: 200.00%");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(read_file(dir / "ab.vz"),
              (Bytes{0xA8, 0x51, 0x58, 0xA8, 2, 0, 0, 0, 0xB1, 0x58, 0xAF, 0x6D, 0x08, 0x02, 0x80, 0x10}));

    const ProgramRun cn = run_program({"ab.txt", "ab2.vz", "/C/N"}, dir.path());
    EXPECT_EQ(cn.out, "Compressing: ab.txt\r\nOrig. size: 02\r\nComp. size: 04\r\nRatio: 200.00%");

    const ProgramRun d = run_program({"ab.vz", "ab.out", "/d"}, dir.path());
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, banner + "Expanding: ab.vz --> ab.out\r\nComp. size: 04\r\nExp. Size: 02");
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(read_file(dir / "ab.out"), to_bytes("AB"));
    EXPECT_EQ(mtime_of(dir / "ab.out"), VECTOR_MTIME - 1);  // two-second steps

    const ProgramRun dn = run_program({"ab.vz", "ab2.out", "/n", "/d"}, dir.path());
    EXPECT_EQ(dn.out, "Expanding: ab.vz --> ab2.out\r\nComp. size: 04\r\nExp. Size: 02");
}

TEST(Program, EmptyFileTranscript) {
    TempDir dir;
    write_file(dir / "empty", {});
    const ProgramRun c = run_program({"empty", "empty.vz", "/c/n"}, dir.path());
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "Compressing: empty\r\nOrig. size: 00\r\nComp. size: 02\r\nRatio: 00.00%");
    EXPECT_EQ(fs::file_size(dir / "empty.vz"), 14u);
    const ProgramRun d = run_program({"empty.vz", "empty.out", "/d/n"}, dir.path());
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, "Expanding: empty.vz --> empty.out\r\nComp. size: 02\r\nExp. Size: 00");
    EXPECT_EQ(fs::file_size(dir / "empty.out"), 0u);
}

TEST(Program, VectorsAreWrittenExactlyWithTheirHeaders) {
    TempDir dir;
    for (const auto& entry : fs::directory_iterator(vectors_dir())) {
        if (entry.path().extension() != ".vz") continue;
        const std::string name = entry.path().stem().string();
        fs::copy_file(vectors_dir() / name, dir / name);
        set_mtime(dir / name, VECTOR_MTIME);
        const ProgramRun c = run_program({name, name + ".vz", "/c", "/n"}, dir.path());
        EXPECT_EQ(c.status, 0) << name;
        EXPECT_TRUE(read_file(dir / (name + ".vz")) == read_file(entry.path())) << name;
        const ProgramRun d = run_program({name + ".vz", name + ".out", "/d", "/n"}, dir.path());
        EXPECT_EQ(d.status, 0) << name << d.err;
        EXPECT_TRUE(read_file(dir / (name + ".out")) == read_file(dir / name)) << name;
        EXPECT_EQ(mtime_of(dir / (name + ".out")), VECTOR_MTIME - 1) << name;
    }
}

TEST(Program, NamesWithBlanksAndSwitchesInsideText) {
    TempDir dir;
    write_file(dir / "my file", to_bytes("hello hello hello"));
    const ProgramRun c = run_program({"my file", "out file", "x/cy"}, dir.path());
    EXPECT_EQ(c.status, 0);
    EXPECT_TRUE(c.out.starts_with(banner + "Compressing: my file\r\n"));
    const ProgramRun d = run_program({"out file", "back", "/D/N"}, dir.path());
    EXPECT_EQ(d.out, "Expanding: out file --> back\r\nComp. size: 18\r\nExp. Size: 17");
    EXPECT_EQ(read_file(dir / "back"), to_bytes("hello hello hello"));
}

TEST(Program, OutputTakesThePermissionBitsOfTheInput) {
    TempDir dir;
    write_file(dir / "secret", to_bytes("private"));
    fs::permissions(dir / "secret", fs::perms::owner_read | fs::perms::owner_write);
    write_file(dir / "secret.vz", {});
    fs::permissions(dir / "secret.vz", fs::perms::all);
    ASSERT_EQ(run_program({"secret", "secret.vz", "/c"}, dir.path()).status, 0);
    EXPECT_EQ(fs::status(dir / "secret.vz").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(run_program({"secret.vz", "secret.out", "/d"}, dir.path()).status, 0);
    EXPECT_EQ(fs::status(dir / "secret.out").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // A device is never changed.
    ASSERT_EQ(run_program({"secret", "/dev/null", "/c"}, dir.path()).status, 0);
    EXPECT_NE(fs::status("/dev/null").permissions() & fs::perms::others_write, fs::perms::none);
}

// A successful run replaces what the output name held; a symbolic link is
// written through, so that it keeps pointing at the new contents.
TEST(Program, ExistingOutputIsReplacedAndLinksAreFollowed) {
    TempDir dir;
    write_file(dir / "ab.txt", to_bytes("AB"));
    write_file(dir / "ab.vz", packed("an older file, longer than the new one"));
    // Another hard link keeps the old contents.
    fs::create_hard_link(dir / "ab.vz", dir / "old.vz");
    ASSERT_EQ(run_program({"ab.txt", "ab.vz", "/c/n"}, dir.path()).status, 0);
    EXPECT_EQ(fs::file_size(dir / "ab.vz"), 16u);
    EXPECT_EQ(read_file(dir / "old.vz"), packed("an older file, longer than the new one"));
    fs::remove(dir / "old.vz");

    write_file(dir / "target", to_bytes("older"));
    fs::create_symlink("target", dir / "link");
    ASSERT_EQ(run_program({"ab.vz", "link", "/d/n"}, dir.path()).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_file(dir / "target"), to_bytes("AB"));

    // A link to a file not there yet makes it, read from the link's own
    // directory.
    fs::create_directory(dir / "sub");
    fs::create_symlink("../made", dir / "sub" / "dangling");
    ASSERT_EQ(run_program({"ab.vz", "sub/dangling", "/d/n"}, dir.path()).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "sub" / "dangling"));
    EXPECT_EQ(read_file(dir / "made"), to_bytes("AB"));

    EXPECT_EQ(sorted_names(dir.path()),
              (std::vector<std::string>{"ab.txt", "ab.vz", "link", "made", "sub", "target"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sub"), fs::directory_iterator()), 1);
}

// A report nobody reads (standard output a pipe whose reader has gone)
// costs nothing but the report: the run still does its job, whole, and
// leaves nothing of its own behind.
TEST(Program, ReportToAPipeNobodyReadsStillDoesTheJob) {
    TempDir dir;
    const Bytes input = text_like(100000, 4);
    write_file(dir / "in", input);
    EXPECT_EQ(run_program_unread({"in", "out"}, dir.path()).status, 2);

    const ProgramRun c = run_program_unread({"in", "in.vz", "/c"}, dir.path());
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err, "");
    const Bytes packed = read_file(dir / "in.vz");
    EXPECT_TRUE(stream_part(packed) == compress_bytes(input));

    const ProgramRun d = run_program_unread({"in.vz", "back", "/d"}, dir.path());
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.err, "");
    EXPECT_TRUE(read_file(dir / "back") == input);

    EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"back", "in", "in.vz"}));
}

// Named as the output, the standard output carries the data alone, as a
// pipe to another program needs it; the reports, which would otherwise be
// mixed into the data, go to standard error.
TEST(Program, StandardOutputAsTheOutputCarriesTheDataAlone) {
    TempDir dir;
    const Bytes input = text_like(30000, 5);
    write_file(dir / "in", input);
    const ProgramRun plain = run_program({"in", "in.vz", "/c"}, dir.path());
    ASSERT_EQ(plain.status, 0);
    const Bytes packed = read_file(dir / "in.vz");

    for (const std::string name : {"/dev/stdout", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        const ProgramRun c = run_program({"in", name, "/c"}, dir.path());
        EXPECT_EQ(c.status, 0);
        EXPECT_TRUE(to_bytes(c.out) == packed);
        EXPECT_EQ(c.err, plain.out);

        const ProgramRun d = run_program({"in.vz", name, "/d/n"}, dir.path());
        EXPECT_EQ(d.status, 0);
        EXPECT_TRUE(to_bytes(d.out) == input);
        EXPECT_EQ(d.err, "Expanding: in.vz --> " + name +
                             "\r\nComp. size: " + std::to_string(packed.size() - 12) +
                             "\r\nExp. Size: " + std::to_string(input.size()));

        // With standard error sent to the same place (2>&1) the reports
        // have nowhere to go but into the data, and are dropped.
        const ProgramRun cm = run_program_merged({"in", name, "/c"}, dir.path());
        EXPECT_EQ(cm.status, 0);
        EXPECT_TRUE(to_bytes(cm.out) == packed);
        const ProgramRun dm = run_program_merged({"in.vz", name, "/d/n"}, dir.path());
        EXPECT_EQ(dm.status, 0);
        EXPECT_TRUE(to_bytes(dm.out) == input);
    }
    EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"in", "in.vz"}));
}

// A socket as the standard output cannot be opened by name, so it is written
// through the descriptor, and waited on when it was left non-blocking and is
// full.
TEST(Program, AStandardOutputSocketTakesTheDataWhenItCan) {
    TempDir dir;
    const Bytes input = text_like(2'000'000, 7);
    write_file(dir / "in", input);
    ASSERT_EQ(run_program({"in", "in.vz", "/c/n"}, dir.path()).status, 0);
    const Bytes packed = read_file(dir / "in.vz");

    const ProgramRun c = run_program_on_slow_socket({"in", "/dev/stdout", "/c/n"}, dir.path());
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(to_bytes(c.out) == packed);
    const ProgramRun d = run_program_on_slow_socket({"in.vz", "/dev/stdout", "/d/n"}, dir.path());
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(to_bytes(d.out) == input);
}

// A file that the standard output appends to (>>) and that is named as the
// output through the descriptor's link is appended to: what it held stays,
// also when the run fails, and it is only written: its mode and times stay
// as they were.
TEST(Program, StandardOutputAppendingToAFileKeepsWhatItHeld) {
    for (const std::string name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const Bytes input = text_like(30000, 6);
        write_file(dir / "in", input);
        fs::permissions(dir / "in", fs::perms::owner_read | fs::perms::owner_write);
        // A stored date long before the log's own.
        fs::last_write_time(dir / "in", fs::last_write_time(dir / "in") - std::chrono::hours(24 * 365 * 20));
        ASSERT_EQ(run_program({"in", "in.vz", "/c/n"}, dir.path()).status, 0);
        const Bytes packed = read_file(dir / "in.vz");
        Bytes cut(packed.begin(), packed.begin() + 3000);
        write_file(dir / "cut.vz", cut);
        const Bytes held = to_bytes(KEPT);
        write_file(dir / "log", held);
        const auto log_perms =
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
        fs::permissions(dir / "log", log_perms);
        const auto log_time = fs::last_write_time(dir / "log") - std::chrono::hours(24 * 365);
        fs::last_write_time(dir / "log", log_time);

        ASSERT_EQ(run_program_appending_to({"in.vz", name, "/d/n"}, dir.path(), dir / "log").status, 0);
        Bytes expected = held;
        expected.insert(expected.end(), input.begin(), input.end());
        EXPECT_TRUE(read_file(dir / "log") == expected);
        EXPECT_EQ(fs::status(dir / "log").permissions(), log_perms);
        EXPECT_GT(fs::last_write_time(dir / "log"), log_time);

        ASSERT_EQ(run_program_appending_to({"in", name, "/c/n"}, dir.path(), dir / "log").status, 0);
        expected.insert(expected.end(), packed.begin(), packed.end());
        EXPECT_TRUE(read_file(dir / "log") == expected);

        const ProgramRun failed = run_program_appending_to({"cut.vz", name, "/d/n"}, dir.path(), dir / "log");
        EXPECT_EQ(failed.status, 1);
        const Bytes after = read_file(dir / "log");
        ASSERT_GT(after.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), after.begin()));
        EXPECT_TRUE(std::equal(after.begin() + static_cast<std::ptrdiff_t>(expected.size()), after.end(),
                               input.begin()));
        EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"cut.vz", "in", "in.vz", "log"}));
    }
}

// With the standard files closed, the files a run opens must not take their
// numbers: the reports would go into them.
TEST(Program, ClosedStandardFilesDoNotReceiveTheFiles) {
    TempDir dir;
    const Bytes input = text_like(30000, 8);
    write_file(dir / "in", input);
    ASSERT_EQ(run_program_without_standard_files({"in", "in.vz", "/c"}, dir.path()).status, 0);
    const Bytes packed = read_file(dir / "in.vz");
    EXPECT_TRUE(has_signature(packed));
    EXPECT_TRUE(stream_part(packed) == compress_bytes(input));
    ASSERT_EQ(run_program_without_standard_files({"in.vz", "back", "/d"}, dir.path()).status, 0);
    EXPECT_TRUE(read_file(dir / "back") == input);
}

// In a sticky directory (as /tmp) a file may be replaced only by its owner;
// anybody else allowed to write it has it written in place.
TEST(Program, OthersFileInAStickyDirectoryIsWrittenInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run the program as another user";
    TempDir dir;
    const fs::path shared = make_shared_folder(dir);
    const Bytes input = text_like(5000, 2);
    write_file(shared / "in", input);
    write_file(shared / "theirs", packed("a file of another user"));
    fs::permissions(shared / "theirs", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                          fs::perms::others_exec));
    const int status = run_program_as(OTHER, {"in", "theirs", "/c/n"}, shared);
    if (status == 126) GTEST_SKIP() << "the other user cannot reach " << shared;
    ASSERT_EQ(status, 0);
    const Bytes packed = read_file(shared / "theirs");
    EXPECT_TRUE(stream_part(packed) == compress_bytes(input));
    struct stat st {};
    ASSERT_EQ(::stat((shared / "theirs").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // Their own file is still replaced.
    ASSERT_EQ(run_program_as(OTHER, {"theirs", "back", "/d/n"}, shared), 0);
    EXPECT_TRUE(read_file(shared / "back") == input);
    ASSERT_EQ(run_program_as(OTHER, {"in", "back.vz", "/c/n"}, shared), 0);
    ASSERT_EQ(run_program_as(OTHER, {"back.vz", "back", "/d/n"}, shared), 0);
    EXPECT_TRUE(read_file(shared / "back") == input);
    EXPECT_TRUE(read_file(shared / "back.vz") == packed);
}

// A directory that takes no new file (here one its user may not write)
// still lets an existing output that may be written be written in place.
TEST(Program, AnOutputWhoseDirectoryTakesNoNewFileIsWrittenInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run the program as another user";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const Bytes input = text_like(5000, 4);
    write_file(dir / "in", input);
    write_file(dir / "open", packed(KEPT));
    fs::permissions(dir / "open", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::group_write | fs::perms::others_read |
                                      fs::perms::others_write);
    const int status = run_program_as(OTHER, {"in", "open", "/c/n"}, dir.path());
    if (status == 126) GTEST_SKIP() << "the other user cannot reach " << dir.path();
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(stream_part(read_file(dir / "open")) == compress_bytes(input));
    EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"in", "open"}));
}

// Overwriting a file leaves it its owner and group, as writing it in place
// would: the superuser's run gives the new contents the old file's owner
// and group, staged without a name or under a hidden one.
TEST(Program, AReplacedFileKeepsItsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to own files as another user";
    auto owner_of = [](const fs::path& file) {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return std::pair{st.st_uid, st.st_gid};
    };
    TempDir dir;
    const Bytes input = text_like(5000, 3);
    write_file(dir / "in", input);
    for (const UnnamedFiles unnamed : both_stagings) {
        SCOPED_TRACE(::testing::PrintToString(unnamed));
        write_file(dir / "theirs", packed("a file of another user"));
        if (::chown((dir / "theirs").c_str(), OTHER, OTHER) != 0)
            GTEST_SKIP() << "files cannot be given user " << OTHER << " here";
        ASSERT_EQ(run_program_limited({"in", "theirs", "/c/n"}, dir.path(), {}, unnamed).status, 0);
        EXPECT_TRUE(stream_part(read_file(dir / "theirs")) == compress_bytes(input));
        EXPECT_EQ(owner_of(dir / "theirs"), std::pair(OTHER, OTHER));
        write_file(dir / "back", to_bytes("older"));
        ASSERT_EQ(::chown((dir / "back").c_str(), OTHER, OTHER), 0);
        ASSERT_EQ(run_program_limited({"theirs", "back", "/d/n"}, dir.path(), {}, unnamed).status, 0);
        EXPECT_TRUE(read_file(dir / "back") == input);
        EXPECT_EQ(owner_of(dir / "back"), std::pair(OTHER, OTHER));
        EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"back", "in", "theirs"}));
    }
}

// While the system refuses to follow a link that someone else planted in a
// shared directory such as /tmp (fs.protected_symlinks), the output is not
// written through it either: the file it points to stays as it was. One's
// own links there are still followed. The test turns the setting on for its
// length and puts the old value back.
TEST(Program, LinksTheSystemWillNotFollowAreNotFollowed) {
    SKIP_UNLESS_SYSTEM_TESTS("sets fs.protected_symlinks");
    constexpr const char* SETTING = "/proc/sys/fs/protected_symlinks";
    // Written in one call whose result is seen (a stream would write it only
    // when closed, unchecked).
    auto set = [](const std::string& value) {
        const int fd = ::open(SETTING, O_WRONLY | O_CLOEXEC);
        const bool done =
            fd >= 0 && ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
        if (fd >= 0) ::close(fd);
        return done;
    };
    if (::geteuid() != 0 || !fs::exists(SETTING)) GTEST_SKIP() << "needs to set " << SETTING;
    const Bytes old = read_file(SETTING);
    struct Restore {
        decltype(set)& put;
        std::string value;
        ~Restore() { put(value); }
    } restore{set, std::string(old.begin(), old.end())};
    if (!set("1\n") || read_file(SETTING) != to_bytes("1\n")) GTEST_SKIP() << "cannot set " << SETTING;

    TempDir dir;
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    write_file(dir / "in", to_bytes("AB"));
    write_file(dir / "precious", to_bytes(KEPT));
    auto plant = [&](const std::string& link, const std::string& to, unsigned owner) {
        fs::create_symlink(dir / to, shared / link);
        ASSERT_EQ(::lchown((shared / link).c_str(), owner, owner), 0);
    };
    plant("theirs", "precious", OTHER);
    plant("theirs_dangling", "made_by_theirs", OTHER);
    plant("mine", "made_by_mine", 0);

    for (const std::string link : {"theirs", "theirs_dangling"}) {
        SCOPED_TRACE(link);
        const ProgramRun r = run_program({"in", "shared/" + link, "/c/n"}, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "error");
        EXPECT_EQ(r.err, "vornaki: shared/" + link + ": Permission denied\n");
    }
    EXPECT_EQ(read_file(dir / "precious"), to_bytes(KEPT));
    ASSERT_EQ(run_program({"in", "shared/mine", "/c/n"}, dir.path()).status, 0);
    EXPECT_EQ(stream_part(read_file(dir / "made_by_mine")), compress_bytes(to_bytes("AB")));
    EXPECT_EQ(sorted_names(dir.path()),
              (std::vector<std::string>{"in", "made_by_mine", "precious", "shared"}));
    EXPECT_EQ(sorted_names(shared), (std::vector<std::string>{"mine", "theirs", "theirs_dangling"}));
}

// A file that another is bound onto (as containers do with /etc/hosts)
// cannot be renamed over, so it is written in place, in both modes. The test
// binds one file onto another, which only the superuser may.
TEST(Program, AFileMountedOnIsWrittenInPlace) {
    SKIP_UNLESS_SYSTEM_TESTS("binds a file onto another");
    TempDir dir;
    write_file(dir / "in", to_bytes("AB"));
    write_file(dir / "source", to_bytes(KEPT));
    write_file(dir / "mounted", {});
    if (::mount((dir / "source").c_str(), (dir / "mounted").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind a file: " << std::strerror(errno);
    const Unmount unmount{(dir / "mounted").string()};

    write_file(dir / "source", packed(KEPT));
    ASSERT_EQ(run_program({"in", "mounted", "/c/n"}, dir.path()).status, 0);
    EXPECT_EQ(stream_part(read_file(dir / "source")), compress_bytes(to_bytes("AB")));
    write_file(dir / "source", to_bytes(KEPT));
    ASSERT_EQ(run_program({"in", "in.vz", "/c/n"}, dir.path()).status, 0);
    ASSERT_EQ(run_program({"in.vz", "mounted", "/d/n"}, dir.path()).status, 0);
    EXPECT_EQ(read_file(dir / "source"), to_bytes("AB"));
    EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"in", "in.vz", "mounted", "source"}));
}

// Progress goes to standard error only when it is a terminal, and is erased
// at the end; standard output is the same either way.
TEST(Program, ProgressOnlyOnATerminal) {
    TempDir dir;
    write_file(dir / "big", text_like(6 << 20, 3));
    const ProgramRun piped = run_program({"big", "piped.vz", "/c/n"}, dir.path());
    EXPECT_EQ(piped.err, "");
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"big", "big.vz", "/c/n"}, {"big.vz", "big.out", "/d/n"}}) {
        ProgramRun t;
        try {
            t = run_program_on_terminal(args, dir.path());
        } catch (const NoTerminal&) {
            GTEST_SKIP() << "no pseudo-terminals here";
        }
        EXPECT_EQ(t.status, 0);
        EXPECT_NE(t.err.find("% "), std::string::npos) << t.err;
        EXPECT_NE(t.err.find(" MB"), std::string::npos) << t.err;
        const std::size_t last = t.err.find_last_not_of('\b');
        ASSERT_NE(last, std::string::npos);
        EXPECT_EQ(t.err[last], ' ') << "the line is not erased";
        if (args[0] == "big") {
            EXPECT_EQ(t.out, piped.out);
        }
    }
    EXPECT_EQ(read_file(dir / "big.out"), read_file(dir / "big"));
    EXPECT_EQ(read_file(dir / "big.vz"), read_file(dir / "piped.vz"));
}

}  // namespace
}  // namespace vornaki::test
