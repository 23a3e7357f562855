// Outputs are never more readable than their inputs: their bits under
// another group, their access ACLs, and what a new file takes from its
// directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "files/permissions.hpp"
#include "support.hpp"

namespace vornaki::test {
namespace {

namespace fs = std::filesystem;

constexpr unsigned OTHER = 65534;  // runs the programs where they must not be the superuser
constexpr unsigned BOB = 4242;     // the user an ACL keeps out
constexpr unsigned CAROL = 4343;   // a user no ACL names
// A group that no run of the tests belongs to.
constexpr gid_t STRANGERS = 4444;

// The attribute's layout: a version, then entries sorted by tag and id.
constexpr std::uint16_t USER_OBJ = 0x01, USER = 0x02, GROUP_OBJ = 0x04, GROUP = 0x08, MASK = 0x10,
                        OTHERS = 0x20;
constexpr std::uint32_t NO_ID = 0xFFFFFFFF;
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id = NO_ID;
};

Bytes acl_bytes(std::initializer_list<AclEntry> entries) {
    Bytes bytes = {2, 0, 0, 0};
    for (const AclEntry& e : entries)
        for (int i = 0; i < 8; ++i) {
            const std::uint64_t packed =
                e.tag | static_cast<std::uint64_t>(e.perm) << 16 | static_cast<std::uint64_t>(e.id) << 32;
            bytes.push_back(static_cast<std::uint8_t>(packed >> (8 * i)));
        }
    return bytes;
}

// What `setfacl -m u:bob:--- in` makes of a file of mode 0644.
const Bytes BOB_DENIED = acl_bytes({{USER_OBJ, 6}, {USER, 0, BOB}, {GROUP_OBJ, 4}, {MASK, 4}, {OTHERS, 4}});

// Sets an ACL attribute of `file`; false where its file system keeps none.
bool set_acl(const fs::path& file, const Bytes& acl, const char* which = ACCESS_ACL) {
    if (::setxattr(file.c_str(), which, acl.data(), acl.size(), 0) == 0) return true;
    EXPECT_EQ(errno, ENOTSUP) << file << ": " << std::strerror(errno);
    return false;
}

#define SET_ACL_OR_SKIP(...) \
    if (!set_acl(__VA_ARGS__)) GTEST_SKIP() << "the file system of the temporary directory keeps no ACLs"

// The access ACL of `file`; nothing where it has none.
std::optional<Bytes> acl_of(const fs::path& file) {
    Bytes acl(1024);
    const ssize_t n = ::getxattr(file.c_str(), ACCESS_ACL, acl.data(), acl.size());
    if (n < 0) {
        EXPECT_EQ(errno, ENODATA) << file << ": " << std::strerror(errno);
        return std::nullopt;
    }
    acl.resize(static_cast<std::size_t>(n));
    return acl;
}

mode_t mode_of(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 07777;
}

// Whether this process, and so a run it starts as another user, is in
// `group`.
bool in_group(gid_t group) {
    gid_t groups[256];
    const int n = ::getgroups(256, groups);
    return ::getgid() == group ||
           std::find(groups, groups + std::max(n, 0), group) != groups + std::max(n, 0);
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

struct ModeCase {
    mode_t input;
    bool same_group;
    mode_t expected;
};

// The group's members are others on a copy of another group, and the copy
// group's members were others on the input: neither may gain.
const ModeCase mode_cases[] = {
    {0644, true, 0644},
    {0604, true, 0604},
    {0640, true, 0640},
    {0000, true, 0000},
    {04755, true, 0755},  // no setuid, setgid or sticky bit
    {0644, false, 0604},  // the group's bits go, as they always did
    {0604, false, 0600},  // others, the input's group among them, get what that group had
    {0640, false, 0600},
    {0664, false, 0604},
    {0675, false, 0605},  // each bit alone: the group had rwx,
                          // others r-x
    {0752, false, 0700},
    {0777, false, 0707},
    {02775, false, 0705},
};

TEST(Permissions, ACopyUnderAnotherGroupGivesNoOneMore) {
    for (const ModeCase& c : mode_cases) {
        const gid_t input_gid = 100;
        const gid_t output_gid = c.same_group ? input_gid : 200;
        EXPECT_EQ(octal(carried_mode(S_IFREG | c.input, input_gid, output_gid)), octal(c.expected))
            << octal(c.input) << (c.same_group ? " under the same group" : " under another group");
    }
}

TEST(Permissions, OnlyEntriesTheBitsCannotSayAreExtended) {
    struct Case {
        const char* what;
        Bytes acl;
        bool extended;
    };
    const Bytes minimal = acl_bytes({{USER_OBJ, 6}, {GROUP_OBJ, 4}, {OTHERS, 4}});
    Bytes another_version = minimal;
    another_version[0] = 1;
    const Case cases[] = {
        {"owner, group and others", minimal, false},
        {"a named user", BOB_DENIED, true},
        {"a named group",
         acl_bytes({{USER_OBJ, 6}, {GROUP_OBJ, 4}, {GROUP, 4, STRANGERS}, {MASK, 4}, {OTHERS, 0}}), true},
        {"a mask alone", acl_bytes({{USER_OBJ, 6}, {GROUP_OBJ, 4}, {MASK, 0}, {OTHERS, 4}}), true},
        {"nothing at all", Bytes{}, true},
        {"another version", another_version, true},
        {"a cut entry", Bytes(minimal.begin(), minimal.end() - 1), true},
    };
    for (const Case& c : cases) EXPECT_EQ(has_extended_entries(c.acl), c.extended) << c.what;
}

// Two files of the same group, open: `in` and `out`.
struct FilePair {
    TempDir dir;
    int in = -1;
    int out = -1;
    FilePair() {
        write_file(dir / "in", to_bytes("secret"));
        write_file(dir / "out", to_bytes("secret"));
        in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
        out = ::open((dir / "out").c_str(), O_WRONLY | O_CLOEXEC);
    }
    ~FilePair() {
        ::close(in);
        ::close(out);
    }
};

TEST(Permissions, AnAclIsCarriedEntryForEntry) {
    FilePair files;
    SET_ACL_OR_SKIP(files.dir / "in", BOB_DENIED);
    EXPECT_EQ(carry_acl(files.in, files.out, true), AclCarried::carried);
    EXPECT_EQ(acl_of(files.dir / "out"), acl_of(files.dir / "in"));
    EXPECT_EQ(acl_of(files.dir / "out"), BOB_DENIED);
    // Under another group the owning group's entry would speak for others.
    ASSERT_EQ(::fremovexattr(files.out, ACCESS_ACL), 0);
    EXPECT_EQ(carry_acl(files.in, files.out, false), AclCarried::not_carried);
    EXPECT_EQ(acl_of(files.dir / "out"), std::nullopt);
}

// A new file takes its directory's default ACL; a copy of a file without one
// must not keep it.
TEST(Permissions, AnOutputLosesEntriesItsInputHasNot) {
    FilePair files;
    SET_ACL_OR_SKIP(files.dir / "out", BOB_DENIED);
    EXPECT_EQ(carry_acl(files.in, files.out, true), AclCarried::plain);
    EXPECT_EQ(acl_of(files.dir / "out"), std::nullopt);
    SET_ACL_OR_SKIP(files.dir / "out", BOB_DENIED);
    EXPECT_EQ(carry_acl(files.in, files.out, false), AclCarried::plain);
    EXPECT_EQ(acl_of(files.dir / "out"), std::nullopt);
}

// The runs that write an output beside their input, for either program:
// a compression, and the expansion of what it wrote.
struct ProgramCase {
    const char* what;
    std::vector<std::string> compress;
    std::vector<std::string> expand;
    bool vz;
};
const ProgramCase program_cases[] = {
    {"vornaki", {"in", "out", "/c/n"}, {"out", "back", "/d/n"}, false},
    {"vz", {"-o", "out", "in"}, {"-d", "-o", "back", "out"}, true},
};

int run(const ProgramCase& c, const std::vector<std::string>& args, const fs::path& dir) {
    return c.vz ? run_vz(args, dir).status : run_program(args, dir).status;
}

int run_as(const ProgramCase& c, unsigned id, const std::vector<std::string>& args, const fs::path& dir) {
    return c.vz ? run_vz_as(id, args, dir) : run_program_as(id, args, dir);
}

// setfacl -m u:bob:--- in: bob may not read what comes of it either.
TEST(Permissions, AnAclDenyingAUserIsCarriedToTheOutput) {
    for (const ProgramCase& c : program_cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "in", text_like(5000, 1));
        SET_ACL_OR_SKIP(dir / "in", BOB_DENIED);
        ASSERT_EQ(run(c, c.compress, dir.path()), 0);
        EXPECT_EQ(acl_of(dir / "out"), BOB_DENIED);
        EXPECT_EQ(octal(mode_of(dir / "out")), "0644");
        ASSERT_EQ(run(c, c.expand, dir.path()), 0);
        EXPECT_EQ(acl_of(dir / "back"), BOB_DENIED);
        EXPECT_TRUE(read_file(dir / "back") == read_file(dir / "in"));
        // And again over the files the first runs wrote.
        ASSERT_EQ(
            run(c, c.vz ? std::vector<std::string>{"-f", "-o", "back", "-d", "out"} : c.expand, dir.path()),
            0);
        EXPECT_EQ(acl_of(dir / "back"), BOB_DENIED);
        if (::geteuid() != 0) continue;
        // Others read the output, as they read the input; bob reads neither.
        const fs::path shared = make_shared_folder(dir);
        fs::rename(dir / "out", shared / "out");
        const int carol = run_vz_as(CAROL, {"-t", "out"}, shared);
        if (carol == 126) GTEST_SKIP() << "other users cannot reach " << shared;
        EXPECT_EQ(carol, 0);
        EXPECT_EQ(run_vz_as(BOB, {"-t", "out"}, shared), 1);
    }
}

// A superuser's vz gives the output the input's owner and group; the ACL
// still comes with them.
TEST(Permissions, AnAclComesWithTheOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to give files away";
    TempDir dir;
    write_file(dir / "in", text_like(5000, 2));
    ASSERT_EQ(::chown((dir / "in").c_str(), OTHER, STRANGERS), 0);
    SET_ACL_OR_SKIP(dir / "in", BOB_DENIED);
    ASSERT_EQ(run_vz({"in"}, dir.path()).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "in.vz").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, OTHER);
    EXPECT_EQ(st.st_gid, STRANGERS);
    EXPECT_EQ(octal(st.st_mode & 07777), "0644");
    EXPECT_EQ(acl_of(dir / "in.vz"), BOB_DENIED);
}

