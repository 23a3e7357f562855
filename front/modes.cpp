#include "front/modes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#include "files/file_io.hpp"
#include "files/output_file.hpp"
#include "files/transfer.hpp"
#include "front/interrupts.hpp"
#include "front/progress.hpp"
#include "front/run_io.hpp"

namespace vornaki {
namespace {

// Whether the output names the file that the standard output already is (as
// /dev/stdout does). A device, such as a terminal or /dev/null, keeps nothing
// of what it is sent, so it is left out.
bool output_is_standard_output(const std::string& name) {
    struct stat out {};
    return names_open_file(name, STDOUT_FILENO, out) && !S_ISCHR(out.st_mode);
}

// Reports sent to the output itself would be mixed into the data: a run whose
// output is the standard output gives them to standard error instead, and
// drops them where standard error is that same file (2>&1).
void keep_reports_out_of_the_output(const Run& run) {
    if (!output_is_standard_output(run.fields.output_name)) return;
    const bool merged = same_open_file(STDOUT_FILENO, STDERR_FILENO);
    run.console.send_texts_to(merged ? Console::NOWHERE : STDERR_FILENO);
}

bool open_checked_input(const Run& run, InputFile& input) {
    const std::string& name = run.fields.input_name;
    input.fd = open_input(name);
    if (input.fd < 0) {
        const int err = errno;
        run.console.text("error");
        run.console.complain(name, system_reason(err));
        return false;
    }
    if (::fstat(input.fd, &input.st) != 0) {
        run.console.complain(name, system_reason(errno));
        return false;
    }
    if (!S_ISREG(input.st.st_mode)) {
        run.console.complain(name, "not a regular file");
        return false;
    }
    return true;
}

// What an existing regular file under `name`, which the run would replace,
// holds, as far as the run may replace it. In normal use a run replaces what
// the same mode wrote before: a compressed file when compressing, anything
// else when expanding. The other kind is a file typed in the wrong place, or
// swept into the arguments by a shell glob; one that cannot be read cannot
// be told from it. An empty file holds nothing to lose; a file the run is
// handed through a descriptor is only written, and what it held stays.
enum class ExistingOutput { replaceable, other_kind, unreadable };

ExistingOutput existing_output(const std::string& name, bool compressing) {
    struct stat st {};
    if (descriptor_named(name) >= 0 || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size == 0)
        return ExistingOutput::replaceable;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return ExistingOutput::unreadable;
    std::array<std::uint8_t, SIGNATURE_SIZE> start{};
    const long got = read_fully(fd, start.data(), start.size());
    ::close(fd);
    if (got < 0) return ExistingOutput::unreadable;
    const bool packed = has_signature(std::span(start.data(), static_cast<std::size_t>(got)));
    return packed == compressing ? ExistingOutput::replaceable : ExistingOutput::other_kind;
}

// Opens the output, refusing the input itself under any name (creating it
// would empty the input before it is read) and a file of the other kind.
bool create_checked_output(const Run& run, const InputFile& input, OutputFile& output) {
    const std::string& name = run.fields.output_name;
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && same_file(st, input.st)) {
        run.console.complain(name, "is the input file");
        return false;
    }
    switch (existing_output(name, run.flags.do_compress)) {
        case ExistingOutput::replaceable:
            break;
        case ExistingOutput::other_kind:
            run.console.text("error");
            run.console.complain(name, "holds data of another kind; not overwritten");
            return false;
        case ExistingOutput::unreadable:
            run.console.text("error");
            run.console.complain(name, "cannot be read to tell what it holds; not overwritten");
            return false;
    }
    switch (output.create(input.st, input.fd)) {
        case OutputOpened::ok:
            return true;
        case OutputOpened::too_public:
            run.console.text("error");
            run.console.complain(name, "cannot make it as private as the input");
            return false;
        case OutputOpened::exists:
        case OutputOpened::failed:
            break;
    }
    const int err = errno;
    // Opening a FIFO waits for a reader; an interrupt ends that wait.
    if (interrupt_signal() != 0) return false;
    run.console.text("error");
    run.console.complain(name, system_reason(err));
    return false;
}

// Where an output that cannot be removed is left without its old contents.
OutputFile::Options output_options(const Run& run) {
    Console& console = run.console;
    return {.left_incomplete = [&console](const std::string& name) {
        console.complain(name, "left incomplete");
    }};
}

// The exit status of a run whose bytes stopped moving, once it says why. A
// reader at the other end of a pipe that has gone (`| head`) wanted no more:
// the run ends quietly, with the status of a process that SIGPIPE ended.
int failed_transfer(const Run& run, CodecStatus status, const RunSource& source, const RunSink& sink,
                    OutputFile& output) {
    // The reads and writes stop for a signal, which is no fault of the files.
    if (interrupt_signal() != 0) return EXIT_FAILED;
    if (status == CodecStatus::read_failed) {
        run.console.complain(run.fields.input_name, "read failed: " + system_reason(source.error()));
        return EXIT_FAILED;
    }
    if (sink.error() == EPIPE) {
        output.discard();
        return 128 + SIGPIPE;
    }
    run.console.complain(run.fields.output_name, "write failed: " + system_reason(sink.error()));
    return EXIT_FAILED;
}

// The road's last steps for the DOS form: it keeps its input, and its
// output is as durable as the system makes it.
FileTransfer transfer(const InputFile& input, OutputFile& output) {
    return FileTransfer({input, {}}, output, {});
}

bool finish_output(const Run& run, FileTransfer& road) {
    const TransferEnd end = road.close();
    if (end.ok()) return true;
    run.console.complain(run.fields.output_name, "write failed: " + system_reason(end.err));
    return false;
}

bool commit_output(const Run& run, FileTransfer& road) {
    const TransferEnd end = road.complete();
    if (end.ok()) return true;
    run.console.complain(run.fields.output_name, "cannot take its new contents: " + system_reason(end.err));
    return false;
}

// A mode is a list of steps, each of which returns nothing to go on, or the
// run's exit status to end with. This is the one place a mode stops for a
// signal: after each step that the signal can cut short or that leaves
// work still to undo (opening the output, reading, the codec's run), one
// that has come ends the run at once with the signal's status, the output
// made so far removed. The last steps, from closing the output to naming
// it, run to their end once begun: a file written whole is then kept, not
// removed in the moment before it takes its name. A step cut short by a
// signal says nothing of it.
using Step = std::optional<int>;
inline constexpr Step GO_ON = std::nullopt;

template <typename Mode>
struct StepOf {
    Step (Mode::*step)();
    bool stops_for_signal;
};

template <typename Mode>
int run_steps(Mode& mode, std::initializer_list<StepOf<Mode>> steps) {
    for (const StepOf<Mode>& s : steps) {
        const Step end = (mode.*s.step)();
        if (s.stops_for_signal && interrupt_signal() != 0) {
            if (mode.output) mode.output->discard();
            return 128 + interrupt_signal();
        }
        if (end) return *end;
    }
    return EXIT_DONE;
}

// What both modes hold while they run: the input, the output, and the
// source, sink and progress of the codec's run, which go in this order.
struct ModeFiles {
    explicit ModeFiles(Run& r) : run(r) {}
    Run& run;
    InputFile input;
    std::uint64_t size = 0;  // of the input, when it was opened
    std::optional<OutputFile> output;
    std::optional<Progress> progress;
    std::optional<RunSource> source;
    std::optional<RunSink> sink;

