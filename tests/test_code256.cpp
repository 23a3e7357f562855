// Code 256 as its own child, and the questions the updates after that event
// ask about 256 and the codes below it.
//
// No match ever reaches those codes, but an update walks from the string
// sent before it, and that code can be one the event's update has just put
// below 256: 256 itself when it was sent twice running, or the next leaf the
// same sweep took. That update's walk then asks 256, or a code below it, for
// a child, and 256 may hold two children with one byte. The inputs below
// make each of these happen; random bytes (seeds and lengths found by
// search) lead up to a reuse search that is about to wrap while 256 is a
// leaf, and the bytes after them decide what the wrap meets.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "codec/reference/dictionary.hpp"
#include "codec/reference/update.hpp"
#include "support.hpp"

namespace vornaki::test {
namespace {

// Whether c hangs below 256 (or is 256) once 256 is its own child.
bool below_256(const CodeDictionary& d, Code c) {
    if (d.entries[256].prefix_code != 256) return false;
    for (std::size_t steps = 0; c != NIL_CODE && steps < TABLE_SIZE; ++steps) {
        if (c == 256) return true;
        c = d.entries[c].prefix_code;
    }
    return false;
}

// An update that starts below 256, and the code its walk's first step finds
// (NIL_CODE when it creates at once).
struct WalkBelow {
    Code from;
    Code first_step;
    bool operator==(const WalkBelow&) const = default;
};

void PrintTo(const WalkBelow& w, std::ostream* os) { *os << "{" << w.from << " -> " << w.first_step << "}"; }

// What the CodeDictionary, running a stream's codes as the expander does,
// shows of the event: the code whose update makes 256 its own child, 256's
// children right after it (newest first, as code and byte), and every later
// update that starts below 256.
struct OwnChild {
    std::size_t code_index = SIZE_MAX;
    std::vector<std::pair<Code, unsigned>> children;
    std::vector<Code> below;  // 256 and every code below it, right after
    std::vector<WalkBelow> walks;
    bool shares_byte() const {
        for (std::size_t i = 0; i < children.size(); ++i)
            for (std::size_t j = i + 1; j < children.size(); ++j)
                if (children[i].second == children[j].second) return true;
        return false;
    }
};

OwnChild watch_own_child(const Bytes& stream) {
    OwnChild seen;
    std::size_t index = 0;
    replay(
        stream, (stream.size() / 2 - 1) * 16 / 13,
        [&](const CodeDictionary& d, const CodingState& cs) {
            if (below_256(d, cs.prev_code))
                seen.walks.push_back(
                    {cs.prev_code, find_child(d, cs.prev_code, cs.string_buf[cs.string_start])});
        },
        [&](const CodeDictionary& d, const CodingState&) {
            if (seen.code_index == SIZE_MAX && d.entries[256].prefix_code == 256) {
                seen.code_index = index;
                for (Code c = d.entries[256].first_child; c != NIL_CODE; c = d.entries[c].next_sibling)
                    seen.children.emplace_back(c, d.entries[c].suffix_char);
                for (unsigned c = 256; c < d.next_code; ++c)
                    if (below_256(d, static_cast<Code>(c))) seen.below.push_back(static_cast<Code>(c));
            }
            ++index;
        });
    return seen;
}

struct Corner {
    const char* name;
    std::uint32_t seed;  // of the random bytes that lead up to the wrap
    std::size_t lead;    // how many of them
    Bytes middle;        // what the wrap meets, and what follows it
    // What the event then looks like.
    std::vector<WalkBelow> walks;
    bool shares_byte;
};

const Corner corners[] = {
    // 256 stands for 7A B3 and is sent twice: the second time, its update
    // extends 256 by its own first byte and wraps, so 256 becomes its own
    // child for 7A, and 257 its child for B3. The next string begins with
    // 7A: the update after it walks from 256 through its self-link.
    {"sent twice, then its own byte", 2, 14814, {0x7A, 0xB3, 0x7A, 0xB3, 0x7A}, {{256, 256}}, false},
    // The same with 256 standing for 1F 1F: 256 and 257 are both its
    // children for 1F. The walk from 256 for 1F must meet the newer, 257,
    // and create the next string below it; meeting 256 would create it
    // below 256 instead, and 257, left a leaf, would be taken again a
    // whole sweep earlier.
    {"sent twice, sharing its byte", 902, 14792, {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0xD7}, {{256, 257}}, true},
    // 257 (E6 E6) is sent right after 256 and is the first leaf after the
    // wrap: the update takes it as 256's second child, for E6 again, and
    // the next update starts from 257, now below 256.
    {"the string sent taken below 256", 5, 14782, {0x66, 0xE6, 0xE6, 0xE6}, {{257, NIL_CODE}}, true},
    // After 256 sent twice comes 258 (DC 90), the next leaf: the update
    // after it creates below 256 and takes 258 there, so the update after
    // that starts below 256 too.
    {"a second update below 256",
     2,
     14814,
     {0x7A, 0xB3, 0x7A, 0xB3, 0xDC, 0x90},
     {{256, NIL_CODE}, {258, NIL_CODE}},
     false},
};

Bytes corner_input(const Corner& c) {
    Bytes input = random_bytes(c.lead, c.seed);
    input.insert(input.end(), c.middle.begin(), c.middle.end());
    // Long enough for the reuse search to come round again and take the
    // codes below 256 that have become leaves.
    const Bytes tail = random_bytes(12000, c.seed + 1);
    input.insert(input.end(), tail.begin(), tail.end());
    return input;
}

// Each input does what it is made for, and the fast tables, on both
// sides and handing over to the lists anywhere around the event, give the
// stream and the bytes of the lists alone, which answer every question by
// their definition, newest child first.
TEST(Code256OwnChild, UpdatesWalkingBelow256GiveTheListsResult) {
    for (const Corner& c : corners) {
        SCOPED_TRACE(c.name);
        const Bytes input = corner_input(c);
        const Bytes stream = compress_bytes(input, 0);
        const OwnChild seen = watch_own_child(stream);
        ASSERT_NE(seen.code_index, SIZE_MAX) << "256 never became its own child";
        EXPECT_EQ(seen.walks, c.walks);
        EXPECT_EQ(seen.shares_byte(), c.shares_byte);
        const std::uint64_t e = seen.code_index;
        for (const std::uint64_t limit : {UINT64_MAX, e - 1, e, e + 1, e + 2, e + 3}) {
            EXPECT_TRUE(compress_bytes(input, limit) == stream) << "compressor handed over after " << limit;
            const Expanded back = expand_bytes(stream, static_cast<std::uint32_t>(input.size()), limit);
            EXPECT_TRUE(back.bytes == input) << "expander handed over after " << limit;
            EXPECT_TRUE(back.result.intact())
                << "expander handed over after " << limit << ": " << damage_text(back.result.damage.kind)
                << " at " << back.result.damage.code_index;
        }
    }
}

// A damaged stream that names 256, or a code below it, after the event
// names a chain that never reaches a root: both dictionaries stop there
// with what came before, and neither spells a string for it.
TEST(Code256OwnChild, NamingACodeBelow256IsAnEndlessChain) {
    for (const Corner& c : corners) {
        SCOPED_TRACE(c.name);
        const Bytes input = corner_input(c);
        const Bytes stream = compress_bytes(input);
        const OwnChild seen = watch_own_child(stream);
        ASSERT_NE(seen.code_index, SIZE_MAX);
        const std::size_t at = seen.code_index + 1;
        std::vector<unsigned> codes = unpack_codes(stream, at + 1);
        for (const Code named : seen.below) {
            codes[at] = named;
            const Bytes damaged = pack_codes(codes);
            for (const std::uint64_t limit : {UINT64_MAX, std::uint64_t{0}}) {
                const Expanded e = expand_bytes(damaged, static_cast<std::uint32_t>(input.size()), limit);
                EXPECT_EQ(e.result.damage.kind, DamageKind::endless_chain) << named << ", limit " << limit;
                EXPECT_EQ(e.result.damage.code_index, at) << named << ", limit " << limit;
                EXPECT_TRUE(std::equal(e.bytes.begin(), e.bytes.end(), input.begin())) << named;
            }
        }
    }
}

}  // namespace
}  // namespace vornaki::test
