#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "front/console.hpp"

namespace vornaki {
namespace {

TEST(Console, DecimalHasAtLeastTwoDigits) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "00"}, {7, "07"}, {10, "10"}, {656, "656"}, {4294967295u, "4294967295"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(format_decimal(value), text) << value;
}

TEST(Console, RatioIsCutNotRounded) {
    struct Case {
        std::uint64_t compressed, uncompressed;
        const char* text;
    };
    const Case cases[] = {
        {2, 3, "66.66%"},
        {5, 100, "05.00%"},
        {4, 2, "200.00%"},
        {656, 737, "89.00%"},
        {2, 0, "00.00%"},  // no divisor
        // Halved while the divisor is 65536 or more: 16384 / 32768 exactly.
        {32768, 65537, "50.00%"},
        // compressed * 100 no longer fits in 32 bits; it must not wrap.
        {50000000, 100000000, "50.00%"},
        {4000000000u, 4294967295u, "93.13%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_ratio(c.compressed, c.uncompressed), c.text)
            << c.compressed << "/" << c.uncompressed;
}

TEST(Console, BannerIsFramedByLineEnds) {
    const std::string_view b = banner_text();
    EXPECT_TRUE(
        b.starts_with("\r\n  Vornaki  LZW File Encoding/Decoding Utility featuring\r\n"
                      "  8k Dynamic Dictionary w/discrete update\r\n  "));
    EXPECT_TRUE(b.ends_with("\r\n\r\n"));
    EXPECT_EQ(std::count(b.begin(), b.end(), '\n'), 5);
}

// Names with control characters are quoted as a shell reads them back, so
// that a complaint stays on one line and sends the terminal no escapes.
TEST(Console, ComplaintsQuoteNamesWithControlCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain name", "plain name"},     {"it's", "it's"},
        {"a\nb", "'a'$'\\x0a''b'"},       {"\x1b[31mred", "$'\\x1b''[31mred'"},
        {"it's\t", "'it'\\''s'$'\\x09'"}, {"\x7f", "$'\\x7f'"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(quote_name(name), shown) << name;

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Console console(fds[1], fds[1]);
    console.complain("a\nb", "reason");
    ::close(fds[1]);
    char buf[100];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "vornaki: 'a'$'\\x0a''b': reason\n");
}

// C1 controls are quoted too, in UTF-8 and as lone bytes, one $'...' for
// each character; UTF-8 text stays as it is, even where its bytes fall in
// 0x80 to 0x9F, and a byte that starts no character is one by itself.
TEST(Console, ComplaintsQuoteNamesWithC1Controls) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xc2\x9b[2J", "$'\\xc2\\x9b''[2J'"},
        {"a\xc2\x80\xc2\x9f", "'a'$'\\xc2\\x80'$'\\xc2\\x9f'"},
        {"\x9b[2J", "$'\\x9b''[2J'"},
        {"a\x80z\x9f", "'a'$'\\x80''z'$'\\x9f'"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},    // é
        {"\xe5\x90\x8d", "\xe5\x90\x8d"},  // 名, 0x90 and 0x8D inside
        {"\xc2\xa0\xc3\xbf\xf0\x9f\x98\x80", "\xc2\xa0\xc3\xbf\xf0\x9f\x98\x80"},  // U+00A0, U+00FF, U+1F600
        {"\xe9t\xe9", "\xe9t\xe9"},                              // Latin-1 é, no control in it
        {"\xe5\x90", "'\xe5'$'\\x90'"},                          // a character cut short
        {"\xc0\x9b", "'\xc0'$'\\x9b'"},                          // overlong
        {"\xed\xa0\x80", "'\xed\xa0'$'\\x80'"},                  // a surrogate
        {"\xf4\x90\x80\x80", "'\xf4'$'\\x90'$'\\x80'$'\\x80'"},  // past U+10FFFF
        {"it's\xc2\x85", "'it'\\''s'$'\\xc2\\x85'"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(quote_name(name), shown) << name;

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Console console(fds[1], fds[1]);
    console.complain("a\x9b", "reason");
    console.complain("\xe5\x90\x8d", "reason");
    ::close(fds[1]);
    char buf[100];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0),
              "vornaki: 'a'$'\\x9b': reason\nvornaki: \xe5\x90\x8d: reason\n");
}

}  // namespace
}  // namespace vornaki
