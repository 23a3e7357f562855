#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vornaki/vornaki.hpp>

#include "codec/reference/dictionary.hpp"
#include "codec/reference/update.hpp"
#include "lib/container.hpp"
#include "support.hpp"

namespace vornaki::test {
namespace {

namespace fs = std::filesystem;

// Every NAME / NAME.vz pair in the vectors folder.
std::vector<std::string> vector_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(vectors_dir()))
        if (entry.path().extension() == ".vz") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class VectorTest : public ::testing::TestWithParam<std::string> {};

TEST_P(VectorTest, CompressesToTheExactStreamAndExpandsBack) {
    const Bytes input = read_file(vectors_dir() / GetParam());
    const Bytes packed = read_file(vectors_dir() / (GetParam() + ".vz"));
    ASSERT_GE(packed.size(), HEADER_SIZE);
    const auto header = decode_header(packed);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->orig_size, input.size());
    const Bytes stream(packed.begin() + HEADER_SIZE, packed.end());

    EXPECT_EQ(compress_bytes(input), stream);
    const Expanded e = expand_bytes(stream, header->orig_size);
    EXPECT_TRUE(e.result.intact()) << damage_text(e.result.damage.kind) << " at "
                                   << e.result.damage.code_index;
    EXPECT_EQ(e.result.trailing_nbytes, 0u);
    EXPECT_EQ(e.bytes, input);
}

// The library's whole-file calls give the vector's file itself, header and
// all, and take it back to the input with its header's fields.
TEST_P(VectorTest, WholeFilesInMemoryAreTheVectorFiles) {
    const Bytes input = read_file(vectors_dir() / GetParam());
    const Bytes packed = read_file(vectors_dir() / (GetParam() + ".vz"));
    const auto header = decode_header(packed);
    ASSERT_TRUE(header);

    const CompressedFile made = compress_to_vz(input, {header->file_date, header->file_time});
    EXPECT_EQ(made.status, FileStatus::ok);
    EXPECT_EQ(made.bytes, packed);
    const ExpandedFile back = expand_vz(packed);
    EXPECT_EQ(back.status, FileStatus::ok);
    EXPECT_EQ(back.header.orig_size, header->orig_size);
    EXPECT_EQ(back.header.file_date, header->file_date);
    EXPECT_EQ(back.header.file_time, header->file_time);
    EXPECT_EQ(back.bytes, input);
}

