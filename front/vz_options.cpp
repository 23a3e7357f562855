/*
 * Turns the program's name and its argument words into a VzCommand, and holds the help text. Each
 * word is either kept as an input or looked up in a table of options; the entry found goes with
 * its value to a Parser, which writes into the command being built. Parsing stops at the first
 * error, help or version request, so later words are not looked at. Conflicts between options are
 * checked only after the last word, so the order in which options are given does not matter there.
 */
#include "front/vz_options.hpp"

#include <charconv>
#include <optional>

namespace vornaki {
namespace {

// What an option wants from the words after it.
enum class Takes { nothing, value };

// Lets the parsing loop know whether to fetch a value before it calls apply. An entry with neither
// a case nor a name test in apply is accepted and has no effect.
struct OptionSpec {
    char short_name;  // 0 for none
    std::string_view long_name;
    Takes takes;
};

constexpr OptionSpec OPTIONS[] = {
    {'d', "decompress", Takes::nothing},
    {0, "uncompress", Takes::nothing},
    {'t', "test", Takes::nothing},
    {'l', "list", Takes::nothing},
    {'c', "stdout", Takes::nothing},
    {0, "to-stdout", Takes::nothing},
    {'o', "output", Takes::value},
    {'k', "keep", Takes::nothing},
    {0, "rm", Takes::nothing},
    {'f', "force", Takes::nothing},
    {'r', "recursive", Takes::nothing},
    {'S', "suffix", Takes::value},
    {'T', "threads", Takes::value},
    {'v', "verbose", Takes::nothing},
    {'q', "quiet", Takes::nothing},
    {'h', "help", Takes::nothing},
    {'V', "version", Takes::nothing},
    {0, "synchronous", Takes::nothing},
    {0, "any-name", Takes::nothing},
    {0, "output-dir-mirror", Takes::value},
    {0, "output-dir-flat", Takes::value},
    // gzip's levels, for scripts and aliases (tar -I 'vz -9'): the format
    // has one way to compress, so they change nothing.
    {'1', "fast", Takes::nothing},
    {'2', "", Takes::nothing},
    {'3', "", Takes::nothing},
    {'4', "", Takes::nothing},
    {'5', "", Takes::nothing},
    {'6', "", Takes::nothing},
    {'7', "", Takes::nothing},
    {'8', "", Takes::nothing},
    {'9', "best", Takes::nothing},
};

// The first entry that matches wins, so a letter must stand only once in the table. Entries with 0
// are meant to be reached by their long name.
const OptionSpec* find_short(char c) {
    for (const OptionSpec& o : OPTIONS)
        if (o.short_name == c) return &o;
    return nullptr;
}

// A long option by its name or an unambiguous start of it, as getopt_long
// takes them.
const OptionSpec* find_long(std::string_view name, bool& ambiguous) {
    const OptionSpec* found = nullptr;
    ambiguous = false;
    for (const OptionSpec& o : OPTIONS) {
        // Without this skip, "--=x", whose name part is empty, would equal the empty long name of
        // '2' exactly. With it, the empty name is a start of several others and comes out as
        // ambiguous.
        if (o.long_name.empty()) continue;
        // An exact name wins over longer ones that begin with it: "--output" is found although
        // "output-dir-flat" starts the same way, while "--output-d" fits two entries and is
        // ambiguous.
        if (o.long_name == name) return &o;
        if (o.long_name.starts_with(name)) {
            if (found != nullptr) ambiguous = true;
            found = &o;
        }
    }
    // A null result has two causes, and the caller reads the flag to word its error: "--ver" fits
    // verbose and version, "--xyz" fits nothing.
    return ambiguous ? nullptr : found;
}

// "/usr/bin/vzcat" has its last slash at 8, so the name is what starts at 9, "vzcat". A path
// without a slash is returned whole.
std::string_view base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<unsigned> parse_count(std::string_view text) {
    unsigned n = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be digits that fit an unsigned. "8x" stops before the end, "-1" and "+4"
    // do not start with a digit, and a number too large sets the error code; all of them give
    // nullopt.
    if (err != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return n;
}

// Writes options into the caller's command through references, so the command must outlive the
// parser. Each option overwrites what an earlier one set: of -k and --rm, or of -d, -t and -l, the
// last given holds.
class Parser {
public:
    explicit Parser(VzCommand& command) : command_(command), options_(command.options) {}

    // Applies one option; false once the command is settled (an error,
    // --help or --version).
    bool apply(const OptionSpec& o, std::string_view value) {
        switch (o.short_name) {
            case 'd':
                options_.mode = VzMode::expand;
                return true;
            case 't':
                options_.mode = VzMode::test;
                return true;
            case 'l':
                options_.mode = VzMode::list;
                return true;
            case 'c':
                options_.to_stdout = true;
                return true;
            case 'o':
                if (value.empty()) return fail("the output name given to -o is empty");
                options_.output_name = value;
                return true;
            case 'k':
                options_.remove_input = false;
                return true;
            case 'f':
                options_.force = true;
                return true;
            case 'r':
                options_.recursive = true;
                return true;
            case 'S':
                // A slash would make the suffix reach into another directory instead of ending a
                // file name.
                if (value.empty() || value.find('/') != std::string_view::npos)
                    return fail("invalid suffix '" + std::string(value) + "'");
                options_.suffix = value;
                return true;
            case 'T': {
                const std::optional<unsigned> n = parse_count(value);
                // The test for no number comes first, since *n may be read only when there is one.
                // 0 and 1024 pass, 1025 is refused.
                if (!n || *n > 1024) return fail("invalid number of threads: '" + std::string(value) + "'");
                options_.threads = *n;
                return true;
            }
            case 'v':
                options_.verbosity = 2;
                return true;
            case 'q':
                options_.verbosity = 0;
                return true;
            case 'h':
                command_.action = VzCommand::Action::help;
                return false;
            case 'V':
                command_.action = VzCommand::Action::version;
                return false;
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                return true;
            default:
                break;
        }
        // Entries without a letter reach this point through the default case and are told apart by
        // name. The two synonyms run the case of their short twin, so the table must keep 'd' and
        // 'c' or the pointer would be null.
        if (o.long_name == "uncompress") return apply(*find_short('d'), value);
        if (o.long_name == "to-stdout") return apply(*find_short('c'), value);
        if (o.long_name == "rm") options_.remove_input = true;
        if (o.long_name == "synchronous") options_.synchronous = true;
        if (o.long_name == "any-name") options_.any_name = true;
        if (o.long_name == "output-dir-mirror" || o.long_name == "output-dir-flat") {
            const std::string option = "--" + std::string(o.long_name);
            if (value.empty()) return fail("the directory given to " + option + " is empty");
            const OutputDirKind kind =
                o.long_name == "output-dir-mirror" ? OutputDirKind::mirror : OutputDirKind::flat;
            // Giving the same kind twice is allowed and the later directory replaces the earlier;
            // only a mix of the two kinds is an error.
            if (options_.output_dir_kind != OutputDirKind::none && options_.output_dir_kind != kind)
                return fail("--output-dir-mirror and --output-dir-flat both say where to write");
            options_.output_dir_kind = kind;
            options_.output_dir = value;
        }
        return true;
    }

    // Returns false so that apply can end with it and stop the parse. Options set before the error
    // stay in the command.
    bool fail(std::string error) {
        command_.action = VzCommand::Action::usage_error;
        command_.error = std::move(error);
        return false;
    }

private:
    VzCommand& command_;
    VzOptions& options_;
};

}  // namespace

VzCommand parse_vz_command(std::string_view program, const std::vector<std::string>& args) {
    VzCommand command;
    VzOptions& options = command.options;
    const std::string_view name = base_name(program);
    // Sets only the starting mode: a later -t or -l still replaces it. No option sets compress, so
    // unvz and vzcat cannot be switched back to it.
    if (name == "unvz") options.mode = VzMode::expand;
    // vzcat writes to standard output unless -o names a file.
    const bool implied_stdout = name == "vzcat";
    if (implied_stdout) options.mode = VzMode::expand;
    Parser parser(command);
    // Records the error in the command through the parser, then returns a copy of it, so that each
    // caller can leave with a single return.
    const auto usage = [&](std::string error) {
        parser.fail(std::move(error));
        return command;
    };
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty word count as inputs, and after "--" so does everything, even a
        // second "--".
        if (options_end || arg == "-" || !arg.starts_with("-")) {
            options.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_end = true;
            continue;
        }
        if (arg.starts_with("--")) {
            const std::string_view body = std::string_view(arg).substr(2);
            // Only the first '=' separates, so "--suffix=a=b" gives the value "a=b". Without one,
            // eq is npos and the name is the whole body.
            const std::size_t eq = body.find('=');
            bool ambiguous = false;
            const OptionSpec* o = find_long(body.substr(0, eq), ambiguous);
            if (o == nullptr)
                return usage(std::string(ambiguous ? "option '" : "unrecognized option '") + arg + "'" +
                             (ambiguous ? " is ambiguous" : ""));
            std::string_view value;
            if (o->takes == Takes::value) {
                if (eq != std::string_view::npos) {
                    value = body.substr(eq + 1);
                } else if (i + 1 < args.size()) {
                    // The next word is taken whatever it looks like, so "--output -c" names a file
                    // "-c". Moving i on keeps that word from being read again as an option or
                    // input.
                    value = args[++i];
                } else {
                    return usage("option '--" + std::string(o->long_name) + "' requires an argument");
                }
            } else if (eq != std::string_view::npos) {
                return usage("option '--" + std::string(o->long_name) + "' doesn't allow an argument");
            }
            // On false the action is already set, and returning here skips the conflict checks
            // below, so --help is answered whatever came before it.
            if (!parser.apply(*o, value)) return command;
            continue;
        }
        // Short options run together; one that takes a value takes the rest
        // of the word, or the next word.
        for (std::size_t p = 1; p < arg.size(); ++p) {
            const OptionSpec* o = find_short(arg[p]);
            if (o == nullptr) return usage(std::string("invalid option -- '") + arg[p] + "'");
            std::string_view value;
            if (o->takes == Takes::value) {
                if (p + 1 < arg.size()) {
                    // In "-dofile", d is applied first, then o takes "file". An '=' is not split
                    // off here: "-T=4" passes "=4", which is refused as a number.
                    value = std::string_view(arg).substr(p + 1);
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                } else {
                    return usage(std::string("option requires an argument -- '") + arg[p] + "'");
                }
                // Ends the loop over the letters, since the rest of the word was the value.
                p = arg.size();
            }
            if (!parser.apply(*o, value)) return command;
        }
    }
    // As other tools take it, "-o -" is standard output.
    if (options.output_name == "-") {
        // Must come before the checks on output_name: once cleared, "-o -" may go with several
        // inputs, with -r or with -c.
        options.output_name.clear();
        options.to_stdout = true;
    }
    // With -r even one input can be a directory holding many files. No input at all passes.
    if (!options.output_name.empty() && (options.files.size() > 1 || options.recursive))
        return usage("-o names the output of one input only");
    if (!options.output_name.empty() && options.to_stdout) return usage("-o and -c both say where to write");
    // Comes after the check of -o against -c, so "vzcat -o FILE" is not taken for a conflict. It
    // comes before the directory checks, so vzcat with an output directory is refused like -c.
    if (implied_stdout && options.output_name.empty()) options.to_stdout = true;
    // Tested here rather than in apply because the mode may be given later, as in "--any-name -d".
    if (options.any_name && options.mode == VzMode::compress) return usage("--any-name is for -d, -t and -l");
    if (options.output_dir_kind != OutputDirKind::none) {
        const std::string option =
            options.output_dir_kind == OutputDirKind::mirror ? "--output-dir-mirror" : "--output-dir-flat";
        if (!options.output_name.empty()) return usage("-o and " + option + " both say where to write");
        if (options.to_stdout) return usage("-c and " + option + " both say where to write");
        if (options.mode == VzMode::test || options.mode == VzMode::list)
            return usage(option + " is for compressing and -d: -t and -l write nothing");
        // The tree read is a disk being recovered, or a copy of one, and is
        // left as it was: nothing in it is removed.
        if (options.remove_input) return usage("--rm is not taken with " + option + ": the inputs stay");
    }
    return command;
}

// The view is of a string literal, so it stays valid for the whole run. Nothing ties the text to
// the option table: a change to one has to be made by hand in the other.
std::string_view vz_help_text() {
    return "Usage: vz [OPTION]... [FILE]...\n"
           "Compress FILEs into FILE.vz, or expand them, in the format of the\n"
           "DOS tool (13-bit LZW with discrete update). With no FILE, or when\n"
           "FILE is -, read standard input and write standard output.\n"
           "\n"
           "  -d, --decompress   expand each NAME.vz (any case of the suffix) into NAME\n"
           "  -t, --test         expand each FILE as a check, writing nothing (the format\n"
           "                     has no checksum: see vz(1))\n"
           "  -l, --list         list sizes, ratio and stored date of each FILE\n"
           "  -c, --stdout       write to standard output, keep the inputs\n"
           "  -o FILE            write the output of the one input to FILE\n"
           "  -k, --keep         keep the inputs (the default)\n"
           "      --rm           remove each input once its output is on the disk\n"
           "      --synchronous  make each output reach the disk before going on\n"
           "  -f, --force        overwrite outputs, write compressed data to a\n"
           "                     terminal, follow a symbolic link given by name\n"
           "  -r, --recursive    work on the files in directories, and below\n"
           "      --any-name     with -d, -t, -l: take every file in the format by its\n"
           "                     content, whatever its name; pass over the others\n"
           "      --output-dir-mirror=DIR\n"
           "                     write each output under DIR at its input's path\n"
           "      --output-dir-flat=DIR\n"
           "                     write each output in DIR under its last name alone\n"
           "  -S, --suffix=SUF   use SUF instead of .vz\n"
           "  -T, --threads=N    work on N files at once, up to 1024 (0, the default:\n"
           "                     one per core)\n"
           "  -v, --verbose      a line for each file\n"
           "  -q, --quiet        nothing but errors\n"
           "  -1 .. -9, --fast, --best\n"
           "                     accepted as gzip takes them; the format has one level\n"
           "  -h, --help         show this help and exit\n"
           "  -V, --version      show the version and exit\n"
           "\n"
           "unvz is vz -d; vzcat is vz -dc. Exit status: 0 all done, 1 some file\n"
           "failed, 2 usage error, 128+N when signal N ended the run.\n"
           "The DOS form is vornaki INPUT OUTPUT /c or /d. See vz(1).\n";
}

}  // namespace vornaki
