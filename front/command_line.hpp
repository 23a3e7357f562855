// The command line: two file names and a field of switches.
#pragma once

#include <string>
#include <string_view>

namespace vornaki {

struct CommandFields {
    std::string input_name;
    std::string output_name;
    // One blank followed by the remaining arguments joined by single blanks.
    std::string switch_field;
    bool have_switch_field = false;
};

struct ModeFlags {
    bool no_logo = false;
    bool do_compress = false;
    bool do_expand = false;
};

enum class Mode { usage, compress, expand };

// The arguments after the program name, as the system hands them over.
CommandFields parse_command_tail(int argc, const char* const* argv);

// Small letters to capitals; every other byte stays.
void upcase_field(std::string& field);

// Every "/N", "/C" and "/D" anywhere in the (capitalised) field.
ModeFlags scan_switches(std::string_view field);

// The mode a run takes: usage unless there is an input name, a switch field
// and /C or /D in it; /C wins over /D.
Mode choose_mode(CommandFields& fields, ModeFlags& flags);

// Whether an argument holds switches alone ("/c", "/C/n", "/d /n"): pairs of
// a slash and one of the letters c, d or n in either case, with blanks
// between them or none.
bool holds_switches_alone(std::string_view arg);

// The first argument after the two file names that is no switch and names
// an existing file or directory: a third file name, as a shell glob gives
// (`vornaki *.txt /c`), which would otherwise be searched for switches while
// the first two names are worked on. Null when there is none.
const char* third_file_name(int argc, const char* const* argv);

// "FORMAT: ..." in 113 bytes, no line end after it.
std::string_view usage_text();

}  // namespace vornaki
