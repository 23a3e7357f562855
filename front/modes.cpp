#include "front/modes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "files/file_io.hpp"
#include "front/interrupts.hpp"
#include "front/progress.hpp"

namespace vornaki {
namespace {

// The largest input whose size the header can state.
constexpr std::uint64_t MAX_INPUT_SIZE = 0xFFFFFFFFu;

std::string system_reason(int err) { return std::strerror(err); }

// Reads and writes of a run, which stop as soon as an interrupt arrives.
class RunSource : public FdSource {
public:
    RunSource(int fd, SystemBlock& block, Progress& progress) : FdSource(fd, block), progress_(progress) {}
    std::ptrdiff_t read(std::uint8_t* dest, std::size_t capacity) override {
        if (interrupt_signal() != 0) return -1;
        const std::ptrdiff_t got = FdSource::read(dest, capacity);
        if (got > 0) progress_.advance(static_cast<std::uint64_t>(got));
        return got;
    }

private:
    Progress& progress_;
};

class RunSink : public FdSink {
public:
    using FdSink::FdSink;
    bool write(const std::uint8_t* src, std::size_t n) override {
        if (interrupt_signal() != 0) return false;
        return FdSink::write(src, n);
    }
};

// As many links in a row as the system itself follows.
constexpr int MAX_LINKS = 40;

// One step along a chain of symbolic links: where the link `path` leads.
// Nothing when `path` is no link; an empty path when its text cannot be read.
std::optional<std::string> link_step(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    std::array<char, PATH_MAX> text{};
    const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n <= 0 || static_cast<std::size_t>(n) == text.size()) return std::string();
    const std::string link(text.data(), static_cast<std::size_t>(n));
    // A relative link is read from the directory that holds it.
    return link.front() == '/' ? link : directory_part(path) + link;
}

// The file a name stands for with its symbolic links followed, whether or
// not that file exists yet; empty when the links lead nowhere a file could
// be.
std::string follow_links(const std::string& name) {
    std::string path = name;
    for (int step = 0; step < MAX_LINKS; ++step) {
        const std::optional<std::string> next = link_step(path);
        if (!next) return path;
        if (next->empty()) return {};
        path = *next;
    }
    return {};
}

// N when `path` is this process's link to its descriptor N, in /proc/self/fd
// (where /dev/fd leads); -1 otherwise.
int descriptor_link(const std::string& path) {
    const std::string dir = directory_part(path);
    const std::string number = path.substr(dir.size());
    if (number.empty() || number.size() > 9 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    char* real = ::realpath(dir.empty() ? "." : dir.c_str(), nullptr);
    if (real == nullptr) return -1;
    const bool ours = std::string(real) == "/proc/" + std::to_string(::getpid()) + "/fd";
    std::free(real);
    return ours ? std::stoi(number) : -1;
}

// The descriptor that `name` leads to through links such as /dev/stdout,
// /dev/fd/3 or /proc/self/fd/1; -1 when it leads to none.
int descriptor_named(const std::string& name) {
    std::string path = name;
    for (int step = 0; step < MAX_LINKS; ++step) {
        if (const int fd = descriptor_link(path); fd >= 0) return fd;
        const std::optional<std::string> next = link_step(path);
        if (!next || next->empty()) return -1;
        path = *next;
    }
    return -1;
}

struct InputFile {
    int fd = -1;
    struct stat st {};
    ~InputFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Whether a new file could not be made beside the output because the
// directory refuses one (its permissions, a read-only file system, a name too
// long to add to), rather than for want of room or resources.
bool takes_no_new_file(int err) {
    return err == EACCES || err == EPERM || err == EROFS || err == ENAMETOOLONG;
}

// Whether `name` stands for the file that descriptor `fd` has open, which
// `open_file` then describes.
bool names_open_file(const std::string& name, int fd, struct stat& open_file) {
    struct stat named {};
    return ::fstat(fd, &open_file) == 0 && ::stat(name.c_str(), &named) == 0 && same_file(open_file, named);
}

// Whether the output names the file that the standard output already is (as
// /dev/stdout does). A device, such as a terminal or /dev/null, keeps nothing
// of what it is sent, so it is left out.
bool output_is_standard_output(const std::string& name) {
    struct stat out {};
    return names_open_file(name, STDOUT_FILENO, out) && !S_ISCHR(out.st_mode);
}

// The output of a run. A regular file is written without a name (or, where
// the file system cannot do that, under a hidden name of its own) beside the
// output, and takes the output's name only once the run has succeeded, so
// that a file the output name held before stays whole until then. Unless
// committed, what the run wrote is removed again when it fails: a partial
// file is never left behind. A file without a name needs no removal, so not
// even a run killed outright leaves one. A file the run was given open, and
// named through its descriptor, is instead written through it as a stream.
class OutputFile {
public:
    explicit OutputFile(const std::string& name) : name_(name), target_(name) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { discard(); }

    int fd() const { return fd_; }

    bool create(const struct stat& input) {
        const int held = descriptor_named(name_);
        struct stat open_file {};
        if (held >= 0 && holds_the_file(held, open_file)) return write_through(held, open_file, input);
        if (!may_stage()) {
            fd_ = create_output(name_);
        } else {
            fd_ = create_unnamed(target_);
            unnamed_ = fd_ >= 0;
            if (!unnamed_) fd_ = create_staging(target_, staging_);
            if (fd_ >= 0) keep_the_owner(fd_);
            // A directory that takes no new file still lets an existing
            // output be written in place. A file system without room for
            // one does not: the old contents would be gone before the new
            // ones were known to fit.
            if (fd_ < 0 && takes_no_new_file(errno)) fd_ = create_output(name_);
        }
        if (fd_ < 0) return false;
        struct stat st {};
        regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        // The copy is never more open than the original.
        if (regular_) (void)::fchmod(fd_, input.st_mode & 0777);
        return true;
    }

    bool regular() const { return regular_; }

    // Closes the file for good; false with errno set if the close failed.
    bool close() {
        // Closed without a name, the file would be gone: it takes its hidden
        // name first, and a failure to is reported by commit.
        if (unnamed_ && !name_unnamed(fd_, target_, staging_)) naming_error_ = errno;
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

    // Gives the written file the output's name; false with errno set if it
    // could not. Nothing is removed after this.
    bool commit() {
        kept_ = true;
        if (naming_error_ != 0) {
            errno = naming_error_;
            return false;
        }
        if (staging_.empty()) return true;
        if (::rename(staging_.c_str(), target_.c_str()) == 0) return true;
        const int err = errno;
        (void)::unlink(staging_.c_str());
        errno = err;
        return false;
    }

    void discard() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        // A file without a name is gone with its descriptor; a link stays.
        if (!kept_ && !staging_.empty()) {
            ::unlink(staging_.c_str());
        } else if (!kept_ && regular_ && !unnamed_ && !held_) {
            ::unlink(target_.c_str());
        }
        kept_ = true;
    }

private:
    // Whether descriptor `held`, which the output name leads to, is open for
    // writing on the file that the name stands for (described in
    // `open_file`), and that file is one to write through it: a regular file,
    // or a socket, which cannot be opened by name at all. Pipes and devices
    // are opened again by name, and so get a descriptor of their own.
    bool holds_the_file(int held, struct stat& open_file) const {
        const int flags = ::fcntl(held, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return false;
        return names_open_file(name_, held, open_file) &&
               (S_ISREG(open_file.st_mode) || S_ISSOCK(open_file.st_mode));
    }

    // A file that the run was given open (the standard output as
    // /dev/stdout, or /dev/fd/N) is written through that descriptor: it keeps
    // the way the shell opened it, so that >> appends and nothing the file
    // held is lost. As any stream, it is neither staged nor removed when the
    // run fails. Its permission bits only lose what the input's lack.
    bool write_through(int held, const struct stat& open_file, const struct stat& input) {
        fd_ = ::fcntl(held, F_DUPFD_CLOEXEC, 3);
        if (fd_ < 0) return false;
        held_ = true;
        regular_ = S_ISREG(open_file.st_mode);
        if (regular_) (void)::fchmod(fd_, open_file.st_mode & input.st_mode & 0777);
        return true;
    }

    // Gives the staged file `fd` the owner and group of the file it is to
    // replace, as writing that file in place would leave them. Only the
    // superuser may give a file another owner; anyone may give it one of
    // their own groups. What the run may not give, the new file keeps from
    // the user running it: the alternative, a write in place, would lose the
    // old contents to a failed run.
    void keep_the_owner(int fd) const {
        if (!replaced_) return;
        if (::fchown(fd, replaced_->st_uid, replaced_->st_gid) != 0)
            (void)::fchown(fd, static_cast<uid_t>(-1), replaced_->st_gid);
    }

    // Whether the output can be written beside the file it names and
    // renamed over it: a regular file or a name not taken yet, either of them
    // reached through any symbolic links. Devices, FIFOs and files mounted
    // on are written as they stand. An existing file must accept writing, as
    // it would if it were written in place.
    bool may_stage() {
        if (name_.empty() || name_.back() == '/') return false;
        // Whether the name's links may be followed at all is the system's to
        // say: it refuses a link that someone else planted in a shared
        // directory such as /tmp (fs.protected_symlinks). Such a name is
        // opened as it stands, and the system says why not. The links are
        // followed by hand only to learn where the file lies.
        struct stat named {};
        const bool exists = ::stat(name_.c_str(), &named) == 0;
        if (!exists && errno != ENOENT) return false;
        target_ = follow_links(name_);
        struct stat st {};
        const bool found = !target_.empty() && ::lstat(target_.c_str(), &st) == 0;
        const int err = errno;
        // Unless the links lead nowhere a file could be, or changed meanwhile,
        // they lead where the system's walk went.
        if (target_.empty() || found != exists || (found && !same_file(st, named))) {
            target_ = name_;
            return false;
        }
        if (!found) return err == ENOENT;
        if (!S_ISREG(st.st_mode) || !may_replace(st) || is_mount_point(target_)) return false;
        const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return false;
        ::close(fd);
        replaced_ = st;
        return true;
    }

    // Whether the existing file `file` at target_ may be renamed over. In a
    // sticky directory only the file's owner, the directory's owner or the
    // superuser may; anyone else who may write the file has it written in
    // place, as before.
    bool may_replace(const struct stat& file) const {
        const std::string dir = directory_part(target_);
        struct stat st {};
        if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return false;
        const uid_t me = ::geteuid();
        return (st.st_mode & S_ISVTX) == 0 || me == 0 || file.st_uid == me || st.st_uid == me;
    }

    const std::string& name_;
    std::string target_;                   // the file name_ stands for, its links followed
    std::string staging_;                  // the name written under, when not target_ itself
    std::optional<struct stat> replaced_;  // the existing file at target_
    bool unnamed_ = false;                 // written without a name until closed
    bool held_ = false;                    // a descriptor the run was given, written through
    int naming_error_ = 0;
    int fd_ = -1;
    bool regular_ = false;
    bool kept_ = false;
};

// Reports sent to the output itself would be mixed into the data: a run whose
// output is the standard output gives them to standard error instead, and
// drops them where standard error is that same file (2>&1).
void keep_reports_out_of_the_output(const Run& run) {
    if (!output_is_standard_output(run.fields.output_name)) return;
    const bool merged = same_open_file(STDOUT_FILENO, STDERR_FILENO);
    run.console.send_texts_to(merged ? Console::NOWHERE : STDERR_FILENO);
}

// An interrupt ends the run at once, after the output is removed.
int interrupted(OutputFile* output) {
    if (output != nullptr) output->discard();
    return 128 + interrupt_signal();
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

// Opens the output, refusing the input itself under any name: creating it
// would empty the input before it is read.
bool create_checked_output(const Run& run, const InputFile& input, OutputFile& output) {
    const std::string& name = run.fields.output_name;
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && same_file(st, input.st)) {
        run.console.complain(name, "is the input file");
        return false;
    }
    if (!output.create(input.st)) {
        const int err = errno;
        // Opening a FIFO waits for a reader; an interrupt ends that wait.
        if (interrupt_signal() != 0) return false;
        run.console.text("error");
        run.console.complain(name, system_reason(err));
        return false;
    }
    return true;
}

// The status of a run once the bytes the sink still holds are written out;
// an interrupt that stops the last write is seen by the caller's next check.
CodecStatus flushed(CodecStatus status, RunSink& sink) {
    if (status == CodecStatus::ok && !sink.flush()) return CodecStatus::write_failed;
    return status;
}

// Reports why moving the bytes stopped; true when it did not stop.
bool report_transfer(const Run& run, CodecStatus status, const RunSource& source, const RunSink& sink) {
    switch (status) {
        case CodecStatus::ok:
            return true;
        case CodecStatus::read_failed:
            run.console.complain(run.fields.input_name, "read failed: " + system_reason(source.error()));
            return false;
        case CodecStatus::write_failed:
            run.console.complain(run.fields.output_name, "write failed: " + system_reason(sink.error()));
            return false;
    }
    return false;
}

bool finish_output(const Run& run, OutputFile& output) {
    if (output.close()) return true;
    run.console.complain(run.fields.output_name, "write failed: " + system_reason(errno));
    return false;
}

bool commit_output(const Run& run, OutputFile& output) {
    if (output.commit()) return true;
    run.console.complain(run.fields.output_name, "cannot take its new contents: " + system_reason(errno));
    return false;
}

}  // namespace

int compress_file(Run& run) {
    keep_reports_out_of_the_output(run);
    Console& console = run.console;
    InputFile input;
    if (!open_checked_input(run, input)) return EXIT_FAILED;
    const auto size = static_cast<std::uint64_t>(input.st.st_size);
    if (size > MAX_INPUT_SIZE) {
        console.complain(run.fields.input_name, "too large: the format holds sizes below 4 GiB");
        return EXIT_FAILED;
    }
    ContainerHeader header;
    header.orig_size = static_cast<std::uint32_t>(size);
    const DosStamp stamp = to_dos_stamp(input.st.st_mtime);
    header.file_date = stamp.date;
    header.file_time = stamp.time;

    OutputFile output(run.fields.output_name);
    if (!create_checked_output(run, input, output))
        return interrupt_signal() != 0 ? interrupted(nullptr) : EXIT_FAILED;
    if (!run.flags.no_logo) console.show_banner();
    console.text("Compressing: ");
    console.text(run.fields.input_name);

    Progress progress(STDERR_FILENO, size, size);
    RunSource source(input.fd, run.blocks.in, progress);
    RunSink sink(output.fd(), run.blocks.out);
    const auto header_bytes = encode_header(header);
    if (!sink.write(header_bytes.data(), header_bytes.size())) {
        if (interrupt_signal() != 0) return interrupted(&output);
        report_transfer(run, CodecStatus::write_failed, source, sink);
        return EXIT_FAILED;
    }
    const CompressResult result = run.codec.compress(source, sink);
    const CodecStatus status = flushed(result.status, sink);
    progress.finish();
    if (interrupt_signal() != 0) return interrupted(&output);
    if (!report_transfer(run, status, source, sink)) return EXIT_FAILED;
    if (result.in_nbytes != size) {
        console.complain(run.fields.input_name, "changed while it was being read");
        return EXIT_FAILED;
    }
    if (!finish_output(run, output)) return EXIT_FAILED;
    if (interrupt_signal() != 0) return interrupted(&output);
    if (!commit_output(run, output)) return EXIT_FAILED;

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

int expand_file(Run& run) {
    keep_reports_out_of_the_output(run);
    Console& console = run.console;
    const std::string& in_name = run.fields.input_name;
    InputFile input;
    if (!open_checked_input(run, input)) return EXIT_FAILED;
    const auto size = static_cast<std::uint64_t>(input.st.st_size);
    const std::uint64_t packed_size = size >= HEADER_SIZE ? size - HEADER_SIZE : 0;

    std::array<std::uint8_t, HEADER_SIZE> header_bytes{};
    const long got = read_fully(input.fd, header_bytes.data(), SIGNATURE_SIZE);
    if (got < 0) {
        if (interrupt_signal() != 0) return interrupted(nullptr);
        console.complain(in_name, "read failed: " + system_reason(errno));
        return EXIT_FAILED;
    }
    if (!has_signature(std::span(header_bytes.data(), static_cast<std::size_t>(got)))) {
        console.text("Sorry...");
        console.text(in_name);
        console.text(" was not compressed by Vornaki");
        console.complain(in_name, "not a Vornaki file");
        return EXIT_FAILED;
    }
    if (size < HEADER_SIZE) {
        console.complain(in_name, "too short to hold a header: damaged");
        return EXIT_FAILED;
    }

    OutputFile output(run.fields.output_name);
    if (!create_checked_output(run, input, output))
        return interrupt_signal() != 0 ? interrupted(nullptr) : EXIT_FAILED;
    if (!run.flags.no_logo) console.show_banner();
    console.text("Expanding: ");
    console.text(in_name);
    console.text(" --> ");
    console.text(run.fields.output_name);
    console.text(LINE_END);

    const long rest =
        read_fully(input.fd, header_bytes.data() + SIGNATURE_SIZE, HEADER_SIZE - SIGNATURE_SIZE);
    if (rest != static_cast<long>(HEADER_SIZE - SIGNATURE_SIZE)) {
        if (interrupt_signal() != 0) return interrupted(&output);
        console.complain(
            in_name, rest < 0 ? "read failed: " + system_reason(errno) : "changed while it was being read");
        return EXIT_FAILED;
    }
    const ContainerHeader header = *decode_header(header_bytes);

    Progress progress(STDERR_FILENO, size, std::max<std::uint64_t>(size, header.orig_size));
    progress.advance(HEADER_SIZE);
    RunSource source(input.fd, run.blocks.in, progress);
    RunSink sink(output.fd(), run.blocks.out);
    const ExpandResult result = run.codec.expand(source, sink, header.orig_size);
    const CodecStatus status = flushed(result.status, sink);
    progress.finish();
    if (interrupt_signal() != 0) return interrupted(&output);
    if (!report_transfer(run, status, source, sink)) return EXIT_FAILED;

    console.text("Comp. size: ");
    console.print_decimal(packed_size);
    console.text(LINE_END);
    console.text("Exp. Size: ");
    console.print_decimal(result.out_nbytes);

    bool time_set = true;
    if (output.regular()) {
        const std::time_t when = from_dos_stamp({header.file_date, header.file_time});
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        time_set = ::futimens(output.fd(), times) == 0;
        if (!time_set)
            console.complain(run.fields.output_name, "cannot set its time: " + system_reason(errno));
    }
    if (!finish_output(run, output)) return EXIT_FAILED;
    // A damaged stream's bytes stay: nothing else could recover them.
    if (!commit_output(run, output)) return EXIT_FAILED;
    if (result.damage.kind != DamageKind::none) {
        console.complain(in_name, "damaged at code " + std::to_string(result.damage.code_index) +
                                      " (byte offset " + std::to_string(result.damage.byte_offset) +
                                      "): " + damage_text(result.damage.kind));
        return EXIT_FAILED;
    }
    if (result.trailing_nbytes != 0)
        console.complain(
            in_name, std::to_string(result.trailing_nbytes) + " bytes after the end of the stream ignored");
    return time_set ? EXIT_DONE : EXIT_FAILED;
}

}  // namespace vornaki
