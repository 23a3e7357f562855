/*
 * Splits the arguments by position, then capitalises the joined rest and searches it for slash
 * pairs to settle the mode. A separate check goes through those same later arguments for one that
 * names something on disk.
 */
#include "front/command_line.hpp"

#include <sys/stat.h>

namespace vornaki {

CommandFields parse_command_tail(int argc, const char* const* argv) {
    CommandFields fields;
    // Position alone decides: in "vornaki a /c" the "/c" becomes the output name, no switch field
    // exists, and the mode is usage.
    if (argc > 1) fields.input_name = argv[1];
    if (argc > 2) fields.output_name = argv[2];
    for (int i = 3; i < argc; ++i) {
        fields.switch_field += ' ';
        fields.switch_field += argv[i];
        fields.have_switch_field = true;
    }
    return fields;
}

void upcase_field(std::string& field) {
    for (char& ch : field)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch & ~0x20);
}

ModeFlags scan_switches(std::string_view field) {
    ModeFlags flags;
    // Comparing p + 1 keeps the look-ahead inside the field, even an empty one. A pair's second
    // byte is examined again, so "//C" still finds /C.
    for (std::size_t p = 0; p + 1 < field.size(); ++p) {
        if (field[p] != '/') continue;
        switch (field[p + 1]) {
            case 'N':
                flags.no_logo = true;
                break;
            case 'C':
                flags.do_compress = true;
                break;
            case 'D':
                flags.do_expand = true;
                break;
            default:
                break;
        }
    }
    return flags;
}

Mode choose_mode(CommandFields& fields, ModeFlags& flags) {
    if (fields.input_name.empty() || !fields.have_switch_field) return Mode::usage;
    // Must precede the scan, which knows capitals only; the caller's field stays changed.
    upcase_field(fields.switch_field);
    flags = scan_switches(fields.switch_field);
    if (flags.do_compress) return Mode::compress;
    if (flags.do_expand) return Mode::expand;
    return Mode::usage;
}

bool holds_switches_alone(std::string_view arg) {
    bool any = false;
    for (std::size_t p = 0; p < arg.size(); ++p) {
        if (arg[p] == ' ' || arg[p] == '\t') continue;
        if (arg[p] != '/' || p + 1 == arg.size()) return false;
        // Steps past the letter, so "/c/n" passes but "/cn" fails at the n.
        if (std::string_view("cdnCDN").find(arg[++p]) == std::string_view::npos) return false;
        any = true;
    }
    return any;
}

const char* third_file_name(int argc, const char* const* argv) {
    for (int i = 3; i < argc; ++i) {
        struct stat st {};
        // lstat also counts a link that leads nowhere.
        if (!holds_switches_alone(argv[i]) && ::lstat(argv[i], &st) == 0) return argv[i];
    }
    return nullptr;
}

std::string_view usage_text() {
    return "FORMAT: vornaki [input file] [output file] [/c][/d][/n]\r\n"
           "        /c - Compression /d - Decompression /n - No logo";
}

}  // namespace vornaki