// A directory's default ACL would give bob what the input never gave him.
TEST(Permissions, ANewOutputTakesNothingFromItsDirectory) {
    for (const ProgramCase& c : program_cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "in", text_like(5000, 3));
        fs::permissions(dir / "in", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        SET_ACL_OR_SKIP(dir.path(),
                        acl_bytes({{USER_OBJ, 7}, {USER, 4, BOB}, {GROUP_OBJ, 5}, {MASK, 7}, {OTHERS, 0}}),
                        "system.posix_acl_default");
        ASSERT_EQ(run(c, c.compress, dir.path()), 0);
        EXPECT_EQ(acl_of(dir / "out"), std::nullopt);
        EXPECT_EQ(octal(mode_of(dir / "out")), "0640");
    }
}

// Where the output's file system keeps no ACLs (ramfs), the entries that
// kept bob out cannot come along: the output is its owner's alone.
TEST(Permissions, AnAclTheOutputCannotHoldLeavesItToTheOwner) {
    SKIP_UNLESS_SYSTEM_TESTS("mounts a file system");
    TempDir dir;
    write_file(dir / "in", text_like(5000, 6));
    SET_ACL_OR_SKIP(dir / "in", BOB_DENIED);
    const fs::path plain = dir / "plain";
    fs::create_directory(plain);
    if (::mount("none", plain.c_str(), "ramfs", 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount a file system: " << std::strerror(errno);
    const Unmount unmount{plain.string()};
    for (const ProgramCase& c : program_cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.compress;
        std::replace(args.begin(), args.end(), std::string("out"), std::string("plain/out"));
        ASSERT_EQ(run(c, args, dir.path()), 0);
        EXPECT_EQ(octal(mode_of(plain / "out")), "0600");
        fs::remove(plain / "out");
    }
}

// The run's user is not in the input's group, so the output has the user's
// own: the input's group members are others on it, and must not read it
// when they could not read the input. An ACL cannot be carried to a file of
// another group: the output is its owner's alone.
TEST(Permissions, AnOutputOfAnotherGroupGivesNoOneMore) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run the programs as another user";
    if (in_group(STRANGERS)) GTEST_SKIP() << "the tests run in group " << STRANGERS << ", meant for none";
    struct Case {
        mode_t input;
        const Bytes* acl;
        const char* expected;
    };
    const Case cases[] = {
        {0604, nullptr, "0600"},
        {0644, nullptr, "0604"},
        {0640, nullptr, "0600"},
        {0644, &BOB_DENIED, "0600"},
    };
    for (const ProgramCase& c : program_cases)
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(c.what) + " on " + octal(k.input) + (k.acl ? " with an ACL" : ""));
            TempDir dir;
            const fs::path shared = make_shared_folder(dir);
            write_file(shared / "in", text_like(5000, 4));
            ASSERT_EQ(::chown((shared / "in").c_str(), OTHER, STRANGERS), 0);
            ASSERT_EQ(::chmod((shared / "in").c_str(), k.input), 0);
            if (k.acl != nullptr) SET_ACL_OR_SKIP(shared / "in", *k.acl);
            const int status = run_as(c, OTHER, c.compress, shared);
            if (status == 126) GTEST_SKIP() << "the other user cannot reach " << shared;
            ASSERT_EQ(status, 0);
            struct stat st {};
            ASSERT_EQ(::stat((shared / "out").c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, OTHER);
            EXPECT_EQ(st.st_gid, OTHER);
            EXPECT_EQ(octal(st.st_mode & 07777), k.expected);
            EXPECT_EQ(acl_of(shared / "out"), std::nullopt);
        }
}

// The same for a file of the user's that is written in place, its
// directory taking no new file.
TEST(Permissions, AFileWrittenInPlaceGivesNoOneMore) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to run the program as another user";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    write_file(dir / "in", text_like(5000, 5));
    ASSERT_EQ(::chown((dir / "in").c_str(), OTHER, STRANGERS), 0);
    ASSERT_EQ(::chmod((dir / "in").c_str(), 0604), 0);
    write_file(dir / "out", {});
    ASSERT_EQ(::chown((dir / "out").c_str(), OTHER, OTHER), 0);
    const int status = run_program_as(OTHER, {"in", "out", "/c/n"}, dir.path());
    if (status == 126) GTEST_SKIP() << "the other user cannot reach " << dir.path();
    ASSERT_EQ(status, 0);
    EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"in", "out"}));
    EXPECT_EQ(octal(mode_of(dir / "out")), "0600");
    EXPECT_TRUE(stream_part(read_file(dir / "out")) == compress_bytes(read_file(dir / "in")));
}

}  // namespace
}  // namespace vornaki::test