INSTANTIATE_TEST_SUITE_P(Vectors, VectorTest, ::testing::ValuesIn(vector_names()), [](const auto& case_info) {
    std::string n = case_info.param;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(Library, RefusesWhatIsNotAWholeFile) {
    const Bytes input = to_bytes("to be or not to be, that is the question");
    const Bytes good = compress_to_vz(input).bytes;
    Bytes foreign = good;
    foreign[3] ^= 1;
    struct Case {
        const char* name;
        Bytes file;
        FileStatus status;
    };
    const Case cases[] = {
        {"empty", {}, FileStatus::not_vornaki},
        {"part of the signature", {0xA8, 0x51, 0x58}, FileStatus::not_vornaki},
        {"another signature", foreign, FileStatus::not_vornaki},
        {"the header cut short", Bytes(good.begin(), good.begin() + HEADER_SIZE - 1), FileStatus::no_header},
        {"the stream cut short", Bytes(good.begin(), good.end() - 4), FileStatus::damaged},
    };
    for (const Case& c : cases) {
        const ExpandedFile e = expand_vz(c.file);
        EXPECT_EQ(e.status, c.status) << c.name;
        if (c.status != FileStatus::damaged) {
            EXPECT_TRUE(e.bytes.empty()) << c.name;
            continue;
        }
        // What the stream holds comes back, and the damage says where it
        // ends.
        EXPECT_EQ(e.header.orig_size, input.size());
        EXPECT_EQ(e.result.damage.kind, DamageKind::ends_early);
        ASSERT_LT(e.bytes.size(), input.size());
        EXPECT_TRUE(std::equal(e.bytes.begin(), e.bytes.end(), input.begin()));
    }
}

TEST(Library, RefusesDataTheHeaderCannotSize) {
    // 4 GiB and one byte of zeros, never touched unless something reads them.
    const std::size_t size = (std::size_t{1} << 32) + 1;
    void* const zeros = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);
    const CompressedFile made = compress_to_vz(std::span(static_cast<const std::uint8_t*>(zeros), size));
    ::munmap(zeros, size);
    EXPECT_EQ(made.status, FileStatus::too_large);
    EXPECT_TRUE(made.bytes.empty());
}

TEST(Compressor, TwoBytesGiveTwoRootsAndSixFillBits) {
    EXPECT_EQ(compress_bytes(to_bytes("AB")), (Bytes{0x08, 0x02, 0x80, 0x10}));
    EXPECT_EQ(compress_bytes({}), (Bytes{0x00, 0x00}));
    EXPECT_EQ(unpack_codes(compress_bytes(to_bytes("A")), 1), std::vector<unsigned>{0x41});
}

TEST(Compressor, CodesEndingOnAWordBoundaryGetAZeroWord) {
    // Sixteen different bytes: sixteen root codes, 208 bits, thirteen words.
    const Bytes input = to_bytes("ABCDEFGHIJKLMNOP");
    const Bytes stream = compress_bytes(input);
    ASSERT_EQ(stream.size(), 28u);
    EXPECT_EQ(stream[26], 0);
    EXPECT_EQ(stream[27], 0);
    const Expanded e = expand_bytes(stream, 16);
    EXPECT_EQ(e.bytes, input);
    EXPECT_TRUE(e.result.intact());
}

// Nothing a stream leaves in a workspace changes the next one: each must be
// what a fresh workspace writes, also when the next is the same bytes again,
// the same bytes cut short, or others of a kind.
TEST(Compressor, AStreamAfterOthersInOneWorkspaceIsTheFreshOne) {
    const Bytes text = text_like(400000, 3);
    const Bytes noise = random_bytes(100000, 7);
    const Bytes streams[] = {
        text, Bytes(text.begin(), text.begin() + 150000), text_like(300000, 4), noise, noise, text};
    auto ws = std::make_unique<CodecWorkspace>();
    for (const Bytes& input : streams) {
        MemorySource source(input);
        MemorySink sink;
        ASSERT_EQ(compress_stream(source, sink, *ws).status, CodecStatus::ok);
        EXPECT_EQ(sink.bytes, compress_bytes(input)) << input.size();
    }
}

// A workspace is made without clearing its memory, and reused: whatever
// the memory held, every run sets up what it reads. Both modes, on the fast
// tables, on the child lists from the first code, and handed over between
// them; a damaged stream too, which the fast tables hand over where the
// damage lies. Handing over gives the same bytes, so that the fast tables
// keep an intact stream to its end is checked on its own: the CodeDictionary,
// built only when they hand over, is then still as it was made.
TEST(Codec, AWorkspaceOverMemoryThatHeldAnythingGivesTheSameBytes) {
    const Bytes input = text_like(60000, 5);
    const Bytes stream = compress_bytes(input);
    Bytes damaged = stream;
    damaged[5000] ^= 0x5A;
    const Expanded damaged_fresh = expand_bytes(damaged, static_cast<std::uint32_t>(input.size()));
    constexpr std::size_t align = alignof(CodecWorkspace);
    constexpr std::size_t size = (sizeof(CodecWorkspace) + align - 1) / align * align;
    for (const int fill : {0x00, 0xA5, 0xFF}) {
        for (const std::uint64_t limit : {UINT64_MAX, std::uint64_t{0}, std::uint64_t{3000}}) {
            SCOPED_TRACE("fill " + std::to_string(fill) + ", limit " + std::to_string(limit));
            const std::unique_ptr<void, decltype(&std::free)> memory(std::aligned_alloc(align, size),
                                                                     &std::free);
            ASSERT_NE(memory, nullptr);
            std::memset(memory.get(), fill, size);
            CodecWorkspace* ws = new (memory.get()) CodecWorkspace;
            ws->fast_code_limit = limit;
            MemorySource source(input);
            MemorySink packed;
            ASSERT_EQ(compress_stream(source, packed, *ws).status, CodecStatus::ok);
            EXPECT_EQ(packed.bytes, stream);
            const bool fast_throughout = limit == UINT64_MAX;
            if (fast_throughout) {
                EXPECT_EQ(ws->dict.next_code, FIRST_FREE_CODE) << "handed over";
            }
            MemorySource packed_source(stream);
            MemorySink restored;
            EXPECT_TRUE(expand_stream(packed_source, restored, static_cast<std::uint32_t>(input.size()), *ws)
                            .intact());
            EXPECT_EQ(restored.bytes, input);
            if (fast_throughout) {
                EXPECT_EQ(ws->dict.next_code, FIRST_FREE_CODE) << "handed over";
            }
            MemorySource damaged_source(damaged);
            MemorySink from_damaged;
            const ExpandResult r =
                expand_stream(damaged_source, from_damaged, static_cast<std::uint32_t>(input.size()), *ws);
            EXPECT_EQ(r.damage.kind, damaged_fresh.result.damage.kind);
            EXPECT_EQ(r.damage.code_index, damaged_fresh.result.damage.code_index);
            EXPECT_EQ(from_damaged.bytes, damaged_fresh.bytes);
            ws->~CodecWorkspace();
        }
    }
}

// The length of every code's string.
std::vector<std::size_t> string_lengths(const Bytes& stream, std::size_t ncodes) {
    std::vector<std::size_t> lengths;
    replay(
        stream, ncodes, [](const CodeDictionary&, const CodingState&) {},
        [&](const CodeDictionary&, const CodingState& cs) { lengths.push_back(cs.cur_len); });
    return lengths;
}

TEST(Compressor, RunGrowsTwoBytesPerCodeUpToTheCap) {
    const Bytes stream = compress_bytes(run_of(6000, 'x'));
    // 1, 1, 2, 3, then 5, 7, ..., 99, then 34 codes of 100 and the rest, 97.
    std::vector<std::size_t> expected = {1, 1, 2, 3};
    for (std::size_t n = 5; n <= 99; n += 2) expected.push_back(n);
    expected.insert(expected.end(), 34, 100);
    expected.push_back(97);
    EXPECT_EQ(stream.size(), 2 * (expected.size() * 13 / 16 + 1));
    EXPECT_EQ(string_lengths(stream, expected.size()), expected);
}

struct Shape {
    const char* name;
    Bytes (*make)(std::size_t n);
};

const Shape shapes[] = {
    {"random", [](std::size_t n) { return random_bytes(n, 11); }},
    {"text", [](std::size_t n) { return text_like(n, 12); }},
    {"run", [](std::size_t n) { return run_of(n, 0); }},
};

// Just below, at and above each buffer boundary; 7999 leaves the fill code's
// zero byte as the one that would complete the output buffer.
TEST(RoundTrip, BufferBoundaries) {
    for (const Shape& shape : shapes) {
        for (std::size_t n : {0, 1, 2, 7999, 8000, 8001, 15999, 16000, 16001}) {
            const Bytes input = shape.make(n);
            const Bytes stream = compress_bytes(input);
            EXPECT_EQ(stream.size() % 2, 0u);
            const Expanded e = expand_bytes(stream, static_cast<std::uint32_t>(n));
            EXPECT_EQ(e.bytes, input) << shape.name << " " << n;
            EXPECT_TRUE(e.result.intact()) << shape.name << " " << n;
        }
    }
}

// A read that fails partway through (a source delivers whole buffers before
// it fails), in the middle of a match or of a code, is reported as such by
// both modes, with either dictionary.
TEST(Codec, ReadFailingPartwayIsReported) {
    const Bytes input = random_bytes(40000, 5);
    MemorySource whole(input);
    MemorySink packed;
    auto ws = std::make_unique<CodecWorkspace>();
    ASSERT_EQ(compress_stream(whole, packed, *ws).status, CodecStatus::ok);
    ASSERT_GT(packed.bytes.size(), 24000u);
    for (const std::uint64_t fast_code_limit : {std::uint64_t{0}, UINT64_MAX}) {
        for (const std::size_t fail_at : {std::size_t{8000}, std::size_t{16000}}) {
            ws->fast_code_limit = fast_code_limit;
            MemorySource source(input, fail_at);
            MemorySink sink;
            EXPECT_EQ(compress_stream(source, sink, *ws).status, CodecStatus::read_failed) << fail_at;
            MemorySource stream(packed.bytes, fail_at);
            MemorySink out;
            const auto n = static_cast<std::uint32_t>(input.size());
            EXPECT_EQ(expand_stream(stream, out, n, *ws).status, CodecStatus::read_failed) << fail_at;
            EXPECT_LT(out.bytes.size(), input.size());
        }
        // In padding after the stream, once every byte is restored: the
        // rest of the file is unknown, so the run fails all the same.
        Bytes padded = packed.bytes;
        padded.resize(packed.bytes.size() + 3 * BUFFER_SIZE, 0x1A);
        MemorySource stream(padded, (packed.bytes.size() / BUFFER_SIZE + 2) * BUFFER_SIZE);
        MemorySink out;
        EXPECT_EQ(expand_stream(stream, out, static_cast<std::uint32_t>(input.size()), *ws).status,
                  CodecStatus::read_failed);
    }
}

// A source that takes back what the expander read past a stream hears of
// every byte it read there, and only of those: streams one after another in
// one source then expand one after another, with either dictionary, wherever
// in the expander's buffer each one ends (on its last byte too), and what
// follows the last is read next, unchanged.
TEST(Codec, BytesReadPastAStreamGoBackToASourceThatTakesThem) {
    struct TakingBack : ByteSource {
        explicit TakingBack(const Bytes& b) : bytes(b) {}
        std::ptrdiff_t read(std::uint8_t* dest, std::size_t capacity) override {
            const std::size_t n = std::min(capacity, bytes.size() - pos);
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), n, dest);
            pos += n;
            return static_cast<std::ptrdiff_t>(n);
        }
        bool unread(const std::uint8_t* back, std::size_t n) override {
            wrong = wrong || n > pos ||
                    !std::equal(back, back + n, bytes.begin() + static_cast<std::ptrdiff_t>(pos - n));
            if (!wrong) pos -= n;
            return true;
        }
        const Bytes& bytes;
        std::size_t pos = 0;
        bool wrong = false;
    };
    const Bytes second = text_like(300, 9);
    const Bytes second_stream = compress_bytes(second);
    const Bytes tail = to_bytes("not a stream");
    auto ws = std::make_unique<CodecWorkspace>();
    bool ended_a_buffer = false;
    std::vector<std::size_t> sizes = {0, 1, 2, 3, 4, 5};
    for (std::size_t n = 5090; n < 5130; ++n) sizes.push_back(n);  // streams of 7970 to 8030 bytes
    for (const std::size_t n : sizes) {
        const Bytes first = random_bytes(n, 11);
        Bytes joined = compress_bytes(first);
        const std::size_t first_nbytes = joined.size();
        ended_a_buffer = ended_a_buffer || first_nbytes == BUFFER_SIZE;
        joined.insert(joined.end(), second_stream.begin(), second_stream.end());
        joined.insert(joined.end(), tail.begin(), tail.end());
        for (const std::uint64_t fast_code_limit : {std::uint64_t{0}, UINT64_MAX}) {
            ws->fast_code_limit = fast_code_limit;
            TakingBack source(joined);
            MemorySink out;
            const ExpandResult a = expand_stream(source, out, static_cast<std::uint32_t>(n), *ws);
            EXPECT_TRUE(a.intact()) << n;
            EXPECT_EQ(a.trailing_nbytes, 0u) << n;
            EXPECT_EQ(source.pos, first_nbytes) << n;
            const ExpandResult b = expand_stream(source, out, static_cast<std::uint32_t>(second.size()), *ws);
            EXPECT_TRUE(b.intact()) << n;
            EXPECT_FALSE(source.wrong) << n;
            EXPECT_EQ(source.pos, joined.size() - tail.size()) << n;
            Bytes both = first;
            both.insert(both.end(), second.begin(), second.end());
            EXPECT_TRUE(out.bytes == both) << n;
        }
    }
    EXPECT_TRUE(ended_a_buffer);
}

