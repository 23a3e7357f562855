// Getting a DOS disk back: compressed files under whatever names their
// owners typed, found by their content, restored into a tree of their own,
// the disk left exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "support.hpp"

namespace vornaki::test {
namespace {

namespace fs = std::filesystem;

// 2024-05-17 13:45:30 UTC and other moments, all at even seconds, as a DOS
// stamp holds them.
constexpr std::time_t WHEN = 1715953530;
constexpr std::time_t DAY = 86400;

void set_mtime(const fs::path& path, std::time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::time_t mtime_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec;
}

// What a tree holds: each name below it with its kind, bytes and time to
// the nanosecond, the tree's own directory included.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> all;
    const auto look = [&](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        std::ostringstream line;
        line << std::oct << st.st_mode << std::dec << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
        if (S_ISREG(st.st_mode)) {
            const Bytes b = read_file(p);
            line << " " << std::string(b.begin(), b.end());
        }
        all[fs::relative(p, root.parent_path()).string()] = line.str();
    };
    look(root);
    for (const auto& e : fs::recursive_directory_iterator(root)) look(e.path());
    return all;
}

// The files of a tree, relative to it, with their bytes and times.
std::map<std::string, std::pair<Bytes, std::time_t>> files_in(const fs::path& root) {
    std::map<std::string, std::pair<Bytes, std::time_t>> all;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            all[fs::relative(e.path(), root).string()] = {read_file(e.path()), mtime_of(e.path())};
    return all;
}

// An original, made with its time, and compressed by the DOS form under the
// name `packed` (relative to `dir`).
struct Original {
    std::string packed;
    Bytes bytes;
    std::time_t when;
};

void pack_with_dos_form(const fs::path& dir, const Original& o) {
    const fs::path src = dir / "src" / fs::path(o.packed).filename();
    fs::create_directories(src.parent_path());
    fs::create_directories((dir / o.packed).parent_path());
    write_file(src, o.bytes);
    set_mtime(src, o.when);
    const ProgramRun run = run_program({src.string(), o.packed, "/c"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
}

const std::vector<Original>& originals() {
    static const std::vector<Original> all = {
        {"DISK/DATA.VZ", text_like(20000, 1), WHEN},                        // the suffix in capitals
        {"DISK/notes.vz", to_bytes("ABABABAB notes\n"), WHEN - DAY},        // in small letters
        {"DISK/REPORT.CMP", random_bytes(3000, 7), WHEN - 2 * DAY},         // another extension
        {"DISK/MEMO", text_like(5000, 3), WHEN - 3 * DAY},                  // no extension
        {"DISK/SUB/DEEP/PROG.EX_", random_bytes(9000, 9), WHEN - 4 * DAY},  // nested
    };
    return all;
}

// Where each original comes back in a mirror of DISK under OUT.
const std::map<std::string, std::string> restored_as = {
    {"DISK/DATA.VZ", "DISK/DATA"},
    {"DISK/notes.vz", "DISK/notes"},
    {"DISK/REPORT.CMP", "DISK/REPORT.CMP"},
    {"DISK/MEMO", "DISK/MEMO"},
    {"DISK/SUB/DEEP/PROG.EX_", "DISK/SUB/DEEP/PROG.EX_"},
};

const Bytes BROKEN_TEXT = text_like(20000, 5);

// The disk: the five compressed files, plain files (one of them begins
// with the signature but is too short for a header), and one compressed
// file cut short; every time, a directory's too, set before the run.
void make_disk(const TempDir& t) {
    for (const Original& o : originals()) pack_with_dos_form(t.path(), o);
    pack_with_dos_form(t.path(), {"DISK/SUB/BROKEN.CMP", BROKEN_TEXT, WHEN});
    Bytes broken = read_file(t / "DISK/SUB/BROKEN.CMP");
    broken.resize(3000);
    write_file(t / "DISK/SUB/BROKEN.CMP", broken);
    write_file(t / "DISK/README.TXT", to_bytes("plain text, never compressed\n"));
    write_file(t / "DISK/SUB/LETTER", to_bytes("Dear reader,\n"));
    const Bytes stub(broken.begin(), broken.begin() + 6);
    write_file(t / "DISK/SUB/STUB", stub);
    for (const char* plain : {"DISK/README.TXT", "DISK/SUB/LETTER", "DISK/SUB/STUB", "DISK/SUB/BROKEN.CMP"})
        set_mtime(t / plain, WHEN - 10 * DAY);
    for (const char* dir : {"DISK/SUB/DEEP", "DISK/SUB", "DISK"}) set_mtime(t / dir, WHEN - 20 * DAY);
    fs::remove_all(t / "src");
}

// The line that names the damaged file: where its damage was seen, as -t
// reports it.
std::string damage_line(const TempDir& t) {
    const ProgramRun run = run_vz({"-t", "DISK/SUB/BROKEN.CMP"}, t.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("vz: DISK/SUB/BROKEN.CMP: damaged at code ")) << run.err;
    return run.err.substr(0, run.err.size() - 1);
}

TEST(Recovery, ADiskComesBackByContentAndIsLeftAsItWas) {
    TempDir t;
    make_disk(t);
    const std::string damaged = damage_line(t);
    const auto disk_before = snapshot(t / "DISK");

    const ProgramRun run = run_vz({"-d", "-r", "--any-name", "--output-dir-mirror=OUT", "DISK"}, t.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, damaged + "; what could be read is in OUT/DISK/SUB/BROKEN.CMP.damaged\n" +
                           "vz: 5 files restored, 1 damaged, 3 passed over (not in the format)\n");

    // Every original, with its stored time; what could be read of the
    // damaged one under a name that says so, as -dc writes it out; nothing
    // else, and no directory for the plain files alone.
    const auto out = files_in(t / "OUT");
    std::map<std::string, std::pair<Bytes, std::time_t>> want;
    for (const Original& o : originals()) want[restored_as.at(o.packed)] = {o.bytes, o.when};
    for (const auto& [name, file] : want) {
        ASSERT_EQ(out.count(name), 1u) << name;
        EXPECT_TRUE(out.at(name).first == file.first) << name;
        EXPECT_EQ(out.at(name).second, file.second) << name;
    }
    const std::string kept = "DISK/SUB/BROKEN.CMP.damaged";
    ASSERT_EQ(out.count(kept), 1u);
    EXPECT_EQ(out.size(), want.size() + 1);
    const Bytes& part = out.at(kept).first;
    const ProgramRun dc = run_vz({"-dc", "DISK/SUB/BROKEN.CMP"}, t.path());
    EXPECT_EQ(dc.status, 1);
    EXPECT_EQ(std::string(part.begin(), part.end()), dc.out);
    EXPECT_FALSE(part.empty());
    EXPECT_LT(part.size(), BROKEN_TEXT.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), BROKEN_TEXT.begin()));

    // The disk, byte for byte and time for time, its directories' included.
    EXPECT_EQ(snapshot(t / "DISK"), disk_before);

    // Testing and listing take exactly the files in the format.
    const ProgramRun test = run_vz({"-t", "-r", "--any-name", "DISK"}, t.path());
    EXPECT_EQ(test.status, 1);
    EXPECT_EQ(test.out, "");
    EXPECT_EQ(test.err, damaged + "\nvz: 5 files intact, 1 damaged, 3 passed over (not in the format)\n");
    const ProgramRun quiet = run_vz({"-q", "-t", "-r", "--any-name", "DISK"}, t.path());
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.err, damaged + "\n");
    const ProgramRun list = run_vz({"-l", "-r", "--any-name", "DISK"}, t.path());
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.err, "vz: 6 files listed, 3 passed over (not in the format)\n");
    std::vector<std::string> listed;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) listed.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(listed, (std::vector<std::string>{"name", "DISK/DATA.VZ", "DISK/MEMO", "DISK/REPORT.CMP",
                                                "DISK/SUB/BROKEN.CMP", "DISK/SUB/DEEP/PROG.EX_",
                                                "DISK/notes.vz", "(totals)"}));
    // The whole tree of a clean disk passes.
    const ProgramRun clean = run_vz({"-t", "-r", "--any-name", "DISK/SUB/DEEP", "DISK/MEMO"}, t.path());
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.err, "vz: 2 files intact, 0 damaged, 0 passed over (not in the format)\n");
    EXPECT_EQ(snapshot(t / "DISK"), disk_before);
}

