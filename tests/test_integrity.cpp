// An expansion proves its stream intact: the stream must be the one the
// compressor writes for the bytes it restores. Every damage that changes the
// restored bytes is found; no stream the compressor wrote is ever refused.
#include <gtest/gtest.h>

#include <random>

#include "lib/container.hpp"
#include "support.hpp"

namespace vornaki::test {
namespace {

namespace fs = std::filesystem;

struct Sample {
    std::string name;
    Bytes input;
    Bytes stream;
};

std::vector<Sample> samples() {
    std::vector<Sample> s = {
        {"text", text_like(20000, 21), {}},
        {"random", random_bytes(6000, 22), {}},
        {"run", run_of(7000, 'r'), {}},
        {"small", to_bytes("abcabcabcabc the cat sat on the mat"), {}},
    };
    for (const char* name : {"code256-own-child", "string-104"})
        s.push_back({name, read_file(vectors_dir() / name), {}});
    for (Sample& x : s) x.stream = compress_bytes(x.input);
    return s;
}

TEST(Integrity, PackHelperMatchesTheCompressor) {
    const Bytes input = text_like(3000, 1);
    const Bytes stream = compress_bytes(input);
    // Count the codes by expanding: the finishing word follows the last.
    const std::size_t ncodes = (stream.size() / 2 - 1) * 16 / 13;
    EXPECT_TRUE(pack_codes(unpack_codes(stream, ncodes)) == stream ||
                pack_codes(unpack_codes(stream, ncodes + 1)) == stream);
}

// Single-bit flips and byte changes anywhere in the stream or in orig_size.
// Without a checksum a change can only be missed when the changed stream is
// itself one the compressor writes, for other bytes (a flipped root code, say),
// perhaps followed by bytes after its end, which are reported as ignored.
// Every miss must be exactly that; anything else is a hole in the check.
TEST(Integrity, EveryChangeThatAltersTheBytesIsFoundUnlessItIsAnotherValidStream) {
    std::mt19937 rng(5);
    std::size_t changed = 0, found = 0, other_stream = 0, other_stream_with_tail = 0;
    for (const Sample& s : samples()) {
        const std::size_t changed_before = changed, found_before = found;
        const auto size = static_cast<std::uint32_t>(s.input.size());
        for (int trial = 0; trial < 700; ++trial) {
            Bytes stream = s.stream;
            std::uint32_t orig_size = size;
            const auto where = rng() % 10;
            if (where == 0) {
                orig_size ^= 1u << (rng() % 32);
            } else if (where == 1) {
                orig_size = (orig_size & ~0xFFu) | (rng() & 0xFF);
            } else if (where < 6) {
                stream[rng() % stream.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            } else {
                stream[rng() % stream.size()] = static_cast<std::uint8_t>(rng());
            }
            if (stream == s.stream && orig_size == size) continue;
            const Expanded e = expand_bytes(stream, orig_size);
            if (e.bytes == s.input && e.result.intact() && e.result.trailing_nbytes == 0) continue;
            ++changed;
            if (!e.result.intact()) {
                ++found;
                continue;
            }
            const Bytes body(stream.begin(),
                             stream.end() - static_cast<std::ptrdiff_t>(e.result.trailing_nbytes));
            EXPECT_TRUE(compress_bytes(e.bytes) == body)
                << s.name << " trial " << trial << ": damage not found";
            ++(e.result.trailing_nbytes == 0 ? other_stream : other_stream_with_tail);
        }
        // Kept with the test's result (--gtest_output=xml), not printed.
        RecordProperty(s.name + "_found", std::to_string(found - found_before) + " of " +
                                              std::to_string(changed - changed_before));
    }
    EXPECT_GT(changed, 3000u);
    RecordProperty("changed", static_cast<int>(changed));
    RecordProperty("found", static_cast<int>(found));
    RecordProperty("missed_as_another_valid_stream", static_cast<int>(other_stream));
    RecordProperty("missed_as_another_valid_stream_with_ignored_bytes",
                   static_cast<int>(other_stream_with_tail));
}

// The expander works on its fast tables while the stream keeps the
// compressor's rules and goes on with the CodeDictionary at the first code
// that breaks one. Whatever the damage, what it writes, in which pieces, and
// what it reports must be what the CodeDictionary gives, alone or taking over
// at any other code.
TEST(Integrity, BothWaysOfExpandingAgreeOnDamagedStreams) {
    std::mt19937 rng(9);
    std::vector<Sample> all = samples();
    const Bytes big_text = text_like(200000, 23);
    all.push_back({"big text", big_text, compress_bytes(big_text)});
    for (const Sample& s : all) {
        const auto size = static_cast<std::uint32_t>(s.input.size());
        const std::size_t ncodes = (s.stream.size() / 2 - 1) * 16 / 13;
        for (int trial = 0; trial < 150; ++trial) {
            Bytes stream = s.stream;
            std::uint32_t orig_size = size;
            switch (trial % 5) {
                case 0:  // one code replaced by any value, known or not
                case 1: {
                    std::vector<unsigned> codes = unpack_codes(stream, ncodes);
                    codes[rng() % ncodes] = rng() % 8192;
                    stream = pack_codes(codes);
                    break;
                }
                case 2:  // a few bytes anywhere
                    for (int k = 0; k < 3; ++k)
                        stream[rng() % stream.size()] = static_cast<std::uint8_t>(rng());
                    break;
                case 3:  // cut short, with a size that may be past or short of the data
                    stream.resize(rng() % stream.size());
                    orig_size = static_cast<std::uint32_t>(size - rng() % (size / 2 + 1) + rng() % 64);
                    break;
                default:  // a run of garbage over the middle
                    for (std::size_t i = stream.size() / 3, end = std::min(stream.size(), i + 1 + rng() % 64);
                         i < end; ++i)
                        stream[i] = static_cast<std::uint8_t>(rng());
                    break;
            }
            const Expanded fast = expand_bytes(stream, orig_size);
            const Expanded lists = expand_bytes(stream, orig_size, trial % 2 == 0 ? 0 : rng() % (ncodes + 1));
            const std::string where = s.name + " trial " + std::to_string(trial);
            EXPECT_TRUE(fast.bytes == lists.bytes) << where;
            EXPECT_EQ(fast.write_sizes, lists.write_sizes) << where;
            EXPECT_EQ(fast.result.status, lists.result.status) << where;
            EXPECT_EQ(fast.result.out_nbytes, lists.result.out_nbytes) << where;
            EXPECT_EQ(fast.result.damage.kind, lists.result.damage.kind) << where;
            EXPECT_EQ(fast.result.damage.code_index, lists.result.damage.code_index) << where;
            EXPECT_EQ(fast.result.damage.stream_offset, lists.result.damage.stream_offset) << where;
            EXPECT_EQ(fast.result.trailing_nbytes, lists.result.trailing_nbytes) << where;
        }
    }
}

TEST(Integrity, TruncationAtEveryWordBoundaryIsFound) {
    const Bytes input = text_like(3000, 8);
    const Bytes stream = compress_bytes(input);
    for (std::size_t keep = 0; keep < stream.size(); keep += 2) {
        const Expanded e =
            expand_bytes(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep)),
                         static_cast<std::uint32_t>(input.size()));
        EXPECT_FALSE(e.result.intact()) << keep;
        EXPECT_TRUE(std::equal(e.bytes.begin(), e.bytes.end(), input.begin())) << keep;
    }
    // A stream whose last code ends on a word boundary loses only its
    // finishing word: the data is all there, but the end is not.
    const Bytes sixteen = to_bytes("ABCDEFGHIJKLMNOP");
    const Bytes whole = compress_bytes(sixteen);
    const Expanded cut = expand_bytes(Bytes(whole.begin(), whole.end() - 2), 16);
    EXPECT_EQ(cut.result.damage.kind, DamageKind::bad_end);
    EXPECT_EQ(cut.result.damage.code_index, 16u);
    EXPECT_EQ(cut.bytes, sixteen);
    EXPECT_EQ(expand_bytes({}, 0).result.damage.kind, DamageKind::bad_end);
}

// A stream cut anywhere, inside a word too (an odd length, as a download
// cut short leaves), is found, and what it restores is only what whole codes
// give: a start of the original, never a byte that was not in it.
TEST(Integrity, TruncationAtEveryByteIsFound) {
    const Bytes input = text_like(3000, 8);
    const Bytes stream = compress_bytes(input);
    for (const std::uint64_t fast_code_limit : {UINT64_MAX, std::uint64_t{0}}) {
        for (std::size_t keep = 0; keep < stream.size(); ++keep) {
            const Expanded e =
                expand_bytes(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep)),
                             static_cast<std::uint32_t>(input.size()), fast_code_limit);
            EXPECT_FALSE(e.result.intact()) << keep;
            EXPECT_TRUE(std::equal(e.bytes.begin(), e.bytes.end(), input.begin())) << keep;
        }
    }
}

