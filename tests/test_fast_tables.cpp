// The fast tables against the child lists, in what a run leaves behind as
// well as in what it writes: the lists a hand-over rebuilds, the expander's
// bits of which bytes each code has children for, and the strings the
// expander copies from its window of recent output.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "codec/fast/expand_tables.hpp"
#include "codec/reference/dictionary.hpp"
#include "codec/workspace.hpp"
#include "support.hpp"

namespace vornaki::test {
namespace {

// Where two dictionaries part: "" when they hold the same codes, each child
// list in the same order, with the same reuse cursor.
std::string lists_differ(const CodeDictionary& got, const CodeDictionary& want) {
    if (got.next_code != want.next_code) return "next_code";
    if (got.reuse_cursor != want.reuse_cursor) return "reuse_cursor";
    for (unsigned c = 0; c < want.next_code; ++c) {
        const CodeEntry& g = got.entries[c];
        const CodeEntry& w = want.entries[c];
        if (g.prefix_code != w.prefix_code || g.suffix_char != w.suffix_char)
            return "code " + std::to_string(c);
        if (g.first_child != w.first_child || g.next_sibling != w.next_sibling)
            return "the list holding code " + std::to_string(c);
    }
    return "";
}

// The workspace after compressing `input`, or expanding its stream, with
// the hand-over to the lists after `limit` codes (0: the lists alone).
std::unique_ptr<CodecWorkspace> compressed(const Bytes& input, std::uint64_t limit) {
    auto ws = std::make_unique<CodecWorkspace>();
    ws->fast_code_limit = limit;
    MemorySource source(input);
    MemorySink sink;
    EXPECT_EQ(compress_stream(source, sink, *ws).status, CodecStatus::ok);
    return ws;
}

std::unique_ptr<CodecWorkspace> expanded(const Bytes& stream, const Bytes& input, std::uint64_t limit) {
    auto ws = std::make_unique<CodecWorkspace>();
    ws->fast_code_limit = limit;
    MemorySource source(stream);
    MemorySink sink;
    EXPECT_TRUE(expand_stream(source, sink, static_cast<std::uint32_t>(input.size()), *ws).intact());
    EXPECT_TRUE(sink.bytes == input);
    return ws;
}

// A hand-over rebuilds the child lists from the fast tables, which keep only
// the order of linking: each list must come out newest first, as the lists
// alone keep it. No stream shows the order: it changes a lookup only below
// 256 once 256 has become its own child, and 256 then stands for no string,
// so no match and no update looks there. The dictionary the run leaves is
// compared with the one the lists alone leave instead.
// The input ends with 256 and a second child of it sharing its byte, and the
// hand-over comes at the first code, midway, and at about the last, when the
// lists are compared as rebuilt.
TEST(FastTables, HandOverLeavesTheListsTheListsMake) {
    const Bytes input = code256_shares_its_byte(40);
    const Bytes stream = compress_bytes(input);
    const auto lists = compressed(input, 0);
    const CodeEntry* const e = lists->dict.entries.data();
    ASSERT_EQ(e[256].prefix_code, 256) << "256 is not its own child";
    bool shared = false;
    for (Code c = e[256].first_child; c != NIL_CODE; c = e[c].next_sibling)
        shared |= c != 256 && e[c].suffix_char == e[256].suffix_char;
    ASSERT_TRUE(shared) << "256 does not end the input with a second child of its byte";

    const std::uint64_t ncodes = (stream.size() / 2 - 1) * 16 / 13;
    for (const std::uint64_t limit : {std::uint64_t{1}, ncodes / 2, ncodes - 1}) {
        EXPECT_EQ(lists_differ(compressed(input, limit)->dict, lists->dict), "")
            << "compressing, handed over after " << limit;
        EXPECT_EQ(lists_differ(expanded(stream, input, limit)->dict, lists->dict), "")
            << "expanding, handed over after " << limit;
    }
}

// The expander's fast tables say, by one bit per code and byte, whether the
// code has a child for the byte. Once 256 and a second child share a byte,
// the reuse of one of them must keep the bit for the other. The bit of a
// code that stands for no string is never asked, so again no stream shows
// it: the tables a whole run leaves are compared with the lists. The inputs
// reuse the second child of 256, and fill the table with text.
TEST(FastTables, ExpanderBitsNameTheChildrenTheListsHold) {
    for (const Bytes& input : {code256_shares_its_byte(), text_like(200000, 8)}) {
        const auto lists = compressed(input, 0);
        const auto run = expanded(compress_bytes(input), input, UINT64_MAX);
        const ExpandTables& fast = run->expand_tables;
        const CodeDictionary& want = lists->dict;
        // The whole run on the fast tables: no hand-over left them behind.
        ASSERT_EQ(fast.next_code, want.next_code);
        ASSERT_EQ(fast.reuse_cursor, want.reuse_cursor);
        for (unsigned p = 0; p < want.next_code; ++p) {
            const auto parent = static_cast<Code>(p);
            if (parent >= FIRST_FREE_CODE) {
                ASSERT_EQ(prefix_code(fast, parent), want.entries[p].prefix_code) << "code " << p;
                ASSERT_EQ(suffix_char(fast, parent), want.entries[p].suffix_char) << "code " << p;
            }
            std::array<bool, 256> bytes{};
            for (Code c = want.entries[p].first_child; c != NIL_CODE; c = want.entries[c].next_sibling)
                bytes[want.entries[c].suffix_char] = true;
            for (unsigned b = 0; b < 256; ++b)
                ASSERT_EQ(has_child_key(fast, child_key(parent, b)), bytes[b])
                    << "code " << p << ", byte " << b;
        }
    }
}

// A root sent twice, `distance` bytes apart: 'Z' after 400 dots, a run of
// 'a' up to a '-', then 97 a's (a code of the run), "bcdefghijklmnop", the
// 97 a's again and the last 'Z'. The dictionary never fills, so nothing is
// reused and 'Z' last stood in the output at 400 when it is sent again. The
// 97 a's before it are copied from 112 bytes back, in seven 16-byte
// chunks: the last chunk writes on 15 bytes past their end, "bcdefghijklmnop"
// once more, where the window holds the output from a window's size before.
// The dots put every string of the tail in one piece past the window's start,
// so that this happens there and not in the slack behind the window.
Bytes root_sent_again(std::size_t distance) {
    Bytes input(400, '.');
    input.push_back('Z');
    const std::size_t tail = 1 + 97 + 15 + 97 + 1;
    input.insert(input.end(), distance - tail, 'a');
    input.push_back('-');
    input.insert(input.end(), 97, 'a');
    for (std::uint8_t b = 'b'; b <= 'p'; ++b) input.push_back(b);
    input.insert(input.end(), 97, 'a');
    input.push_back('Z');
    return input;
}

// The expander copies a code's string from where the output last held it,
// while the window still does: within REACH (HISTORY_SIZE - 64) bytes of the
// output's end, the string's length included; beyond that it spells the
// string from its chain. A chunk copy writes up to 15 bytes past the end of
// its string, the 15th landing where the byte from HISTORY_SIZE - 14 back
// lay; so a one-byte string may be copied from at most HISTORY_SIZE - 15
// back, and REACH may be at most HISTORY_SIZE - 14. The distances here run
// about REACH, about that limit, and past the window: each side of REACH
// gives the same bytes, and from 14 bytes inside the window's size on, a
// copy would give 'p', 'o' or 'n' for the 'Z', which the 97 a's before it
// have no child for, so that nothing else notices.
TEST(FastTables, RootSentAgainAboutAWindowBack) {
    const struct {
        std::ptrdiff_t from_window_size;
        const char* what;
    } cases[] = {
        {-66, "copied"},
        {-65, "the farthest copy"},
        {-64, "the nearest spelt from its chain"},
        {-63, "spelt from its chain"},
        {-15, "as far as a copy could safely go"},
        {-14, "where the copy before wrote its 15th byte past the end"},
        {-13, "where the copy before wrote its 14th byte past the end"},
        {100, "overwritten by later output"},
    };
    for (const auto& c : cases) {
        const Bytes input = root_sent_again(
            static_cast<std::size_t>(static_cast<std::ptrdiff_t>(HISTORY_SIZE) + c.from_window_size));
        const Expanded e = expand_bytes(compress_bytes(input), static_cast<std::uint32_t>(input.size()));
        EXPECT_TRUE(e.bytes == input) << "from HISTORY_SIZE " << c.from_window_size << " back, " << c.what;
        EXPECT_TRUE(e.result.intact()) << "from HISTORY_SIZE " << c.from_window_size << " back, " << c.what;
    }
}

// A workspace compresses stream after stream, and each run clears only part
// of what the one before it wrote: the codes it handed out lose their keys,
// and the guesses and the roots' table that still name them are left,
// checked by the key. Each second stream must come out as from a fresh
// workspace, whatever the first left: a whole table of text, programs or
// random bytes, a shadowed pair under 256, a run handed over to the lists
// midway, or one that never filled the table. Second streams short and
// long, on the same bytes and on others, meet what the first left at every
// stage of the table.
TEST(FastTables, AReusedWorkspaceCompressesAsAFreshOne) {
    const Bytes text = text_like(300000, 3);
    const Bytes other_text = text_like(300000, 4);
    const Bytes program = program_like(200000, 5);
    const Bytes noise = random_bytes(60000, 6);
    const Bytes shared = code256_shares_its_byte();
    const Bytes short_text(text.begin(), text.begin() + 3000);
    struct Case {
        const char* name;
        const Bytes& first;
        std::uint64_t first_limit;
        const Bytes& second;
    };
    const Case cases[] = {
        {"text, then the same text", text, UINT64_MAX, text},
        {"text, then other text", text, UINT64_MAX, other_text},
        {"text, then its first 3000 bytes", text, UINT64_MAX, short_text},
        {"a short text, then text", short_text, UINT64_MAX, text},
        {"a program, then text", program, UINT64_MAX, text},
        {"text, then a program", text, UINT64_MAX, program},
        {"random bytes, then text", noise, UINT64_MAX, text},
        {"256 sharing its byte, then the same", shared, UINT64_MAX, shared},
        {"256 sharing its byte, then text", shared, UINT64_MAX, text},
        {"text handed over midway, then text", text, 20000, other_text},
        {"text, then nothing", text, UINT64_MAX, Bytes{}},
    };
    for (const Case& c : cases) {
        auto ws = std::make_unique<CodecWorkspace>();
        ws->fast_code_limit = c.first_limit;
        MemorySource first(c.first);
        MemorySink ignored;
        ASSERT_EQ(compress_stream(first, ignored, *ws).status, CodecStatus::ok) << c.name;
        ws->fast_code_limit = UINT64_MAX;
        for (int again = 0; again < 2; ++again) {
            MemorySource second(c.second);
            MemorySink sink;
            ASSERT_EQ(compress_stream(second, sink, *ws).status, CodecStatus::ok) << c.name;
            EXPECT_TRUE(sink.bytes == compress_bytes(c.second)) << c.name << ", run " << again + 2;
        }
    }
}

}  // namespace
}  // namespace vornaki::test
