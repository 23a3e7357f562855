// The command line of vz as a pure function: what each form of an option
// sets, and what is a usage error.
#include <gtest/gtest.h>

#include "front/vz_options.hpp"

namespace vornaki {
namespace {

// One row of the table: a command line and what parsing it must give. It is an aggregate filled by
// position, so a field moved or inserted in the middle shifts the meaning of every row that
// reaches it. Rows may stop early, and the fields left out take the defaults below.
struct OptionCase {
    // Becomes the last part of the gtest test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    // The name the program is called by, which changes the outcome: with the same single argument
    // a.vz, "/usr/bin/unvz" must expand to a file and "vzcat" must expand to standard output. A
    // leading directory must not matter.
    const char* program;
    std::vector<std::string> args;
    // Has no default, so each row states it. Unless it is run, the fields for the options are not
    // compared.
    VzCommand::Action action;
    // What the options must come to (for a run).
    VzMode mode = VzMode::compress;
    // A default from the program name can be overridden: vzcat starts with true, yet "-o a a.vz"
    // brings it back to false. An explicit -c together with -o is a usage error instead.
    bool to_stdout = false;
    std::vector<std::string> files = {};
    // Compared in full and for runs too, so the empty default asserts that a successful parse
    // leaves no message.
    std::string error = {};
    bool any_name = false;
    OutputDirKind dir_kind = OutputDirKind::none;
    // Expected exactly as typed, so "F/" keeps its slash. When the same option is repeated the
    // last value holds: F and then G gives G.
    std::string dir = {};
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of OptionCase.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

using A = VzCommand::Action;

// Rows for usage errors write {} for the mode only to reach the error column; that
// value-initializes the enum instead of taking the member's default, which has no effect because
// the mode is compared for runs alone. Some rows depend on the whole set of long options:
// "--decomp" and "--any" must match one option each, while "--outp" fits both --output-dir-mirror
// and --output-dir-flat. A new long option with a shared prefix can therefore change their
// results.
const OptionCase option_cases[] = {
    {"nothing", "vz", {}, A::run},
    {"files", "vz", {"a", "b"}, A::run, VzMode::compress, false, {"a", "b"}},
    {"expand", "vz", {"-d", "a.vz"}, A::run, VzMode::expand, false, {"a.vz"}},
    {"expand_long", "vz", {"--decompress", "a.vz"}, A::run, VzMode::expand, false, {"a.vz"}},
    {"long_option_abbreviated", "vz", {"--decomp", "a.vz"}, A::run, VzMode::expand, false, {"a.vz"}},
    {"run_together", "vz", {"-dc", "a.vz"}, A::run, VzMode::expand, true, {"a.vz"}},
    {"test", "vz", {"-t", "a.vz"}, A::run, VzMode::test, false, {"a.vz"}},
    {"list", "vz", {"--list", "a.vz"}, A::run, VzMode::list, false, {"a.vz"}},
    {"unvz", "/usr/bin/unvz", {"a.vz"}, A::run, VzMode::expand, false, {"a.vz"}},
    {"vzcat", "vzcat", {"a.vz"}, A::run, VzMode::expand, true, {"a.vz"}},
    {"vzcat_to_a_file", "vzcat", {"-o", "a", "a.vz"}, A::run, VzMode::expand, false, {"a.vz"}},
    {"lone_dash_is_a_file", "vz", {"-"}, A::run, VzMode::compress, false, {"-"}},
    {"end_of_options", "vz", {"--", "-d", "-"}, A::run, VzMode::compress, false, {"-d", "-"}},
    {"options_after_files", "vz", {"a", "-d"}, A::run, VzMode::expand, false, {"a"}},
    {"help", "vz", {"-h", "-x"}, A::help},
    {"version", "vz", {"--version"}, A::version},
    {"unknown_short", "vz", {"-x"}, A::usage_error, {}, false, {}, "invalid option -- 'x'"},
    {"unknown_long", "vz", {"--frob"}, A::usage_error, {}, false, {}, "unrecognized option '--frob'"},
    {"ambiguous_long", "vz", {"--s"}, A::usage_error, {}, false, {}, "option '--s' is ambiguous"},
    {"missing_value", "vz", {"-S"}, A::usage_error, {}, false, {}, "option requires an argument -- 'S'"},
    {"missing_long_value",
     "vz",
     {"--threads"},
     A::usage_error,
     {},
     false,
     {},
     "option '--threads' requires an argument"},
    {"value_not_wanted",
     "vz",
     {"--force=1"},
     A::usage_error,
     {},
     false,
     {},
     "option '--force' doesn't allow an argument"},
    {"bad_thread_count",
     "vz",
     {"-T", "many"},
     A::usage_error,
     {},
     false,
     {},
     "invalid number of threads: 'many'"},
    {"empty_suffix", "vz", {"-S", ""}, A::usage_error, {}, false, {}, "invalid suffix ''"},
    {"suffix_with_a_slash", "vz", {"--suffix=a/b"}, A::usage_error, {}, false, {}, "invalid suffix 'a/b'"},
    {"output_for_two",
     "vz",
     {"-o", "x", "a", "b"},
     A::usage_error,
     {},
     false,
     {},
     "-o names the output of one input only"},
    {"output_and_stdout",
     "vz",
     {"-c", "-o", "x", "a"},
     A::usage_error,
     {},
     false,
     {},
     "-o and -c both say where to write"},
    {"any_name_expand",
     "vz",
     {"-dr", "--any-name", "DISK"},
     A::run,
     VzMode::expand,
     false,
     {"DISK"},
     {},
     true},
    {"any_name_before_test",
     "vz",
     {"--any-name", "-t", "DISK"},
     A::run,
     VzMode::test,
     false,
     {"DISK"},
     {},
     true},
    {"any_name_abbreviated", "unvz", {"--any", "DISK"}, A::run, VzMode::expand, false, {"DISK"}, {}, true},
    {"any_name_list_to_stdout",
     "vz",
     {"-l", "--any-name", "x"},
     A::run,
     VzMode::list,
     false,
     {"x"},
     {},
     true},
    {"any_name_compressing",
     "vz",
     {"--any-name", "a"},
     A::usage_error,
     {},
     false,
     {},
     "--any-name is for -d, -t and -l"},
    {"mirror",
     "vz",
     {"-dr", "--any-name", "--output-dir-mirror=OUT", "DISK"},
     A::run,
     VzMode::expand,
     false,
     {"DISK"},
     {},
     true,
     OutputDirKind::mirror,
     "OUT"},
    {"mirror_next_word",
     "vz",
     {"--output-dir-mirror", "OUT", "a"},
     A::run,
     VzMode::compress,
     false,
     {"a"},
     {},
     false,
     OutputDirKind::mirror,
     "OUT"},
    {"flat",
     "unvz",
     {"--output-dir-flat=F/", "a.vz"},
     A::run,
     VzMode::expand,
     false,
     {"a.vz"},
     {},
     false,
     OutputDirKind::flat,
     "F/"},
    {"flat_given_twice",
     "vz",
     {"-d", "--output-dir-flat=F", "--output-dir-flat=G", "a.vz"},
     A::run,
     VzMode::expand,
     false,
     {"a.vz"},
     {},
     false,
     OutputDirKind::flat,
     "G"},
    {"mirror_and_flat",
     "vz",
     {"-d", "--output-dir-mirror=A", "--output-dir-flat=B", "a.vz"},
     A::usage_error,
     {},
     false,
     {},
     "--output-dir-mirror and --output-dir-flat both say where to write"},
    {"mirror_empty",
     "vz",
     {"-d", "--output-dir-mirror="},
     A::usage_error,
     {},
     false,
     {},
     "the directory given to --output-dir-mirror is empty"},
    {"mirror_removing_inputs",
     "vz",
     {"-d", "--output-dir-mirror=OUT", "a.vz", "--rm"},
     A::usage_error,
     {},
     false,
     {},
     "--rm is not taken with --output-dir-mirror: the inputs stay"},
    {"flat_removing_inputs",
     "vz",
     {"--rm", "-d", "--output-dir-flat=OUT", "a.vz"},
     A::usage_error,
     {},
     false,
     {},
     "--rm is not taken with --output-dir-flat: the inputs stay"},
    {"mirror_removal_taken_back",
     "vz",
     {"--rm", "-k", "-d", "--output-dir-mirror=O", "a.vz"},
     A::run,
     VzMode::expand,
     false,
     {"a.vz"},
     {},
     false,
     OutputDirKind::mirror,
     "O"},
    {"mirror_to_stdout",
     "vzcat",
     {"--output-dir-mirror=OUT", "a.vz"},
     A::usage_error,
     {},
     false,
     {},
     "-c and --output-dir-mirror both say where to write"},
    {"mirror_and_output",
     "vz",
     {"-d", "-o", "x", "--output-dir-mirror=OUT", "a.vz"},
     A::usage_error,
     {},
     false,
     {},
     "-o and --output-dir-mirror both say where to write"},
    {"mirror_testing",
     "vz",
     {"-t", "--output-dir-mirror=OUT", "a.vz"},
     A::usage_error,
     {},
     false,
     {},
     "--output-dir-mirror is for compressing and -d: -t and -l write nothing"},
    {"output_abbreviation_now_ambiguous",
     "vz",
     {"--outp=x", "a"},
     A::usage_error,
     {},
     false,
     {},
     "option '--outp=x' is ambiguous"},
};

class OptionTest : public ::testing::TestWithParam<OptionCase> {};

// Runs once for each row of option_cases. The checks are EXPECT, so one mismatch doesn't hide the
// others: a wrong action is reported along with the message that came with it.
TEST_P(OptionTest, Parses) {
    const OptionCase& c = GetParam();
    const VzCommand command = parse_vz_command(c.program, c.args);
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(command.error, c.error);
    // Tests the expected action, not the parsed one. A row that should run but is refused still
    // goes on to the option checks.
    if (c.action != A::run) return;
    EXPECT_EQ(command.options.mode, c.mode);
    EXPECT_EQ(command.options.to_stdout, c.to_stdout);
    EXPECT_EQ(command.options.files, c.files);
    EXPECT_EQ(command.options.any_name, c.any_name);
    // Checked for rows without a directory as well, where it asserts that the kind stays none and
    // the path below stays empty.
    EXPECT_EQ(command.options.output_dir_kind, c.dir_kind);
    EXPECT_EQ(command.options.output_dir, c.dir);
}

// ValuesIn copies the rows, and the lambda replaces gtest's numeric suffixes with the row names,
// giving for example Options/OptionTest.Parses/mirror.
INSTANTIATE_TEST_SUITE_P(Options, OptionTest, ::testing::ValuesIn(option_cases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// Options that take a value take it in every form users type.
TEST(Options, ValuesInEveryForm) {
    // Each inner list asks for the same two settings, so one pair of checks serves them all. In
    // the last, flags come before the option in the same word: in "-vT4" the v takes no value, T
    // does, and the rest of the word, 4, is that value.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-T4", "-S.x"},
                                               {"-T", "4", "-S", ".x"},
                                               {"--threads=4", "--suffix=.x"},
                                               {"--threads", "4", "--suffix", ".x"},
                                               {"-vT4", "-fS.x"}}) {
        const VzCommand command = parse_vz_command("vz", args);
        // ASSERT ends the whole test at the first form that is refused, since its options would
        // mean nothing, and prints the parser's message.
        ASSERT_EQ(command.action, A::run) << command.error;
        EXPECT_EQ(command.options.threads, 4u);
        EXPECT_EQ(command.options.suffix, ".x");
    }
    // The order matters here: -v follows -q and -k follows --rm. The word "out" is consumed as the
    // value of -o, which leaves "in" as the one input that -o permits, and "-rf" shows that
    // grouped flags still count after a file.
    const VzCommand later = parse_vz_command("vz", {"-q", "-v", "--rm", "-k", "-o", "out", "in", "-rf"});
    EXPECT_EQ(later.options.verbosity, 2);
    EXPECT_FALSE(later.options.remove_input);  // -k after --rm
    EXPECT_EQ(later.options.output_name, "out");
    EXPECT_TRUE(later.options.recursive);
    EXPECT_TRUE(later.options.force);
}

}  // namespace
}  // namespace vornaki
