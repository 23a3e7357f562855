// vz as a user runs it: real files in a temporary directory, real pipes, a
// terminal where the terminal matters. Each row states the exit status,
// both standard files, and every name on disk afterwards with its bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>

#include "lib/container.hpp"
#include "preload.hpp"
#include "support.hpp"

namespace vornaki::test {
namespace {

namespace fs = std::filesystem;

// 2024-05-17 13:45:30 UTC, which the program reads in UTC.
constexpr std::time_t WHEN = 1715953530;
constexpr DosStamp STAMP = {0x58B1, 0x6DAF};
// 2107-06-01 12:00:00 UTC, in the last year a stamp holds, and a year on.
constexpr std::time_t IN_2107 = 4336372800;
constexpr std::time_t IN_2108 = IN_2107 + 366 * 86400;
constexpr DosStamp STAMP_2107 = {(127 << 9) | (6 << 5) | 1, 12 << 11};

// Built on the first call, which comes while vz_cases is being initialised, and reused from then
// on. The size of 20000 shows up again in the listing rows.
const Bytes& text_a() {
    static const Bytes b = text_like(20000, 1);
    return b;
}
// 40 bytes that come out longer when compressed: vz_of() makes 56 of them, which gives the rows a
// negative ratio and a second file of known length for the joined cases.
const Bytes& text_b() {
    static const Bytes b = to_bytes("ABABABABABABABAB the cat sat on the mat\n");
    return b;
}

Bytes vz_of(const Bytes& data, DosStamp stamp = STAMP) {
    // Long enough for the rows that cut or change what it gives.
    if (naming_rows_only()) return Bytes(HEADER_SIZE + 2, 0);
    return vz_file(data, stamp);
}

// Expected output is held as a string while the fixtures are Bytes. Copying by range keeps zero
// bytes, which compressed data may contain.
std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// vz_of(text_a()) cut short inside its stream.
Bytes cut_a() {
    Bytes b = vz_of(text_a());
    // Keeps 3000 of 4838 bytes. The header is intact and still promises 20000, so the file is
    // recognised and listed, but expanding it runs out of data; the last byte left is at offset
    // 2999, the one named in the damage messages.
    b.resize(3000);
    return b;
}

// Has no Vornaki header, so it stands for a foreign input. It also serves as the old content of an
// output, where finding it unchanged proves that nothing was overwritten.
const Bytes FOREIGN = to_bytes("plain text, never compressed\n");

// vz -c a b: two compressed files one after the other.
Bytes joined() {
    // The second file starts right after the first one's stream with a header of its own and no
    // padding between them.
    Bytes b = vz_of(text_a());
    const Bytes second = vz_of(text_b());
    b.insert(b.end(), second.begin(), second.end());
    return b;
}

// A file as it stands with another size in its header.
Bytes with_size(Bytes vz, std::uint32_t size) {
    for (unsigned i = 0; i < 4; ++i) vz[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return vz;
}

// vz_of(text_b()) whose size field had a bit cleared: 36 for 40. Its stream
// still ends as written after 36 bytes; the 6 bytes after are the rest.
Bytes lowered_b() { return with_size(vz_of(text_b()), 36); }

Bytes then(Bytes b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
    return b;
}

// vz_of(text_a()), 4838 bytes, as XMODEM sends it: its last 128-byte block
// padded with 1Ah.
Bytes xmodem_a() { return then(vz_of(text_a()), Bytes(26, 0x1A)); }

// joined() cut after the first file and n bytes of the second.
Bytes joined_cut(std::size_t n) {
    Bytes b = joined();
    b.resize(vz_of(text_a()).size() + n);
    return b;
}

// A file made before the run: its bytes, or a symbolic link's target; or a
// FIFO or a socket. Files and FIFOs get `mtime`.
struct Made {
    enum class Kind { file, fifo, socket };
    std::string path;
    Bytes bytes;
    std::string link_to = {};
    fs::perms perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    Kind kind = Kind::file;
    std::time_t mtime = WHEN;
};

Made socket_at(std::string path) { return {std::move(path), {}, "", {}, Made::Kind::socket}; }

// One run of the program: what is on disk before, how it is started, and what must be true
// afterwards. The fields are filled by position, so a new one belongs at the end with a default,
// or every row has to be changed.
struct VzCase {
    const char* name;
    std::vector<Made> before;
    std::vector<std::string> args;
    // The rows expect 0 for success, 1 when an input or output failed even if others went well, 2
    // for a usage error, and 128 plus the signal number for a run ended by a signal.
    int status;
    std::string out;
    // Compared whole, so the order of the messages counts too. The prefix remains "vz: " when the
    // program is started as vzcat, as full_standard_output shows.
    std::string err;
    // Every name on disk afterwards (directories end in /), with the bytes
    // of those that must hold given ones.
    std::map<std::string, std::optional<Bytes>> after;
    // The name the program is started under, which changes what it does: unvz expands, and vzcat
    // expands to standard output.
    std::string program = "vz";
    // What is piped to standard input; without a value the test hands run_vz() a null pointer.
    std::optional<Bytes> input = std::nullopt;
    VzSpawn::Output output = VzSpawn::Output::piped;
};

using Out = VzSpawn::Output;
// Used in `after` for a name that must exist but whose bytes are not compared. Directories and
// links that are merely expected to be there use it.
constexpr std::nullopt_t ANY = std::nullopt;

const std::string HEAD = "  compressed  uncompressed       ratio  stored date and time  name\n";

// The rows. They compress: made only when the first of them runs, and for
// their names without the codec, so that a fault in it must fail tests, not
// the start or the listing of the test program.
std::vector<VzCase> make_vz_cases() {
    return {
        {"compress", {{"a", text_a()}}, {"a"}, 0, "", "", {{"a", text_a()}, {"a.vz", vz_of(text_a())}}},
        {"compress_verbose",
         {{"a", text_a()}},
         {"-v", "a"},
         0,
         "",
         "a: 75.81% -- created a.vz\n",
         {{"a", text_a()}, {"a.vz", vz_of(text_a())}}},
        {"compress_several",
         {{"a", text_a()}, {"b", text_b()}},
         {"a", "b"},
         0,
         "",
         "",
         {{"a", text_a()}, {"a.vz", vz_of(text_a())}, {"b", text_b()}, {"b.vz", vz_of(text_b())}}},
        {"compress_threads",
         {{"a", text_a()}, {"b", text_b()}},
         {"-T2", "-v", "b", "a"},
         0,
         "",
         "b: -40.00% -- created b.vz\na: 75.81% -- created a.vz\n",
         {{"a", text_a()}, {"a.vz", vz_of(text_a())}, {"b", text_b()}, {"b.vz", vz_of(text_b())}}},
        {"expand", {{"a.vz", vz_of(text_a())}}, {"-d", "a.vz"}, 0, "", "", {{"a", text_a()}, {"a.vz", ANY}}},
        {"expand_a_dos_name",
         {{"A.VZ", vz_of(text_a())}},
         {"A.VZ"},
         0,
         "",
         "",
         {{"A", text_a()}, {"A.VZ", ANY}},
         "unvz"},
        {"expand_verbose",
         {{"a.vz", vz_of(text_a())}},
         {"-dv", "a.vz"},
         0,
         "",
         "a.vz: 75.81% -- created a\n",
         {{"a", text_a()}, {"a.vz", ANY}}},
        {"vzcat",
         {{"a.vz", vz_of(text_a())}, {"b.vz", vz_of(text_b())}},
         {"a.vz", "b.vz"},
         0,
         as_text(text_a()) + as_text(text_b()),
         "",
         {{"a.vz", ANY}, {"b.vz", ANY}},
         "vzcat"},
        {"stdout", {{"a", text_a()}}, {"-c", "a"}, 0, as_text(vz_of(text_a())), "", {{"a", text_a()}}},
        {"output_name",
         {{"a", text_a()}},
         {"-o", "x", "a"},
         0,
         "",
         "",
         {{"a", text_a()}, {"x", vz_of(text_a())}}},
        {"expand_to_a_name",
         {{"a.bin", vz_of(text_a())}},
         {"-d", "-o", "a", "a.bin"},
         0,
         "",
         "",
         {{"a", text_a()}, {"a.bin", ANY}}},
        {"keep_is_the_default", {{"a", text_a()}}, {"-k", "a"}, 0, "", "", {{"a", text_a()}, {"a.vz", ANY}}},
        {"remove_inputs",
         {{"a", text_a()}, {"b.vz", vz_of(text_b())}},
         {"--rm", "a"},
         0,
         "",
         "",
         {{"a.vz", vz_of(text_a())}, {"b.vz", ANY}}},
        {"remove_inputs_expanding",
         {{"a.vz", vz_of(text_a())}},
         {"-d", "--rm", "a.vz"},
         0,
         "",
         "",
         {{"a", text_a()}}},
        {"no_clobber",
         {{"a", text_a()}, {"a.vz", FOREIGN}, {"b", text_b()}},
         {"a", "b"},
         1,
         "",
         "vz: a.vz: already exists; not overwritten\n",
         {{"a", text_a()}, {"a.vz", FOREIGN}, {"b", text_b()}, {"b.vz", vz_of(text_b())}}},
        {"no_clobber_expanding",
         {{"a.vz", vz_of(text_a())}, {"a", FOREIGN}},
         {"-d", "a.vz"},
         1,
         "",
         "vz: a: already exists; not overwritten\n",
         {{"a", FOREIGN}, {"a.vz", ANY}}},
        {"force",
         {{"a", text_a()}, {"a.vz", FOREIGN}},
         {"-f", "a"},
         0,
         "",
         "",
         {{"a", text_a()}, {"a.vz", vz_of(text_a())}}},
        {"one_bad_among_several",
         {{"a.vz", vz_of(text_a())}, {"bad.vz", FOREIGN}, {"b.vz", vz_of(text_b())}},
         {"-d", "a.vz", "bad.vz", "missing.vz", "b.vz"},
         1,
         "",
         "vz: bad.vz: not a Vornaki file\nvz: missing.vz: No such file or directory\n",
         {{"a", text_a()}, {"a.vz", ANY}, {"b", text_b()}, {"b.vz", ANY}, {"bad.vz", FOREIGN}}},
        {"damaged_leaves_no_output",
         {{"cut.vz", cut_a()}},
         {"-d", "--rm", "cut.vz"},
         1,
         "",
         "vz: cut.vz: damaged at code 1838 (byte offset 2999): the stream ends before the stored size; "
         "nothing "
         "written (-c writes out what can be read)\n",
         {{"cut.vz", cut_a()}}},
        {"already_has_the_suffix",
         {{"a.vz", vz_of(text_a())}},
         {"a.vz"},
         1,
         "",
         "vz: a.vz: already has .vz suffix -- unchanged\n",
         {{"a.vz", vz_of(text_a())}}},
        {"unknown_suffix",
         {{"a", text_a()}},
         {"-d", "a"},
         1,
         "",
         "vz: a: unknown suffix -- ignored\n",
         {{"a", text_a()}}},
        {"other_suffix",
         {{"a", text_a()}},
         {"-S", ".lzw", "a"},
         0,
         "",
         "",
         {{"a", text_a()}, {"a.lzw", vz_of(text_a())}}},
        {"other_suffix_expanding",
         {{"a.LZW", vz_of(text_a())}},
         {"-d", "--suffix=.lzw", "a.LZW"},
         0,
         "",
         "",
         {{"a", text_a()}, {"a.LZW", ANY}}},
        {"link_given_by_name",
         {{"a", text_a()}, {"l", {}, "a"}},
         {"l"},
         1,
         "",
         "vz: l: is a symbolic link -- ignored\n",
         {{"a", text_a()}, {"l", ANY}}},
        {"link_followed_with_force",
         {{"a", text_a()}, {"l", {}, "a"}},
         {"-f", "l"},
         0,
         "",
         "",
         {{"a", text_a()}, {"l", ANY}, {"l.vz", vz_of(text_a())}}},
        {"directory_without_recursion",
         {{"d/a", text_a()}},
         {"d"},
         1,
         "",
         "vz: d: is a directory -- ignored\n",
         {{"d/", ANY}, {"d/a", text_a()}}},
        {"recursive",
         {{"d/a", text_a()}, {"d/b.vz", vz_of(text_b())}, {"d/sub/c", text_b()}, {"d/l", {}, "a"}},
         {"-r", "d"},
         0,
         "",
         "",
         {{"d/", ANY},
          {"d/a", text_a()},
          {"d/a.vz", vz_of(text_a())},
          {"d/b.vz", vz_of(text_b())},
          {"d/l", ANY},
          {"d/sub/", ANY},
          {"d/sub/c", text_b()},
          {"d/sub/c.vz", vz_of(text_b())}}},
        // On threads, and with the walk on a thread of its own, a tree's
        // reports come in the walk's order, and what is no regular file is
        // passed over.
        {"recursive_reports_in_order_on_threads",
         {{"d/z", text_a()},
          {"d/s3/a", text_a()},
          {"d/s1/s2/b", text_b()},
          {"d/s1/a", text_a()},
          {"d/b", text_b()},
          {"d/a", text_a()},
          {"d/l", {}, "a"}},
         {"-rv", "-T4", "d"},
         0,
         "",
         "d/a: 75.81% -- created d/a.vz\nd/b: -40.00% -- created d/b.vz\n"
         "d/s1/a: 75.81% -- created d/s1/a.vz\nd/s1/s2/b: -40.00% -- created d/s1/s2/b.vz\n"
         "d/s3/a: 75.81% -- created d/s3/a.vz\nd/z: 75.81% -- created d/z.vz\n",
         {{"d/", ANY},
          {"d/a", ANY},
          {"d/a.vz", vz_of(text_a())},
          {"d/b", ANY},
          {"d/b.vz", vz_of(text_b())},
          {"d/l", ANY},
          {"d/s1/", ANY},
          {"d/s1/a", ANY},
          {"d/s1/a.vz", vz_of(text_a())},
          {"d/s1/s2/", ANY},
          {"d/s1/s2/b", ANY},
          {"d/s1/s2/b.vz", vz_of(text_b())},
          {"d/s3/", ANY},
          {"d/s3/a", ANY},
          {"d/s3/a.vz", vz_of(text_a())},
          {"d/z", ANY},
          {"d/z.vz", vz_of(text_a())}}},
        {"recursive_expanding",
         {{"d/a.vz", vz_of(text_a())}, {"d/b", text_b()}, {"d/sub/c.VZ", vz_of(text_b())}},
         {"-dr", "d"},
         0,
         "",
         "",
         {{"d/", ANY},
          {"d/a", text_a()},
          {"d/a.vz", ANY},
          {"d/b", text_b()},
          {"d/sub/", ANY},
          {"d/sub/c", text_b()},
          {"d/sub/c.VZ", ANY}}},
        {"pipe_both_ways", {}, {"-d"}, 0, as_text(text_a()), "", {}, "vz", vz_of(text_a())},
        {"pipe_to_a_file", {}, {"-d", "-o", "x", "-"}, 0, "", "", {{"x", text_a()}}, "vz", vz_of(text_a())},
        {"test",
         {{"a.vz", vz_of(text_a())}, {"b.vz", vz_of(text_b())}},
         {"-tv", "a.vz", "b.vz"},
         0,
         "",
         "a.vz: OK\nb.vz: OK\n",
         {{"a.vz", ANY}, {"b.vz", ANY}}},
        {"test_damaged_and_foreign",
         {{"cut.vz", cut_a()}, {"f.vz", FOREIGN}},
         {"-t", "cut.vz", "f.vz"},
         1,
         "",
         "vz: cut.vz: damaged at code 1838 (byte offset 2999): the stream ends before the stored size\n"
         "vz: f.vz: not a Vornaki file\n",
         {{"cut.vz", ANY}, {"f.vz", ANY}}},
        {"test_a_pipe", {}, {"-t"}, 0, "", "", {}, "vz", vz_of(text_a())},
        {"list",
         {{"a.vz", vz_of(text_a())}, {"cut.vz", cut_a()}},
         {"-l", "a.vz", "cut.vz"},
         0,
         HEAD + "        4838         20000      75.81%  2024-05-17 13:45:30   a.vz\n" +
             "        3000         20000      85.00%  2024-05-17 13:45:30   cut.vz\n" +
             "        7838         40000      80.40%                        (totals)\n",
         "",
         {{"a.vz", ANY}, {"cut.vz", ANY}}},
        // A file that grew more than tenfold keeps the columns in line.
        {"list_a_file_that_grew",
         {{"one.vz", vz_of(to_bytes("x"))}, {"a.vz", vz_of(text_a())}},
         {"-l", "one.vz", "a.vz"},
         0,
         HEAD + "          14             1   -1300.00%  2024-05-17 13:45:30   one.vz\n" +
             "        4838         20000      75.81%  2024-05-17 13:45:30   a.vz\n" +
             "        4852         20001      75.74%                        (totals)\n",
         "",
         {{"one.vz", ANY}, {"a.vz", ANY}}},
        {"list_foreign",
         {{"f.vz", FOREIGN}},
         {"-l", "f.vz"},
         1,
         "",
         "vz: f.vz: not a Vornaki file\n",
         {{"f.vz", ANY}}},
        {"closed_standard_output",
         {{"a.vz", vz_of(text_like(3 << 20, 2))}},
         {"a.vz", "a.vz"},
         128 + SIGPIPE,
         "",
         "",
         {{"a.vz", ANY}},
         "vzcat",
         std::nullopt,
         Out::unread},
        // A pipe that -o names ends the run as standard output's does.
        {"reader_went_from_a_named_pipe",
         {{"a.vz", vz_of(text_like(3 << 20, 2))}},
         {"-d", "-o", "/dev/stdout", "a.vz"},
         128 + SIGPIPE,
         "",
         "",
         {{"a.vz", ANY}},
         "vz",
         std::nullopt,
         Out::unread},
        {"reader_went_from_a_descriptor_compressing",
         {{"a", text_like(3 << 20, 2)}},
         {"-o", "/dev/fd/1", "a"},
         128 + SIGPIPE,
         "",
         "",
         {{"a", ANY}},
         "vz",
         std::nullopt,
         Out::unread},
        {"compressed_data_to_a_terminal",
         {{"a", text_a()}},
         {"-c", "a"},
         1,
         "",
         "vz: compressed data not written to a terminal; use -f to force it\n",
         {{"a", text_a()}},
         "vz",
         std::nullopt,
         Out::terminal},
        // A terminal that -o names is refused as standard output is; expanded
        // data, or -f, may go there.
        {"compressed_data_to_a_terminal_by_name",
         {{"a", text_a()}},
         {"-o", "/dev/stdout", "a"},
         1,
         "",
         "vz: compressed data not written to a terminal; use -f to force it\n",
         {{"a", text_a()}},
         "vz",
         std::nullopt,
         Out::terminal},
        {"compressed_data_to_a_terminal_descriptor",
         {{"a", text_a()}},
         {"-o", "/dev/fd/1", "a"},
         1,
         "",
         "vz: compressed data not written to a terminal; use -f to force it\n",
         {{"a", text_a()}},
         "vz",
         std::nullopt,
         Out::terminal},
        {"compressed_data_to_a_terminal_forced",
         {{"a", text_a()}},
         {"-f", "-o", "/dev/stdout", "a"},
         0,
         "",
         "",
         {{"a", text_a()}},
         "vz",
         std::nullopt,
         Out::terminal},
        {"expanded_data_to_a_terminal_by_name",
         {{"a.vz", vz_of(text_b())}},
         {"-d", "-o", "/dev/stdout", "a.vz"},
         0,
         "",
         "",
         {{"a.vz", ANY}},
         "vz",
         std::nullopt,
         Out::terminal},
        // A socket under the output's name is an existing output: refused, and
        // replaced by the new file with -f. As an input it is no file to read.
        {"socket_output_kept",
         {{"a", text_a()}, socket_at("a.vz")},
         {"a"},
         1,
         "",
         "vz: a.vz: already exists; not overwritten\n",
         {{"a", text_a()}, {"a.vz", ANY}}},
        {"socket_output_replaced_with_force",
         {{"a", text_a()}, socket_at("a.vz")},
         {"-f", "a"},
         0,
         "",
         "",
         {{"a", text_a()}, {"a.vz", vz_of(text_a())}}},
        {"socket_output_named_replaced_with_force",
         {{"a.vz", vz_of(text_a())}, socket_at("s")},
         {"-df", "-o", "s", "a.vz"},
         0,
         "",
         "",
         {{"a.vz", ANY}, {"s", text_a()}}},
        {"socket_input",
         {socket_at("s"), {"a", text_a()}},
         {"s", "a"},
         1,
         "",
         "vz: s: not a regular file\n",
         {{"a", text_a()}, {"a.vz", vz_of(text_a())}, {"s", ANY}}},
        {"usage_error",
         {{"a", text_a()}},
         {"-x", "a"},
         2,
         "",
         "vz: invalid option -- 'x'\nTry 'vz --help' for more information.\n",
         {{"a", text_a()}}},
        {"version", {}, {"-V"}, 0, "vz (Vornaki) 1.1.0\n", "", {}},
        // An output that is a link is replaced, not written through: the file
        // it leads to stays.
        {"output_link_is_replaced",
         {{"a", text_a()}, {"t", FOREIGN}, {"a.vz", {}, "t"}},
         {"-f", "a"},
         0,
         "",
         "",
         {{"a", text_a()}, {"a.vz", vz_of(text_a())}, {"t", FOREIGN}}},
        // Files joined one after another expand one after another.
        {"joined_files",
         {{"ab.vz", joined()}},
         {"ab.vz"},
         0,
         as_text(text_a()) + as_text(text_b()),
         "",
         {{"ab.vz", ANY}},
         "vzcat"},
        {"joined_files_tested", {{"ab.vz", joined()}}, {"-t", "ab.vz"}, 0, "", "", {{"ab.vz", ANY}}},
        {"joined_files_expanded",
         {{"ab.vz", joined()}},
         {"-d", "ab.vz"},
         0,
         "",
         "",
         {{"ab", to_bytes(as_text(text_a()) + as_text(text_b()))}, {"ab.vz", ANY}}},
        // As gunzip does: a name without the suffix finds the file with it.
        {"expand_finds_the_suffix",
         {{"a.vz", vz_of(text_a())}},
         {"-d", "a"},
         0,
         "",
         "",
         {{"a", text_a()}, {"a.vz", ANY}}},
        {"expand_missing", {}, {"-d", "nope"}, 1, "", "vz: nope: No such file or directory\n", {}},
        // C1 controls in a name are quoted as C0 ones are, in UTF-8 or as a lone
        // byte; UTF-8 text is not.
        {"complaint_quotes_a_c1_control",
         {},
         {"-d", "a\xc2\x9b[2J"},
         1,
         "",
         "vz: 'a'$'\\xc2\\x9b''[2J': No such file or directory\n",
         {}},
        {"list_quotes_a_lone_c1_byte",
         {{"\x9b[2J.vz", vz_of(text_a())}},
         {"-l", "\x9b[2J.vz"},
         0,
         HEAD + "        4838         20000      75.81%  2024-05-17 13:45:30   $'\\x9b''[2J.vz'\n",
         "",
         {{"\x9b[2J.vz", ANY}}},
        {"verbose_leaves_utf8_names_as_they_are",
         {{"\xe5\x90\x8d", text_b()}},
         {"-v", "\xe5\x90\x8d"},
         0,
         "",
         "\xe5\x90\x8d: -40.00% -- created \xe5\x90\x8d.vz\n",
         {{"\xe5\x90\x8d", text_b()}, {"\xe5\x90\x8d.vz", vz_of(text_b())}}},
        {"two_inputs_one_output",
         {{"a.vz", vz_of(text_a())}, {"a.VZ", vz_of(text_b())}},
         {"-d", "-T1", "a.vz", "a.VZ"},
         1,
         "",
         "vz: a: already exists; not overwritten\n",
         {{"a", text_a()}, {"a.VZ", ANY}, {"a.vz", ANY}}},
        // An output name that cannot even be looked up says why.
        {"output_below_a_file",
         {{"a", text_a()}, {"f", text_b()}},
         {"-o", "f/x", "a"},
         1,
         "",
         "vz: f/x: Not a directory\n",
         {{"a", text_a()}, {"f", text_b()}}},
        {"output_name_too_long",
         {{"a", text_a()}},
         {"-o", std::string(300, 'x'), "a"},
         1,
         "",
         "vz: " + std::string(300, 'x') + ": File name too long\n",
         {{"a", text_a()}}},
        {"a_device_needs_no_force",
         {{"a", text_a()}},
         {"-o", "/dev/null", "a"},
         0,
         "",
         "",
         {{"a", text_a()}}},
        {"dash_output_is_standard_output",
         {{"a", text_a()}},
         {"-o", "-", "a"},
         0,
         as_text(vz_of(text_a())),
         "",
         {{"a", text_a()}}},
        {"closed_standard_output_is_no_file",
         {{"a", text_a()}},
         {"-c", "a"},
         1,
         "",
         "vz: stdout: Bad file descriptor\n",
         {{"a", text_a()}},
         "vz",
         std::nullopt,
         Out::closed},
        // A name that leads to a pipe is written as it stands, not replaced.
        {"output_named_through_a_descriptor",
         {{"a", text_a()}},
         {"-o", "/dev/stdout", "a"},
         0,
         as_text(vz_of(text_a())),
         "",
         {{"a", text_a()}}},
        // A full standard output fails once, not once for every file.
        {"full_standard_output",
         {{"a.vz", vz_of(text_a())}, {"b.vz", vz_of(text_b())}},
         {"a.vz", "b.vz"},
         1,
         "",
         "vz: stdout: write failed: No space left on device\n",
         {{"a.vz", ANY}, {"b.vz", ANY}},
         "vzcat",
         std::nullopt,
         Out::full},
        {"listing_to_a_closed_output",
         {{"a.vz", vz_of(text_a())}},
         {"-l", "a.vz"},
         1,
         "",
         "vz: stdout: Bad file descriptor\n",
         {{"a.vz", ANY}},
         "vz",
         std::nullopt,
         Out::closed},
        {"listing_to_a_reader_that_went",
         {{"a.vz", vz_of(text_a())}},
         {"-l", "a.vz"},
         128 + SIGPIPE,
         "",
         "",
         {{"a.vz", ANY}},
         "vz",
         std::nullopt,
         Out::unread},
        // --rm removes an input only for a file that now holds its data.
        {"remove_nothing_for_a_device",
         {{"a", text_a()}},
         {"--rm", "-o", "/dev/null", "a"},
         0,
         "",
         "vz: a: kept: its output is not a file of its own\n",
         {{"a", text_a()}}},
        // Files joined one after another expand from a pipe as from a file.
        {"joined_files_through_a_pipe",
         {},
         {"-d"},
         0,
         as_text(text_a()) + as_text(text_b()),
         "",
         {},
         "vz",
         joined()},
        // A link given by name is read through wherever nothing is written
        // beside it and it is not removed.
        {"link_read_by_vzcat",
         {{"a.vz", vz_of(text_a())}, {"l.vz", {}, "a.vz"}},
         {"l.vz"},
         0,
         as_text(text_a()),
         "",
         {{"a.vz", ANY}, {"l.vz", ANY}},
         "vzcat"},
        {"link_tested",
         {{"a.vz", vz_of(text_a())}, {"l.vz", {}, "a.vz"}},
         {"-tv", "l.vz"},
         0,
         "",
         "l.vz: OK\n",
         {{"a.vz", ANY}, {"l.vz", ANY}}},
        {"link_listed",
         {{"a.vz", vz_of(text_a())}, {"l.vz", {}, "a.vz"}},
         {"-l", "l.vz"},
         0,
         HEAD + "        4838         20000      75.81%  2024-05-17 13:45:30   l.vz\n",
         "",
         {{"a.vz", ANY}, {"l.vz", ANY}}},
        {"link_compressed_to_stdout",
         {{"a", text_a()}, {"l", {}, "a"}},
         {"-c", "l"},
         0,
         as_text(vz_of(text_a())),
         "",
         {{"a", text_a()}, {"l", ANY}}},
        {"link_not_removed_without_force",
         {{"a.vz", vz_of(text_a())}, {"l.vz", {}, "a.vz"}},
         {"-dc", "--rm", "l.vz"},
         0,
         as_text(text_a()),
         "",
         {{"a.vz", ANY}, {"l.vz", ANY}}},
        // As zcat -f does, data not in the format is copied as it is, to
        // standard output only.
        {"pass_through_with_force",
         {{"a.vz", vz_of(text_a())}, {"f.txt", FOREIGN}},
         {"-f", "f.txt", "a.vz"},
         0,
         as_text(FOREIGN) + as_text(text_a()),
         "",
         {{"a.vz", ANY}, {"f.txt", FOREIGN}},
         "vzcat"},
        {"pass_through_from_a_pipe", {}, {"-dcf"}, 0, as_text(FOREIGN), "", {}, "vz", FOREIGN},
        {"no_pass_through_to_a_file",
         {{"f.vz", FOREIGN}},
         {"-df", "f.vz"},
         1,
         "",
         "vz: f.vz: not a Vornaki file\n",
         {{"f.vz", FOREIGN}}},
        // Names are worked on as if in order, whatever the threads: a file
        // that an earlier name makes is read once it is made.
        {"order_of_names_expanding",
         {{"a.vz.vz", vz_of(vz_of(text_a()))}},
         {"-T4", "a.vz.vz", "a.vz"},
         0,
         "",
         "",
         {{"a", text_a()}, {"a.vz", vz_of(text_a())}, {"a.vz.vz", ANY}},
         "unvz"},
        {"order_of_names_compressing",
         {{"a", text_a()}, {"a.vz", FOREIGN}},
         {"-f", "-T4", "a", "a.vz"},
         0,
         "",
         "",
         {{"a", text_a()}, {"a.vz", vz_of(text_a())}, {"a.vz.vz", vz_of(vz_of(text_a()))}}},
        // gzip's levels change nothing: the format has one.
        {"levels_accepted",
         {{"a", text_a()}, {"b", text_b()}},
         {"-9", "a", "--fast", "-1v", "b"},
         0,
         "",
         "a: 75.81% -- created a.vz\nb: -40.00% -- created b.vz\n",
         {{"a", text_a()}, {"a.vz", vz_of(text_a())}, {"b", text_b()}, {"b.vz", vz_of(text_b())}}},
        {"best_accepted",
         {{"a", text_a()}},
         {"--best", "a"},
         0,
         "",
         "",
         {{"a", text_a()}, {"a.vz", vz_of(text_a())}}},
        // With -f a link to a directory given by name is walked; links below it
        // are still passed over.
        {"recursive_through_a_named_link_with_force",
         {{"d/a", text_a()}, {"d/l", {}, "a"}, {"tl", {}, "d"}},
         {"-rf", "tl"},
         0,
         "",
         "",
         {{"d/", ANY}, {"d/a", text_a()}, {"d/a.vz", vz_of(text_a())}, {"d/l", ANY}, {"tl", ANY}}},
        // Without -f it is not walked, whatever the mode, and says why.
        {"recursive_testing_a_named_link_without_force",
         {{"d/a.vz", vz_of(text_a())}, {"tl", {}, "d"}},
         {"-tr", "tl"},
         1,
         "",
         "vz: tl: is a symbolic link -- ignored\n",
         {{"d/", ANY}, {"d/a.vz", ANY}, {"tl", ANY}}},
        // A DOS disk's names: the suffix is found in capitals too.
        {"expand_finds_a_dos_suffix",
         {{"REPORT.VZ", vz_of(text_a())}},
         {"REPORT"},
         0,
         "",
         "",
         {{"REPORT", text_a()}, {"REPORT.VZ", ANY}},
         "unvz"},
        {"joined_files_tested_through_a_pipe", {}, {"-tv"}, 0, "", "stdin: OK\n", {}, "vz", joined()},
        {"joined_files_through_a_pipe_to_a_file",
         {},
         {"-dv", "-o", "x", "-"},
         0,
         "",
         "stdin: 75.57% -- created x\n",
         {{"x", to_bytes(as_text(text_a()) + as_text(text_b()))}},
         "vz",
         joined()},
        // Small files, all read in one go: each one's header is read out of
        // what the one before it read ahead.
        {"three_small_files_through_a_pipe",
         {},
         {},
         0,
         as_text(text_b()) + "x" + as_text(text_b()),
         "",
         {},
         "vzcat",
         then(then(vz_of(text_b()), vz_of(to_bytes("x"))), vz_of(text_b()))},
        // The DOS tool writes nothing after a stream. What follows the last one
        // is padding that a transfer added, or damage: here the rest of a stream
        // whose stored size was lowered.
        {"lowered_size_tested",
         {{"low.vz", lowered_b()}},
         {"-t", "low.vz"},
         1,
         "",
         "vz: low.vz: damaged at byte offset 50: 6 bytes after the end of the stream are not another "
         "compressed "
         "file\n",
         {{"low.vz", ANY}}},
        {"lowered_size_expanded",
         {{"low.vz", lowered_b()}},
         {"-d", "--rm", "low.vz"},
         1,
         "",
         "vz: low.vz: damaged at byte offset 50: 6 bytes after the end of the stream are not another "
         "compressed "
         "file; nothing written (-c writes out what can be read)\n",
         {{"low.vz", lowered_b()}}},
        {"lowered_size_to_standard_output",
         {{"low.vz", lowered_b()}},
         {"low.vz"},
         1,
         as_text(text_b()).substr(0, 36),
         "vz: low.vz: damaged at byte offset 50: 6 bytes after the end of the stream are not another "
         "compressed "
         "file\n",
         {{"low.vz", ANY}},
         "vzcat"},
        {"lowered_size_through_a_pipe",
         {},
         {"-t"},
         1,
         "",
         "vz: stdin: damaged at byte offset 50: 6 bytes after the end of the stream are not another "
         "compressed "
         "file\n",
         {},
         "vz",
         lowered_b()},
        {"garbage_after_the_stream",
         {{"a.vz", then(vz_of(text_a()), random_bytes(100, 7))}},
         {"-d", "a.vz"},
         1,
         "",
         "vz: a.vz: damaged at byte offset 4838: 100 bytes after the end of the stream are not another "
         "compressed file; nothing written (-c writes out what can be read)\n",
         {{"a.vz", ANY}}},
        {"garbage_after_the_stream_through_a_pipe",
         {},
         {},
         1,
         as_text(text_a()),
         "vz: stdin: damaged at byte offset 4838: 100 bytes after the end of the stream are not another "
         "compressed file\n",
         {},
         "vzcat",
         then(vz_of(text_a()), random_bytes(100, 7))},
        {"padding_that_ends_in_something_else",
         {{"a.vz", then(vz_of(text_a()), then(Bytes(40, 0), to_bytes("\n")))}},
         {"-t", "a.vz"},
         1,
         "",
         "vz: a.vz: damaged at byte offset 4838: 41 bytes after the end of the stream are not another "
         "compressed "
         "file\n",
         {{"a.vz", ANY}}},
        {"one_byte_after_the_stream",
         {{"a.vz", then(vz_of(text_a()), to_bytes("\n"))}},
         {"-t", "a.vz"},
         1,
         "",
         "vz: a.vz: damaged at byte offset 4838: 1 byte after the end of the stream is not another "
         "compressed "
         "file\n",
         {{"a.vz", ANY}}},
        {"zero_padding",
         {{"a.vz", then(vz_of(text_a()), Bytes(5, 0))}},
         {"-tv", "a.vz"},
         0,
         "",
         "a.vz: 5 bytes of padding (00h) after the end of the stream ignored\na.vz: OK\n",
         {{"a.vz", ANY}}},
        {"zero_padding_through_a_pipe",
         {},
         {},
         0,
         as_text(text_a()),
         "",
         {},
         "vzcat",
         then(vz_of(text_a()), Bytes(1, 0))},
        {"xmodem_padding",
         {{"a.vz", xmodem_a()}},
         {"-d", "a.vz"},
         0,
         "",
         "",
         {{"a", text_a()}, {"a.vz", xmodem_a()}}},
        {"xmodem_padding_through_a_pipe",
         {},
         {"-tv"},
         0,
         "",
         "stdin: 26 bytes of padding (1Ah) after the end of the stream ignored\nstdin: OK\n",
         {},
         "vz",
         xmodem_a()},
        {"joined_files_padded_through_a_pipe",
         {},
         {"-t"},
         0,
         "",
         "",
         {},
         "vz",
         then(joined(), Bytes(300, 0x1A))},
        // A second file cut inside its header is damaged, as a first one is.
        {"second_header_cut",
         {{"cut.vz", joined_cut(4)}},
         {"-t", "cut.vz"},
         1,
         "",
         "vz: cut.vz: damaged at byte offset 4838: the next compressed file is too short to hold a header\n",
         {{"cut.vz", ANY}}},
        {"second_header_cut_expanded",
         {{"cut.vz", joined_cut(11)}},
         {"-d", "cut.vz"},
         1,
         "",
         "vz: cut.vz: damaged at byte offset 4838: the next compressed file is too short to hold a header; "
         "nothing written (-c writes out what can be read)\n",
         {{"cut.vz", ANY}}},
        {"second_signature_cut_through_a_pipe",
         {},
         {},
         1,
         as_text(text_a()),
         "vz: stdin: damaged at byte offset 4838: the next compressed file is too short to hold a header\n",
         {},
         "vzcat",
         joined_cut(2)},
        {"recursive_with_one_output",
         {{"d/a", text_a()}},
         {"-r", "-o", "x", "d"},
         2,
         "",
         "vz: -o names the output of one input only\nTry 'vz --help' for more information.\n",
         {{"d/", ANY}, {"d/a", text_a()}}},
        // -S holds for the walk too, both ways.
        {"recursive_expanding_other_suffix",
         {{"d/a.lzw", vz_of(text_a())}, {"d/b.vz", vz_of(text_b())}, {"d/sub/c.LZW", vz_of(text_b())}},
         {"-dr", "-S", ".lzw", "d"},
         0,
         "",
         "",
         {{"d/", ANY},
          {"d/a", text_a()},
          {"d/a.lzw", ANY},
          {"d/b.vz", vz_of(text_b())},
          {"d/sub/", ANY},
          {"d/sub/c", text_b()},
          {"d/sub/c.LZW", ANY}}},
        {"recursive_other_suffix",
         {{"d/a", text_a()}, {"d/b.lzw", vz_of(text_b())}},
         {"-r", "-S", ".lzw", "d"},
         0,
         "",
         "",
         {{"d/", ANY}, {"d/a", text_a()}, {"d/a.lzw", vz_of(text_a())}, {"d/b.lzw", vz_of(text_b())}}},
        // The last year a stamp holds is stored as it is, month and day
        // included; only the years after it are held at its last second.
        {"compress_stamped_in_the_last_year",
         {{.path = "a", .bytes = text_a(), .mtime = IN_2107}},
         {"a"},
         0,
         "",
         "",
         {{"a", text_a()}, {"a.vz", vz_of(text_a(), STAMP_2107)}}},
        {"compress_stamped_after_the_last_year",
         {{.path = "a", .bytes = text_a(), .mtime = IN_2108}},
         {"a"},
         0,
         "",
         "",
         {{"a", text_a()}, {"a.vz", vz_of(text_a(), {0xFF9F, 0xBF7D})}}},
        {"list_stamped_in_the_last_year",
         {{"a.vz", vz_of(text_a(), STAMP_2107)}},
         {"-l", "a.vz"},
         0,
         HEAD + "        4838         20000      75.81%  2107-06-01 12:00:00   a.vz\n",
         "",
         {{"a.vz", ANY}}},
    };
}

const std::vector<VzCase>& vz_cases() {
    static const std::vector<VzCase> cases = make_vz_cases();
    return cases;
}

const std::vector<std::string>& vz_case_names() {
    static const std::vector<std::string> names = row_names(make_vz_cases);
    return names;
}

class VzTest : public ::testing::TestWithParam<std::size_t> {};

void make(const TempDir& dir, const Made& m) {
    const fs::path p = dir / m.path;
    fs::create_directories(p.parent_path());
    if (!m.link_to.empty()) {
        fs::create_symlink(m.link_to, p);
        return;
    }
    if (m.kind == Made::Kind::fifo) {
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
        return;
    }
    if (m.kind == Made::Kind::socket) {
        // Bound and closed, the socket's file stays, with no one listening.
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(p.string().size(), sizeof addr.sun_path);
        p.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        ::close(fd);
        ASSERT_EQ(bound, 0);
        return;
    }
    write_file(p, m.bytes);
    fs::permissions(p, m.perms);
    const struct timespec times[2] = {{m.mtime, 0}, {m.mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Every name under `dir`, directories with a / after them.
std::map<std::string, fs::path> names_under(const fs::path& dir) {
    // Sorted by name in the same way as VzCase::after, so the two can be compared as plain lists.
    std::map<std::string, fs::path> names;
    // The iterator does not enter linked directories by default, and it does list names that begin
    // with a dot, so a temporary file left behind would be seen.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(dir).string();
        // is_directory() follows links, so without the second test a link to a directory would be
        // listed with a slash as if it were a real one.
        if (it->is_directory() && !it->is_symlink()) rel += "/";
        names[rel] = it->path();
    }
    return names;
}

TEST_P(VzTest, RunsAsUsersExpect) {
    const VzCase& c = vz_cases()[GetParam()];
    TempDir dir;
    for (const Made& m : c.before) make(dir, m);
    ProgramRun r;
    try {
        r = run_vz(c.args, dir.path(),
                   {.name = c.program, .input = c.input ? &*c.input : nullptr, .output = c.output});
    } catch (const NoTerminal&) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    EXPECT_EQ(r.status, c.status);
    if (c.output != Out::terminal) {
        EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes: " << r.out.substr(0, 300);
    }
    EXPECT_EQ(r.err, c.err);
    const auto names = names_under(dir.path());
    std::vector<std::string> found, expected;
    for (const auto& [name, path] : names) found.push_back(name);
    for (const auto& [name, bytes] : c.after) expected.push_back(name);
    EXPECT_EQ(found, expected);
    for (const auto& [name, bytes] : c.after) {
        if (bytes && names.count(name) != 0) {
            EXPECT_TRUE(read_file(dir / name) == *bytes) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Vz, VzTest, ::testing::Range<std::size_t>(0, vz_case_names().size()),
                         [](const auto& case_info) { return vz_case_names()[case_info.param]; });

// A compressed file gets its input's permission bits, without setuid,
// setgid and sticky, and its modification time; an expanded one the stored
// date and time and the compressed file's bits.
TEST(Vz, OutputsGetTheirInputsModeAndTime) {
    TempDir dir;
    write_file(dir / "a", text_a());
    ::chmod((dir / "a").c_str(), 06750);
    // An odd second on purpose. WHEN ends in :30, so this is :37; the header stores 37 / 2 = 18
    // units, which read back as :36, or WHEN + 6.
    const struct timespec times[2] = {{WHEN + 7, 0}, {WHEN + 7, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0), 0);
    ASSERT_EQ(run_vz({"a"}, dir.path()).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.vz").c_str(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits in view, so 06750 carried over unchanged
    // would fail here.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_mtime, WHEN + 7);
    // The input is kept by default, and expanding without -f would refuse to overwrite it.
    fs::remove(dir / "a");
    ASSERT_EQ(run_vz({"-d", "a.vz"}, dir.path()).status, 0);
    ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    // The modification time of a.vz is WHEN + 7, as checked above, so the even second shows that
    // the time came from the header and not from the file.
    EXPECT_EQ(st.st_mtime, WHEN + 6);  // two-second steps
}

// From a pipe the input is gathered first (its size goes before the stream)
// and stamped with the time it was read.
TEST(Vz, CompressingAPipeStampsTheTimeItWasRead) {
    TempDir dir;
    const Bytes input = text_a();
    // Taken before the run starts, so that it bounds the stamp from below.
    const std::time_t before = std::time(nullptr);
    // No arguments at all: standard input is compressed to standard output.
    const ProgramRun r = run_vz({}, dir.path(), {.input = &input});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes out = to_bytes(r.out);
    const auto header = decode_header(out);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->orig_size, input.size());
    EXPECT_EQ(stream_part(out), compress_bytes(input));
    const std::time_t stamped = from_dos_stamp({header->file_date, header->file_time});
    // The stamp is rounded down to an even second, so a run that starts at :37 may be stamped :36,
    // earlier than `before`. The margin of two covers that.
    EXPECT_GE(stamped, before - 2);
    EXPECT_LE(stamped, std::time(nullptr));
    // Gathering the input must leave no file behind in the working directory.
    EXPECT_TRUE(sorted_names(dir.path()).empty());
}

// With -c a damaged file gives whatever can be read, which is how a damaged
// file is recovered; the status still says it was damaged.
TEST(Vz, StdoutRecoversWhatADamagedFileHolds) {
    TempDir dir;
    write_file(dir / "cut.vz", cut_a());
    const ProgramRun r = run_vz({"-dc", "cut.vz"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // The damage is reported as in the row damaged_leaves_no_output, but without the part saying
    // that nothing was written, since here the readable part is written.
    EXPECT_EQ(
        r.err,
        "vz: cut.vz: damaged at code 1838 (byte offset 2999): the stream ends before the stored size\n");
    // Must stop the test on failure: the comparison after it covers just the bytes that came out,
    // so an empty output would pass it.
    ASSERT_GT(r.out.size(), 10000u);
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), text_a().begin()));
}

// Every size below the true one is damage, whether the stream runs out of
// codes first or ends as written and leaves the rest of itself behind; from
// a pipe each says what it says from a file. Nine of this file's forty
// lowered sizes end as written.
TEST(Vz, EveryLoweredSizeIsDamageFromAFileAndFromAPipe) {
    TempDir dir;
    const Bytes good = vz_of(text_b());
    std::vector<std::string> args = {"-t"};
    for (std::uint32_t size = 0; size < text_b().size(); ++size) {
        args.push_back("low" + std::to_string(size) + ".vz");
        write_file(dir / args.back(), with_size(good, size));
    }
    const ProgramRun files = run_vz(args, dir.path());
    EXPECT_EQ(files.status, 1);
    std::istringstream lines(files.err);
    std::string line;
    int after_the_end = 0;
    for (std::uint32_t size = 0; size < text_b().size(); ++size) {
        ASSERT_TRUE(std::getline(lines, line)) << size;
        const std::string named = "vz: low" + std::to_string(size) + ".vz: damaged at ";
        ASSERT_TRUE(line.starts_with(named)) << line;
        after_the_end += line.ends_with(" not another compressed file");
        const Bytes input = with_size(good, size);
        const ProgramRun piped = run_vz({"-t"}, dir.path(), {.input = &input});
        EXPECT_EQ(piped.status, 1) << size;
        EXPECT_EQ(piped.err, "vz: stdin: damaged at " + line.substr(named.size()) + "\n") << size;
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;
    EXPECT_EQ(after_the_end, 9);
}

// Many files on several threads come out as on one, and a signal ends every
// worker with each one's partial output removed.
TEST(Vz, ThreadsShareOnlyTheListAndStopTogether) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back(std::string("f").append(std::to_string(i)));
        // Sizes run from 1000 to 1000 + 997 * 39 = 39883 bytes and each file has its own seed, so
        // data that ended up under another file's name would be noticed. The check further down
        // makes the texts again, which relies on text_like() giving the same bytes for the same
        // arguments.
        write_file(dir / names.back(),
                   text_like(1000 + 997 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(i)));
    }
    std::vector<std::string> args = {"-T8"};
    args.insert(args.end(), names.begin(), names.end());
    ASSERT_EQ(run_vz(args, dir.path()).status, 0);
    // The originals are still there because inputs are kept, so expanding over them needs -f. The
    // loop that follows adds the suffix to the names and passes over this option.
    args[0] = "-dfT8";
    for (std::string& n : args)
        if (n != "-dfT8") n += ".vz";
    ASSERT_EQ(run_vz(args, dir.path()).status, 0);
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(read_file(dir / names[i]) ==
                    text_like(1000 + 997 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(i)));

    // A directory of its own, so that the final check can list exactly three names.
    TempDir big;
    for (const char* n : {"x", "y", "z"}) {
        write_file(big / n, {});
        // Extending an empty file makes 3 GiB of zeros that need little or no disk space on file
        // systems with sparse files, enough work to still be going on when the signal comes. The
        // size stays below the 4 GiB limit of the 32-bit size field, and the wide type is needed
        // because 3 << 30 does not fit a 32-bit int.
        fs::resize_file(big / n, std::uintmax_t{3} << 30);
    }
    const ProgramRun r = run_vz({"-T3", "x", "y", "z"}, big.path(), {.sig = SIGTERM, .delay_ms = 300});
    EXPECT_EQ(r.status, 128 + SIGTERM);
    // Neither a finished nor a partial output may remain from any of the three workers.
    EXPECT_EQ(sorted_names(big.path()), (std::vector<std::string>{"x", "y", "z"}));
}

// A signal ignored when vz starts (SIGHUP under nohup, SIGINT in a
// background job) stays ignored, on one thread or several: the run ends as
// though none had come. Another signal still ends it, and so does the same
// one, sent the same way, where it was not ignored.
TEST(Vz, ASignalIgnoredAtTheStartStaysIgnored) {
    const Bytes big = text_like(std::size_t{6} << 20, 7);
    const Bytes packed = vz_of(big);
    struct Case {
        int ignored, sig;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {SIGHUP, SIGHUP, {"big"}, 0},
        {SIGINT, SIGINT, {"big"}, 0},
        {SIGHUP, SIGHUP, {"-T2", "big", "big2"}, 0},
        {0, SIGHUP, {"big"}, 128 + SIGHUP},
        {0, SIGHUP, {"-T2", "big", "big2"}, 128 + SIGHUP},
        {SIGHUP, SIGTERM, {"big"}, 128 + SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("ignored " + std::to_string(c.ignored) + ", sent " + std::to_string(c.sig) + ", " +
                     std::to_string(c.args.size()) + " arguments");
        TempDir dir;
        make(dir, {"big", big});
        make(dir, {"big2", big});
        const ProgramRun r = run_vz(c.args, dir.path(),
                                    {.sig = c.sig, .signal_at_work_on = dir / "big", .ignored = c.ignored});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, "");
        if (c.status != 0) {
            EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"big", "big2"}));
            continue;
        }
        // The run was still at work after a signal came.
        EXPECT_GT(r.signals_sent, 0);
        const bool both = c.args.size() == 3;
        const std::vector<std::string> left =
            both ? std::vector<std::string>{"big", "big.vz", "big2", "big2.vz"}
                 : std::vector<std::string>{"big", "big.vz", "big2"};
        EXPECT_EQ(sorted_names(dir.path()), left);
        EXPECT_TRUE(read_file(dir / "big.vz") == packed);
        if (both) {
            EXPECT_TRUE(read_file(dir / "big2.vz") == packed);
        }
        EXPECT_TRUE(read_file(dir / "big") == big);
    }
}

// Where the output cannot be replaced whole (a directory that takes no new
// file), it is not written in place either: with -f too, the run fails and
// the file stays.
TEST(Vz, AnOutputThatCannotBeReplacedIsNotWrittenInPlace) {
    TempDir dir;
    const fs::path box = dir / "box";
    fs::create_directory(box);
    write_file(box / "a", FOREIGN);
    // The input is damaged as well, yet the message expected below is about the output, so the run
    // has to fail on creating the output before it reports the stream.
    write_file(box / "a.vz", cut_a());
    const int fd = ::open(box.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    // The flags are read first and the new one added, so that the directory's other flags survive
    // the write. Setting this one takes privileges and a file system that supports it; otherwise
    // the test is skipped.
    const bool immutable = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                           (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (!immutable) {
        if (fd >= 0) ::close(fd);
        GTEST_SKIP() << "no immutable directories here";
    }
    const ProgramRun r = run_vz({"-df", "box/a.vz"}, dir.path());
    // While the flag is set, no name in the directory can be removed, even by the superuser. It is
    // cleared before the checks so that the directory can be deleted whatever they find.
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vz: box/a: Operation not permitted\n");
    // An immutable directory refuses new, renamed and removed names, but a file already in it can
    // still be written. Writing in place would therefore have succeeded, and this is where it
    // would show.
    EXPECT_EQ(read_file(box / "a"), FOREIGN);
}

// As gunzip does, the superuser's expansion keeps the compressed file's owner.
TEST(Vz, OutputsKeepTheirInputsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to give files away";
    // Files made by the superuser belong to user 0 unless they are given away, so an id other than
    // 0 proves that the owner was carried over. Unsigned, to compare with st_uid and st_gid
    // without a sign mismatch.
    constexpr unsigned OTHER = 65534;
    TempDir dir;
    write_file(dir / "a", text_a());
    ASSERT_EQ(::chown((dir / "a").c_str(), OTHER, OTHER), 0);
    // With the input removed, the expansion that follows can create `a` again without -f, and its
    // owner can have come from a.vz alone.
    ASSERT_EQ(run_vz({"--rm", "a"}, dir.path()).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a.vz").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, OTHER);
    ASSERT_EQ(run_vz({"-d", "a.vz"}, dir.path()).status, 0);
    ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, OTHER);
    EXPECT_EQ(st.st_gid, OTHER);
}

// An existing FIFO is an existing output like any other: refused without
// -f, and with it replaced by the new file, never opened to wait for a
// reader. A reader is held open on the FIFO, so that one written into
// shows here rather than hanging the run.
TEST(Vz, AFifoOutputIsNotWaitedOnForever) {
    TempDir dir;
    make(dir, {"a", text_a()});
    make(dir, {"b", text_b()});
    ASSERT_EQ(::mkfifo((dir / "a.vz").c_str(), 0600), 0);
    const ProgramRun kept = run_vz({"a"}, dir.path());
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "vz: a.vz: already exists; not overwritten\n");
    const int reader = ::open((dir / "a.vz").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const ProgramRun r = run_vz({"-f", "-T2", "a", "b"}, dir.path());
    char byte = 0;
    const ssize_t got = ::read(reader, &byte, 1);
    ::close(reader);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, 0) << "the FIFO was written into";
    EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"a", "a.vz", "b", "b.vz"}));
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "a.vz")));
    EXPECT_TRUE(read_file(dir / "a.vz") == vz_of(text_a()));
    EXPECT_TRUE(read_file(dir / "b.vz") == vz_of(text_b()));
}