// A sink that refuses a write (a full disk) partway through, at the last
// flush included, stops both modes with either dictionary; the counts say
// what the sink took.
TEST(Codec, WriteFailingPartwayIsReported) {
    for (const std::size_t size : {std::size_t{3000}, std::size_t{40000}}) {
        const Bytes input = text_like(size, 6);
        const Bytes stream = compress_bytes(input);
        for (const std::uint64_t fast_code_limit : {std::uint64_t{0}, UINT64_MAX}) {
            for (const std::size_t limit : {std::size_t{0}, std::size_t{8000}, std::size_t{16000}}) {
                if (limit >= stream.size()) continue;
                auto ws = std::make_unique<CodecWorkspace>();
                ws->fast_code_limit = fast_code_limit;
                MemorySource source(input);
                MemorySink packed(limit);
                const CompressResult c = compress_stream(source, packed, *ws);
                EXPECT_EQ(c.status, CodecStatus::write_failed) << size << " " << limit;
                EXPECT_EQ(c.out_nbytes, packed.bytes.size());
                MemorySource codes(stream);
                MemorySink out(limit);
                const ExpandResult e = expand_stream(codes, out, static_cast<std::uint32_t>(size), *ws);
                EXPECT_EQ(e.status, CodecStatus::write_failed) << size << " " << limit;
                EXPECT_EQ(e.out_nbytes, out.bytes.size());
                EXPECT_TRUE(std::equal(out.bytes.begin(), out.bytes.end(), input.begin()));
            }
        }
    }
}