TEST(Integrity, PaddingAfterTheEndIsCountedNotDamage) {
    for (const Sample& s : samples()) {
        for (std::size_t pad : {1, 2, 127, 9000}) {
            Bytes stream = s.stream;
            stream.insert(stream.end(), pad, 0x1A);
            const Expanded e = expand_bytes(stream, static_cast<std::uint32_t>(s.input.size()));
            EXPECT_TRUE(e.result.intact()) << s.name << " " << pad;
            EXPECT_EQ(e.result.trailing_nbytes, pad);
            EXPECT_TRUE(e.bytes == s.input);
        }
    }
}

struct DamageCase {
    const char* name;
    std::vector<unsigned> codes;
    std::uint32_t orig_size;
    DamageKind kind;
    std::uint64_t at;
    Bytes restored;
    const char* text;  // what the program's message says of it
};

TEST(Integrity, DamageReportsTheFirstRuleBroken) {
    // clang-format off
    const DamageCase cases[] = {
        {"code_not_handed_out", {'a', 'b', 300}, 3, DamageKind::unknown_code, 2, to_bytes("ab\xff"),
         "a code the dictionary does not hold"},
        {"nil_code", {'a', 8191, 'b'}, 2, DamageKind::unknown_code, 1, to_bytes("ab"),
         "a code the dictionary does not hold"},
        // After "a", "b" the dictionary holds "ab": the compressor sends it
        // as one code, never as "a" then "b".
        {"shorter_than_longest", {'a', 'b', 'a', 'b'}, 4, DamageKind::not_longest, 2, to_bytes("abab"),
         "a code that is not the longest match"},
        {"past_the_size", {'a', 'b', 256}, 3, DamageKind::past_size, 2, to_bytes("aba"),
         "data past the stored size"},
        {"too_few_codes", {'a', 'b'}, 3, DamageKind::ends_early, 2, to_bytes("ab"),
         "the stream ends before the stored size"},
        {"fill_bits_not_zero", {'a', 'b', 4096}, 2, DamageKind::bad_end, 2, to_bytes("ab"),
         "the stream does not end as written"},
    };
    // clang-format on
    for (const DamageCase& c : cases) {
        const Expanded e = expand_bytes(pack_codes(c.codes), c.orig_size);
        EXPECT_EQ(e.result.damage.kind, c.kind) << c.name;
        EXPECT_EQ(e.result.damage.code_index, c.at) << c.name;
        EXPECT_EQ(e.result.damage.byte_offset, in_file(code_stream_offset(c.at))) << c.name;
        EXPECT_EQ(e.bytes, c.restored) << c.name;
        EXPECT_STREQ(damage_text(e.result.damage.kind), c.text) << c.name;
    }
}