TEST(Recovery, ALinkPlantedInTheOutputTreeIsNotFollowed) {
    TempDir t;
    pack_with_dos_form(t.path(), originals()[0]);
    fs::create_directories(t / "OUT");
    fs::create_directories(t / "elsewhere");
    fs::create_directory_symlink("../elsewhere", t / "OUT/DISK");
    const ProgramRun run = run_vz({"-d", "--output-dir-mirror=OUT", "DISK/DATA.VZ"}, t.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vz: OUT/DISK: is a symbolic link -- not followed\n");
    EXPECT_EQ(sorted_names(t / "elsewhere"), std::vector<std::string>{});
    EXPECT_EQ(sorted_names(t / "DISK"), std::vector<std::string>{"DATA.VZ"});
}

TEST(Recovery, NamesThatMeetInAFlatTreeAreNeverReplaced) {
    TempDir t;
    Original first = originals()[0];
    Original second = {"DISK/SUB/DATA.VZ", to_bytes("the second DATA\n"), WHEN - DAY};
    pack_with_dos_form(t.path(), first);
    pack_with_dos_form(t.path(), second);
    const auto disk_before = snapshot(t / "DISK");
    // Not even with -f, which replaces only what stood there before the run.
    fs::create_directories(t / "FLAT");
    write_file(t / "FLAT/DATA", to_bytes("from an earlier run\n"));
    const ProgramRun run = run_vz({"-d", "-r", "-f", "-T1", "--output-dir-flat=FLAT", "DISK"}, t.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vz: FLAT/DATA: already exists; not overwritten\n");
    EXPECT_EQ(sorted_names(t / "FLAT"), std::vector<std::string>{"DATA"});
    EXPECT_TRUE(read_file(t / "FLAT/DATA") == first.bytes);
    EXPECT_EQ(mtime_of(t / "FLAT/DATA"), first.when);
    EXPECT_EQ(snapshot(t / "DISK"), disk_before);
}

// Where a program is found: the PATH, then the superuser's directories,
// where Debian puts mkfs.fat.
std::string find_tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t colon = std::min(dirs.find(':', at), dirs.size());
        const std::string dir = dirs.substr(at, colon - at);
        at = colon + 1;
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    }
    return {};
}