// --rm removes an input only once its output holds the output's name: when
// another process takes the name first, the output does not replace that
// file, and the input stays where it was.
TEST(Vz, AnInputIsKeptWhenItsOutputCannotTakeItsName) {
    SKIP_UNLESS_PRELOADS_LOAD();
    TempDir dir;
    write_file(dir / "a", text_a());
    const ProgramRun r = run_vz({"--rm", "a"}, dir.path(), {.naming = Naming::taken_meanwhile});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vz: a.vz: already exists; not overwritten\n");
    EXPECT_EQ(read_file(dir / "a"), text_a());
    EXPECT_EQ(read_file(dir / "a.vz"), to_bytes("made by another process\n"));
    EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"a", "a.vz"}));
}

// The version vz shows is the one the public header gives callers.
TEST(Vz, ShowsTheVersionOfThePublicHeader) {
    TempDir dir;
    const ProgramRun r = run_vz({"-V"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "vz (Vornaki) " + std::to_string(VORNAKI_VERSION_MAJOR) + "." +
                         std::to_string(VORNAKI_VERSION_MINOR) + "." + std::to_string(VORNAKI_VERSION_PATCH) +
                         "\n");
    EXPECT_EQ(VORNAKI_VERSION_NUMBER,
              VORNAKI_VERSION_MAJOR * 10000 + VORNAKI_VERSION_MINOR * 100 + VORNAKI_VERSION_PATCH);
}

// Removing one name of a file with other names removes none of its data:
// such an input is kept, as gzip keeps it, unless -f.
TEST(Vz, AnInputWithOtherLinksIsKeptUnlessForced) {
    TempDir dir;
    write_file(dir / "x", text_a());
    fs::create_hard_link(dir / "x", dir / "y");
    const ProgramRun kept = run_vz({"--rm", "x"}, dir.path());
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "vz: x: has 1 other link -- unchanged\n");
    EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"x", "y"}));
    // Without --rm nothing is removed, so nothing needs refusing.
    EXPECT_EQ(run_vz({"x"}, dir.path()).status, 0);
    const ProgramRun forced = run_vz({"-f", "--rm", "x"}, dir.path());
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(sorted_names(dir.path()), (std::vector<std::string>{"x.vz", "y"}));
    EXPECT_EQ(stream_part(read_file(dir / "x.vz")), compress_bytes(text_a()));
}

TEST(Vz, HelpGoesToStandardOutput) {
    TempDir dir;
    const ProgramRun r = run_vz({"--help"}, dir.path());
    EXPECT_EQ(r.status, 0);
    // Just the first line is fixed, so the option list below it can change without touching this
    // test.
    EXPECT_TRUE(r.out.starts_with("Usage: vz [OPTION]... [FILE]...\n")) << r.out;
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace vornaki::test