TEST(RoundTrip, OutputGoesOutInWholeBuffers) {
    const Bytes input = text_like(50000, 3);
    MemorySink sink;
    auto ws = std::make_unique<CodecWorkspace>();
    const Bytes stream = compress_bytes(input);
    MemorySource packed(stream);
    ASSERT_TRUE(expand_stream(packed, sink, 50000, *ws).intact());
    ASSERT_EQ(sink.write_sizes.size(), 7u);
    for (std::size_t i = 0; i + 1 < sink.write_sizes.size(); ++i) EXPECT_EQ(sink.write_sizes[i], 8000u);
    EXPECT_EQ(sink.write_sizes.back(), 2000u);
}

// Megabytes of each kind, so that the table fills and leaves are reused many
// times over.
TEST(RoundTrip, LargeInputsOfEveryKind) {
    std::vector<std::pair<std::string, Bytes>> inputs = {
        {"text", text_like(3 << 20, 5)},
        {"random", random_bytes(1 << 20, 6)},
        {"runs", {}},
    };
    Bytes& runs = inputs[2].second;
    for (int i = 0; runs.size() < (2u << 20); ++i) {
        const Bytes part = i % 2
                               ? run_of(static_cast<std::size_t>(1000 + i * 37), static_cast<std::uint8_t>(i))
                               : random_bytes(300, static_cast<std::uint32_t>(i));
        runs.insert(runs.end(), part.begin(), part.end());
    }
    const Bytes compressed_text = compress_bytes(inputs[0].second);
    inputs.push_back({"compressed", compressed_text});
    inputs.push_back({"program", program_like(1 << 20, 7)});
    for (const auto& [name, input] : inputs) {
        const Bytes stream = compress_bytes(input);
        const Expanded e = expand_bytes(stream, static_cast<std::uint32_t>(input.size()));
        EXPECT_TRUE(e.bytes == input) << name;
        EXPECT_TRUE(e.result.intact())
            << name << ": " << damage_text(e.result.damage.kind) << " at " << e.result.damage.code_index;
    }
}