// Runs a shell command line in `dir`, in UTC; its exit status.
int shell(const std::string& line, const fs::path& dir, const std::string& path = "") {
    const std::string command = "cd '" + dir.string() + "' && TZ=UTC MTOOLS_SKIP_CHECK=1 " +
                                (path.empty() ? "" : "PATH='" + path + "' ") + "sh -c '" + line +
                                "' >/dev/null 2>&1";
    return std::system(command.c_str());
}

// The lines of the README's recovery of a floppy image: the copy off the
// image, and the recovery.
std::vector<std::string> readme_recovery() {
    std::ifstream readme(vectors_dir() / "../../README.md");
    std::vector<std::string> lines;
    for (std::string line; std::getline(readme, line);)
        if (line.starts_with("    ") && (line.find("mcopy -s -m -i disk.img") != std::string::npos ||
                                         line.find("vz -d -r --any-name") != std::string::npos))
            lines.push_back(line.substr(4));
    return lines;
}

TEST(Recovery, AFloppyImageComesBackWithTheReadmesTwoCommands) {
    const std::string mkfs = find_tool("mkfs.fat");
    const std::string mcopy = find_tool("mcopy");
    if (mkfs.empty() || mcopy.empty())
        GTEST_SKIP() << "needs mkfs.fat (Debian: dosfstools) and mcopy (Debian: mtools)";
    const std::vector<std::string> commands = readme_recovery();
    ASSERT_EQ(commands.size(), 2u) << "README.md shows the copy off the image and the recovery";

    TempDir t;
    // The files as the DOS form makes them, under DOS names, on a 1.44 MB
    // FAT12 image.
    const std::vector<Original> dos = {
        {"DOS/REPORT.CMP", text_like(30000, 11), WHEN},
        {"DOS/DATA.VZ", random_bytes(4000, 12), WHEN - DAY},
        {"DOS/NOTES", to_bytes("notes of a meeting\n"), WHEN - 2 * DAY},
        {"DOS/LETTERS/MEMO.VZ", text_like(3000, 13), WHEN - 3 * DAY},
    };
    for (const Original& o : dos) pack_with_dos_form(t.path(), o);
    fs::remove_all(t / "src");
    write_file(t / "DOS/README.TXT", to_bytes("plain text\n"));
    ASSERT_EQ(shell(mkfs + " -C disk.img 1440", t.path()), 0);
    EXPECT_EQ(fs::file_size(t / "disk.img"), 1440u * 1024u);
    ASSERT_EQ(
        shell(
            mcopy + " -s -m -i disk.img DOS/LETTERS DOS/DATA.VZ DOS/NOTES DOS/README.TXT DOS/REPORT.CMP ::/",
            t.path()),
        0);

    const std::string path =
        std::string(VORNAKI_VZ_DIR) + ":" + fs::path(mcopy).parent_path().string() + ":/usr/bin:/bin";
    ASSERT_EQ(shell(commands[0], t.path(), path), 0) << commands[0];
    const auto copied = snapshot(t / "disk");
    EXPECT_EQ(shell(commands[1], t.path(), path), 0) << commands[1];

    std::map<std::string, std::pair<Bytes, std::time_t>> want = {
        {"disk/REPORT.CMP", {dos[0].bytes, dos[0].when}},
        {"disk/DATA", {dos[1].bytes, dos[1].when}},
        {"disk/NOTES", {dos[2].bytes, dos[2].when}},
        {"disk/LETTERS/MEMO", {dos[3].bytes, dos[3].when}},
    };
    const auto out = files_in(t / "restored");
    EXPECT_EQ(out.size(), want.size());
    for (const auto& [name, file] : want) {
        ASSERT_EQ(out.count(name), 1u) << name;
        EXPECT_TRUE(out.at(name).first == file.first) << name;
        EXPECT_EQ(out.at(name).second, file.second) << name;
    }
    EXPECT_EQ(snapshot(t / "disk"), copied);
}

}  // namespace
}  // namespace vornaki::test
