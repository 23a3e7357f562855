#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "files/output_file.hpp"
#include "front/command_line.hpp"
#include "front/console.hpp"
#include "front/interrupts.hpp"
#include "front/modes.hpp"
#include "front/process_memory.hpp"

int main(int argc, char** argv) {
    using namespace vornaki;
    // Without them there is nowhere safe even to say why.
    unsigned claimed = 0;
    if (!claim_standard_descriptors(&claimed)) return EXIT_FAILED;
    ignore_write_signals();
    keep_memory_until_exit();
    Console console(STDOUT_FILENO, STDERR_FILENO);
    if (const char* name = third_file_name(argc, argv)) {
        console.show_usage();
        console.complain(name, "more than two file names");
        return EXIT_USAGE;
    }
    CommandFields fields = parse_command_tail(argc, argv);
    ModeFlags flags;
    const Mode mode = choose_mode(fields, flags);
    if (mode == Mode::usage) {
        console.show_usage();
        return EXIT_USAGE;
    }
    // An output named through a descriptor that was closed would go to the
    // /dev/null that now stands there, and be lost without a word.
    if (const int fd = descriptor_named(fields.output_name); fd >= 0 && fd <= 2 && (claimed >> fd & 1) != 0) {
        console.text("error");
        console.complain(fields.output_name, std::strerror(EBADF));
        return EXIT_FAILED;
    }
    catch_interrupts();
    const auto short_of_memory = [&] {
        console.complain(fields.input_name, "not enough memory");
        return EXIT_FAILED;
    };
    // Under a tight memory limit the tables may not fit, and there may be no
    // memory left even to throw: they are asked for without throwing.
    Codec codec(std::nothrow);
    if (!codec.ready()) return short_of_memory();
    const std::unique_ptr<SystemBlocks> blocks(new (std::nothrow) SystemBlocks);
    if (!blocks) return short_of_memory();
    // A later shortage unwinds the run, which removes a partial output as
    // any failure does.
    try {
        Run run{fields, flags, console, codec, *blocks};
        return mode == Mode::compress ? compress_file(run) : expand_file(run);
    } catch (const std::bad_alloc&) {
        return short_of_memory();
    }
}