    // Opens the input; the reports then go where the output is not.
    bool open_input() {
        keep_reports_out_of_the_output(run);
        if (!open_checked_input(run, input)) return false;
        size = static_cast<std::uint64_t>(input.st.st_size);
        return true;
    }

    bool create_output() {
        output.emplace(run.fields.output_name, output_options(run));
        return create_checked_output(run, input, *output);
    }

    // The source (which delivers at most `limit` bytes), the sink and the
    // progress of a run that moves `run_nbytes` bytes.
    void start_transfer(std::uint64_t run_nbytes, std::uint64_t limit) {
        progress.emplace(STDERR_FILENO, size, run_nbytes);
        source.emplace(input.fd, run.blocks.in, *progress, limit);
        sink.emplace(output->fd(), run.blocks.out);
    }

    // After the codec's run: what the sink holds written out, and why the
    // bytes stopped moving if they did.
    Step end_transfer(CodecStatus status) {
        status = flushed(status, *sink);
        progress->finish();
        if (status != CodecStatus::ok) return failed_transfer(run, status, *source, *sink, *output);
        return GO_ON;
    }
};

struct Compression : ModeFiles {
    explicit Compression(Run& r) : ModeFiles(r) {}
    ContainerHeader header;
    CompressResult result;

    Step open() {
        if (!open_input()) return EXIT_FAILED;
        if (size > MAX_INPUT_SIZE) {
            run.console.complain(run.fields.input_name, "too large: the format holds sizes below 4 GiB");
            return EXIT_FAILED;
        }
        header.orig_size = static_cast<std::uint32_t>(size);
        const DosStamp stamp = to_dos_stamp(input.st.st_mtime);
        header.file_date = stamp.date;
        header.file_time = stamp.time;
        return GO_ON;
    }

