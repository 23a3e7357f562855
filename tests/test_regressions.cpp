// Inputs that once got past every other test, each with the result it must
// give: what the expander writes, and the damage it reports. Every row runs
// on the fast tables, on the child lists alone, and handed over from the one
// to the other around the code that matters, and all must agree.
#include <gtest/gtest.h>

#include "lib/container.hpp"
#include "support.hpp"

namespace vornaki::test {
namespace {

namespace fs = std::filesystem;

struct RegressionVector {
    const char* desc;
    // Under the vectors folder: the bytes the expansion must write, and the
    // .vz file.
    const char* raw;
    const char* compressed;
    DamageKind damage;
    std::uint64_t code_index;  // of the damage; for an intact stream, a code to hand over around
    std::uint64_t byte_offset;
    // vz -t as a user sees it: standard error.
    const char* test_err;
};

const RegressionVector regression_vectors[] = {
    // The update after code 5464 reuses a leaf of that code itself, the one
    // for the byte the next code starts with: the code was not the longest
    // match, although no child for that byte is left under it.
    {"reused_leaf_of_the_previous_code", "damaged/reused-leaf-of-previous",
     "damaged/reused-leaf-of-previous.vz", DamageKind::not_longest, 5464, 8890,
     "vz: reused-leaf-of-previous.vz: damaged at code 5464 (byte offset 8890): a code that is not the "
     "longest "
     "match\n"},
    // The compressor's own stream: a code sent is a leaf that the very next
    // update reuses, so the string after it no longer stands where that code
    // was written (from byte 117,874 on).
    {"previous_code_relinked", "previous-string-relinked", "previous-string-relinked.vz", DamageKind::none,
     30000, 0, ""},
};

void PrintTo(const RegressionVector& v, std::ostream* os) { *os << v.desc; }

class RegressionTest : public ::testing::TestWithParam<RegressionVector> {};

TEST_P(RegressionTest, ExpandsAsRecordedEveryWay) {
    const RegressionVector& v = GetParam();
    const Bytes raw = read_file(vectors_dir() / v.raw);
    const Bytes file = read_file(vectors_dir() / v.compressed);
    const auto header = decode_header(file);
    ASSERT_TRUE(header);
    const Bytes stream(file.begin() + HEADER_SIZE, file.end());
    for (const std::uint64_t limit :
         {UINT64_MAX, std::uint64_t{0}, v.code_index - 1, v.code_index, v.code_index + 1}) {
        SCOPED_TRACE("handed over after " + std::to_string(limit) + " codes");
        const Expanded e = expand_bytes(stream, header->orig_size, limit);
        EXPECT_TRUE(e.bytes == raw) << e.bytes.size() << " bytes";
        EXPECT_EQ(e.result.damage.kind, v.damage) << damage_text(e.result.damage.kind);
        if (v.damage != DamageKind::none) {
            EXPECT_EQ(e.result.damage.code_index, v.code_index);
        }
    }
    const ExpandedFile whole = expand_vz(file);
    EXPECT_TRUE(whole.bytes == raw);
    EXPECT_EQ(whole.status, v.damage == DamageKind::none ? FileStatus::ok : FileStatus::damaged);
    EXPECT_EQ(whole.result.damage.byte_offset, v.byte_offset);
    if (v.damage == DamageKind::none) {
        EXPECT_TRUE(compress_bytes(raw) == stream);
    }

    TempDir dir;
    const std::string name = fs::path(v.compressed).filename().string();
    write_file(dir / name, file);
    const ProgramRun t = run_vz({"-t", name}, dir.path());
    EXPECT_EQ(t.status, v.damage == DamageKind::none ? 0 : 1);
    EXPECT_EQ(t.err, v.test_err);
}

INSTANTIATE_TEST_SUITE_P(Regressions, RegressionTest, ::testing::ValuesIn(regression_vectors),
                         [](const auto& row) { return std::string(row.param.desc); });

}  // namespace
}  // namespace vornaki::test