// After 256 has become its own child, a stream that names it leads into a
// chain that never ends; the walk is bounded and the run stops there.
TEST(Integrity, EndlessChainIsBounded) {
    const Bytes input = read_file(vectors_dir() / "code256-own-child");
    const Bytes stream = compress_bytes(input);
    const std::size_t ncodes = 13800;
    std::vector<unsigned> codes = unpack_codes(stream, ncodes);
    codes[13790] = 256;
    const Expanded e = expand_bytes(pack_codes(codes), static_cast<std::uint32_t>(input.size()));
    EXPECT_EQ(e.result.damage.kind, DamageKind::endless_chain);
    EXPECT_EQ(e.result.damage.code_index, 13790u);
    EXPECT_STREQ(damage_text(e.result.damage.kind), "a code whose chain never reaches a root");
    EXPECT_TRUE(std::equal(e.bytes.begin(), e.bytes.end(), input.begin()));
}

TEST(Integrity, ProgramReportsDamageAfterTheUsualReport) {
    TempDir dir;
    const Bytes input = text_like(5000, 4);
    const auto header = encode_header({5000, 0x58B1, 0x6DAF});
    Bytes packed(header.begin(), header.end());
    const Bytes stream = compress_bytes(input);
    packed.insert(packed.end(), stream.begin(), stream.end());
    write_file(dir / "good.vz", packed);
    Bytes padded = packed;
    padded.insert(padded.end(), 100, 0x1A);
    write_file(dir / "padded.vz", padded);
    Bytes flipped = packed;
    flipped[600] ^= 0x10;
    write_file(dir / "bad.vz", flipped);

    const ProgramRun p = run_program({"padded.vz", "p.out", "/d/n"}, dir.path());
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.err, "vornaki: padded.vz: 100 bytes after the end of the stream ignored\n");
    EXPECT_EQ(read_file(dir / "p.out"), input);

    const ProgramRun b = run_program({"bad.vz", "b.out", "/d/n"}, dir.path());
    EXPECT_EQ(b.status, 1);
    // The flipped bit still spells codes that keep every rule for a while:
    // the damage shows where the first rule breaks, here at the end.
    EXPECT_EQ(b.out, "Expanding: bad.vz --> b.out\r\nComp. size: 1630\r\nExp. Size: 4997");
    EXPECT_EQ(
        b.err,
        "vornaki: bad.vz: damaged at code 1003 (byte offset 1640): the stream ends before the stored size\n");
    EXPECT_TRUE(fs::exists(dir / "b.out"));
}

}  // namespace
}  // namespace vornaki::test