    Step create() {
        if (!create_output()) return EXIT_FAILED;
        if (!run.flags.no_logo) run.console.show_banner();
        run.console.text("Compressing: ");
        run.console.text(run.fields.input_name);
        run.console.flush();
        return GO_ON;
    }

    Step compress() {
        start_transfer(size, size + 1);
        const auto header_bytes = encode_header(header);
        if (!sink->write(header_bytes.data(), header_bytes.size()))
            return failed_transfer(run, CodecStatus::write_failed, *source, *sink, *output);
        result = run.codec.compress(*source, *sink);
        return end_transfer(result.status);
    }

    Step finish() {
        if (result.in_nbytes != size) {
            run.console.complain(run.fields.input_name, "changed while it was being read");
            return EXIT_FAILED;
        }
        FileTransfer road = transfer(input, *output);
        if (!finish_output(run, road) || !commit_output(run, road)) return EXIT_FAILED;
        return GO_ON;
    }

    Step report() {
        Console& console = run.console;
        console.text(LINE_END);
        console.text("Orig. size: ");
        console.print_decimal(header.orig_size);
        console.text(LINE_END);
        console.text("Comp. size: ");
        console.print_decimal(result.out_nbytes);
        console.text(LINE_END);
        console.text("Ratio: ");
        console.print_ratio(result.out_nbytes, header.orig_size);
        return EXIT_DONE;
    }
};

struct Expansion : ModeFiles {
    explicit Expansion(Run& r) : ModeFiles(r) {}
    std::uint64_t packed_size = 0;
    std::array<std::uint8_t, HEADER_SIZE> header_bytes{};
    ContainerHeader header;
    ExpandResult result;
    bool time_set = true;

    const std::string& in_name() const { return run.fields.input_name; }

    Step open() {
        if (!open_input()) return EXIT_FAILED;
        packed_size = size >= HEADER_SIZE ? size - HEADER_SIZE : 0;
        return GO_ON;
    }

    Step read_signature() {
        Console& console = run.console;
        const long got = read_fully(input.fd, header_bytes.data(), SIGNATURE_SIZE);
        if (got < 0) {
            if (interrupt_signal() == 0) console.complain(in_name(), "read failed: " + system_reason(errno));
            return EXIT_FAILED;
        }
        if (!has_signature(std::span(header_bytes.data(), static_cast<std::size_t>(got)))) {
            console.text("Sorry...");
            console.text(in_name());
            console.text(" was not compressed by Vornaki");
            console.complain(in_name(), "not a Vornaki file");
            return EXIT_FAILED;
        }
        if (size < HEADER_SIZE) {
            console.complain(in_name(), "too short to hold a header: damaged");
            return EXIT_FAILED;
        }
        return GO_ON;
    }

