/*
 * Checks how an argument list becomes a mode. The first two arguments are the file names, the rest
 * are joined into one switch field, and choose_mode searches that field to return the mode and set
 * the no-logo flag. Two further tests pin the upcasing of fields and the exact usage text.
 */
#include <gtest/gtest.h>

#include "front/command_line.hpp"

namespace vornaki {
namespace {

struct LineCase {
    const char* name;
    std::vector<const char*> args;  // after the program name
    Mode mode;
    bool no_logo;
};

class CommandLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLineTest, ChoosesMode) {
    const LineCase& c = GetParam();
    // The program name takes slot 0, so a case's first argument lands in argv[1], and argc counts
    // the name too.
    std::vector<const char*> argv = {"vornaki"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandFields fields = parse_command_tail(static_cast<int>(argv.size()), argv.data());
    ModeFlags flags;
    EXPECT_EQ(choose_mode(fields, flags), c.mode);
    EXPECT_EQ(flags.no_logo, c.no_logo);
}

// A switch counts only from the third argument on, in either case and even inside other text; /c
// beats /d whatever their order. In switch_typed_first, "/c" is taken as the input name and only
// "b" reaches the switch field, so the result is usage.
const LineCase line_cases[] = {
    {"nothing", {}, Mode::usage, false},
    {"one_name", {"a"}, Mode::usage, false},
    {"two_names", {"a", "b"}, Mode::usage, false},
    {"empty_third_argument", {"a", "b", ""}, Mode::usage, false},
    {"compress", {"a", "b", "/c"}, Mode::compress, false},
    {"compress_capital", {"a", "b", "/C"}, Mode::compress, false},
    {"expand_no_logo", {"a", "b", "/D/N"}, Mode::expand, true},
    {"expand_no_logo_apart", {"a", "b", "/d", "/n"}, Mode::expand, true},
    {"compress_wins", {"a", "b", "/d/c"}, Mode::compress, false},
    {"no_logo_alone", {"a", "b", "/n"}, Mode::usage, true},
    {"switch_inside_text", {"a", "b", "x/cy"}, Mode::compress, false},
    {"switch_typed_first", {"/c", "a", "b"}, Mode::usage, false},
    {"empty_input_name", {"", "b", "/c"}, Mode::usage, false},
    {"slash_at_field_end", {"a", "b", "c/"}, Mode::usage, false},
    {"other_letters", {"a", "b", "/x/y"}, Mode::usage, false},
};

// The name becomes part of the test's name, so each must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, CommandLineTest, ::testing::ValuesIn(line_cases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(CommandLine, NamesAreKeptExactlyAndSwitchFieldJoinsTheRest) {
    const char* argv[] = {"vornaki", "My File.TXT", "out name", "/c", "x y"};
    const CommandFields f = parse_command_tail(5, argv);
    EXPECT_EQ(f.input_name, "My File.TXT");
    EXPECT_EQ(f.output_name, "out name");
    // Each argument is added after a space, hence the leading one; the space inside "x y" stays.
    EXPECT_EQ(f.switch_field, " /c x y");
    EXPECT_TRUE(f.have_switch_field);
}

TEST(CommandLine, UpcaseTouchesOnlySmallLetters) {
    // '`' and '{' are the neighbours of 'a' and 'z', so an off-by-one range would change them.
    std::string s = "az/c{`@AZ\xe4";
    upcase_field(s);
    EXPECT_EQ(s, "AZ/C{`@AZ\xe4");
}

TEST(CommandLine, UsageTextIsExact) {
    const std::string_view u = usage_text();
    EXPECT_EQ(u.size(), 113u);
    EXPECT_EQ(u,
              "FORMAT: vornaki [input file] [output file] [/c][/d][/n]\r\n"
              "        /c - Compression /d - Decompression /n - No logo");
}

}  // namespace
}  // namespace vornaki