// The input does what it is made for, and the fast tables, handing
// over to the lists anywhere around that update or not at all, give the
// stream and the bytes of the lists alone.
TEST(LeanDictionaries, Code256SharingItsByteWithASecondChild) {
    const Bytes input = code256_shares_its_byte();
    const Bytes stream = compress_bytes(input);
    std::size_t index = 0;
    std::size_t found = SIZE_MAX;
    bool shared = false;
    replay(
        stream, (stream.size() / 2 - 1) * 16 / 13, [](const CodeDictionary&, const CodingState&) {},
        [&](const CodeDictionary& d, const CodingState&) {
            if (found == SIZE_MAX && d.entries[256].prefix_code == 256) {
                found = index;
                for (Code c = d.entries[256].first_child; c != NIL_CODE; c = d.entries[c].next_sibling)
                    shared |= c != 256 && d.entries[c].suffix_char == d.entries[256].suffix_char;
            }
            ++index;
        });
    ASSERT_NE(found, SIZE_MAX) << "256 never became its own child";
    ASSERT_TRUE(shared) << "256 became its own child alone, after code " << found;
    // Both sides, and a hand-over to the lists just before, at and after it.
    for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{found - 1}, std::uint64_t{found},
                                std::uint64_t{found + 1}, std::uint64_t{found + 2}, UINT64_MAX}) {
        EXPECT_TRUE(compress_bytes(input, limit) == stream) << "handed over after " << limit;
        const Expanded e = expand_bytes(stream, static_cast<std::uint32_t>(input.size()), limit);
        EXPECT_TRUE(e.bytes == input) << "handed over after " << limit;
        EXPECT_TRUE(e.result.intact())
            << "handed over after " << limit << ": " << damage_text(e.result.damage.kind) << " at "
            << e.result.damage.code_index;
    }
}