    Step create() {
        Console& console = run.console;
        if (!create_output()) return EXIT_FAILED;
        if (!run.flags.no_logo) console.show_banner();
        console.text("Expanding: ");
        console.text(in_name());
        console.text(" --> ");
        console.text(run.fields.output_name);
        console.text(LINE_END);
        console.flush();
        return GO_ON;
    }

    Step read_header() {
        const long rest =
            read_fully(input.fd, header_bytes.data() + SIGNATURE_SIZE, HEADER_SIZE - SIGNATURE_SIZE);
        if (rest != static_cast<long>(HEADER_SIZE - SIGNATURE_SIZE)) {
            if (interrupt_signal() == 0)
                run.console.complain(in_name(), rest < 0 ? "read failed: " + system_reason(errno)
                                                         : "changed while it was being read");
            return EXIT_FAILED;
        }
        header = *decode_header(header_bytes);
        return GO_ON;
    }

    Step expand() {
        start_transfer(std::max<std::uint64_t>(size, header.orig_size), packed_size + 1);
        progress->advance(HEADER_SIZE);
        result = run.codec.expand(*source, *sink, header.orig_size);
        return end_transfer(result.status);
    }

    Step finish() {
        Console& console = run.console;
        if (source->reached_limit()) {
            console.complain(in_name(), "changed while it was being read");
            return EXIT_FAILED;
        }
        console.text("Comp. size: ");
        console.print_decimal(packed_size);
        console.text(LINE_END);
        console.text("Exp. Size: ");
        console.print_decimal(result.out_nbytes);

        FileTransfer road = transfer(input, *output);
        const DosStamp stamp{header.file_date, header.file_time};
        if (output->owns_metadata() && !valid_dos_stamp(stamp)) {
            // No moment to give the file: it keeps the time it was written at.
            console.complain(run.fields.output_name, "stored date is impossible; time not set");
        } else if (output->owns_metadata()) {
            const std::time_t when = from_dos_stamp(stamp);
            const struct timespec times[2] = {{when, 0}, {when, 0}};
            time_set = road.set_times(times);
            if (!time_set)
                console.complain(run.fields.output_name, "cannot set its time: " + system_reason(errno));
        }
        if (!finish_output(run, road)) return EXIT_FAILED;
        // A damaged stream's bytes stay where they take no file's place:
        // nothing else could recover them. A file the output name held is
        // kept instead.
        if (result.damage.kind != DamageKind::none && output->replaces_a_file()) {
            output->discard();
            console.complain(in_name(), describe_damage(result.damage) + "; " +
                                            quote_name(run.fields.output_name) + " kept as it was");
            return EXIT_FAILED;
        }
        if (!commit_output(run, road)) return EXIT_FAILED;
        return GO_ON;
    }

    Step report() {
        if (result.damage.kind != DamageKind::none) {
            run.console.complain(in_name(), describe_damage(result.damage));
            return EXIT_FAILED;
        }
        if (result.trailing_nbytes != 0)
            run.console.complain(in_name(), std::to_string(result.trailing_nbytes) +
                                                " bytes after the end of the stream ignored");
        return time_set ? EXIT_DONE : EXIT_FAILED;
    }
};

}  // namespace

int compress_file(Run& run) {
    Compression mode(run);
    return run_steps<Compression>(mode, {{&Compression::open, false},
                                         {&Compression::create, true},
                                         {&Compression::compress, true},
                                         {&Compression::finish, false},
                                         {&Compression::report, false}});
}

int expand_file(Run& run) {
    Expansion mode(run);
    return run_steps<Expansion>(mode, {{&Expansion::open, false},
                                       {&Expansion::read_signature, true},
                                       {&Expansion::create, true},
                                       {&Expansion::read_header, true},
                                       {&Expansion::expand, true},
                                       {&Expansion::finish, false},
                                       {&Expansion::report, false}});
}

}  // namespace vornaki