// Both sides run on fast tables and hand a run over to the
// CodeDictionary, rebuilt from them, when they must. Wherever that happens,
// and if it happens at once, the stream and the restored bytes are the same;
// the inputs fill the table, and two of them make 256 its own child.
TEST(LeanDictionaries, HandOverAtAnyCodeGivesTheSameResult) {
    const std::vector<std::pair<std::string, Bytes>> inputs = {
        {"text", text_like(300000, 30)},
        {"binary", program_like(150000, 31)},
        {"code256-own-child", read_file(vectors_dir() / "code256-own-child")},
        {"code256-own-child-at-8191", read_file(vectors_dir() / "code256-own-child-at-8191")},
    };
    for (const auto& [name, input] : inputs) {
        const Bytes stream = compress_bytes(input);
        const Expanded whole = expand_bytes(stream, static_cast<std::uint32_t>(input.size()));
        ASSERT_TRUE(whole.bytes == input && whole.result.intact()) << name;
        const std::uint64_t ncodes = (stream.size() / 2 - 1) * 16 / 13;
        for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{1000},
                                    ncodes / 3, ncodes / 2, ncodes - 1}) {
            EXPECT_TRUE(compress_bytes(input, limit) == stream) << name << " handed over after " << limit;
            const Expanded e = expand_bytes(stream, static_cast<std::uint32_t>(input.size()), limit);
            EXPECT_TRUE(e.bytes == input) << name << " handed over after " << limit;
            EXPECT_TRUE(e.result.intact()) << name << " handed over after " << limit;
            EXPECT_EQ(e.write_sizes, whole.write_sizes) << name << " handed over after " << limit;
        }
    }
}

TEST(RoundTrip, CanterburyCorpus) {
    const char* env = std::getenv("VORNAKI_CORPUS");
    const fs::path dir = env != nullptr ? fs::path(env) : fs::path(VORNAKI_CORPUS);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        // CI has the corpus, and a run there without it has checked less
        // than it says.
        const char* required = std::getenv("VORNAKI_REQUIRE_CORPUS");
        if (required != nullptr && std::string(required) == "1")
            FAIL() << "the Canterbury corpus is not at " << dir << ", and VORNAKI_REQUIRE_CORPUS=1 needs it";
        GTEST_SKIP() << "the Canterbury corpus is not at " << dir
                     << ": it is not part of the repository; set VORNAKI_CORPUS to a directory of its files";
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        const Bytes input = read_file(entry.path());
        const Bytes stream = compress_bytes(input);
        const Expanded e = expand_bytes(stream, static_cast<std::uint32_t>(input.size()));
        EXPECT_TRUE(e.bytes == input) << entry.path();
        EXPECT_TRUE(e.result.intact()) << entry.path();
    }
}

}  // namespace
}  // namespace vornaki::test
