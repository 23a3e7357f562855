#include "front/vz_jobs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include "files/output_file.hpp"
#include "files/transfer.hpp"
#include "front/console.hpp"
#include "front/interrupts.hpp"
#include "front/run_io.hpp"
#include "lib/read_ahead.hpp"

namespace vornaki {

std::string vz_complaint(const std::string& name, const std::string& reason) {
    return "vz: " + quote_name(name) + ": " + reason + "\n";
}

bool has_suffix(const std::string& name, const std::string& suffix) {
    if (name.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char a = name[name.size() - suffix.size() + i];
        const char b = suffix[i];
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
        if (lower(a) != lower(b)) return false;
    }
    return true;
}

std::string without_suffix(const std::string& name, const std::string& suffix) {
    if (name.size() <= suffix.size() || !has_suffix(name, suffix)) return name;
    return name.substr(0, name.size() - suffix.size());
}

std::string in_capitals(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string saved_percent(std::uint64_t packed, std::uint64_t orig) {
    if (orig == 0) return "0.00%";
    // In hundredths of a percent, cut toward zero; formed wide enough for
    // any 32-bit size.
    const long double share = (static_cast<long double>(orig) - static_cast<long double>(packed)) * 10000.0L /
                              static_cast<long double>(orig);
    const auto hundredths = static_cast<long long>(share);
    const long long whole = (hundredths < 0 ? -hundredths : hundredths);
    char text[40];
    std::snprintf(text, sizeof text, "%s%lld.%02lld%%", hundredths < 0 ? "-" : "", whole / 100, whole % 100);
    return text;
}

namespace {

constexpr const char* STDIN_NAME = "stdin";
constexpr const char* STDOUT_NAME = "stdout";

std::string list_line(const std::string& packed, const std::string& orig, const std::string& ratio,
                      const std::string& when, const std::string& name) {
    char text[160];
    std::snprintf(text, sizeof text, "%12s  %12s  %10s  %-20s  ", packed.c_str(), orig.c_str(), ratio.c_str(),
                  when.c_str());
    return text + quote_name(name) + "\n";
}

// A stamp as it is stored, whether or not it names a real moment.
std::string stored_when(DosStamp stamp) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (stamp.date >> 9u),
                  (stamp.date >> 5u) & 0x0Fu, stamp.date & 0x1Fu, stamp.time >> 11u,
                  (stamp.time >> 5u) & 0x3Fu, (stamp.time & 0x1Fu) * 2u);
    return text;
}

// A sink that keeps nothing: what -t expands goes nowhere.
class NullSink : public ByteSink {
public:
    bool write(const std::uint8_t*, std::size_t) override { return interrupt_signal() == 0; }
};

// "1 byte", "2 bytes".
std::string nbytes_text(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// One job: the file, where it goes, and what is to be reported.
class Job {
public:
    Job(const VzOptions& options, const VzFile& file, VzWorker& worker, bool show_progress,
        RunOutputs& outputs, const OutputTree& tree)
        : options_(options),
          file_(file),
          name_(file.name),
          path_(file.name),
          place_(file.place),
          shown_name_(file.name == "-" ? STDIN_NAME : file.name),
          worker_(worker),
          show_progress_(show_progress),
          outputs_(outputs),
          tree_(tree) {}

    FileReport run() {
        // A directory the walk could not read is reported in its place.
        if (!file_.given_by_name && file_.place_error != 0) {
            fail(file_.walk_error.empty() ? system_reason(file_.place_error) : file_.walk_error);
            return std::move(report_);
        }
        switch (options_.mode) {
            case VzMode::compress:
                compress();
                break;
            case VzMode::expand:
            case VzMode::test:
                expand();
                break;
            case VzMode::list:
                list();
                break;
        }
        // A failed run's output goes now, while its report is still open.
        if (output_) output_->discard();
        if (interrupt_signal() != 0) report_.status = 128 + interrupt_signal();
        return std::move(report_);
    }

private:
    bool fail(const std::string& name, const std::string& reason) {
        if (interrupt_signal() == 0) report_.errors += vz_complaint(name, reason);
        report_.status = 1;
        return false;
    }
    bool fail(const std::string& reason) { return fail(shown_name_, reason); }
    void warn(const std::string& name, const std::string& reason) {
        if (options_.verbosity > 0) report_.errors += vz_complaint(name, reason);
    }
    void note(const std::string& line) {
        if (options_.verbosity > 1) report_.errors += quote_name(shown_name_) + ": " + line + "\n";
    }

    bool reading_stdin() const { return name_ == "-"; }
    bool writing_stdout() const {
        return options_.to_stdout || (reading_stdin() && options_.output_name.empty());
    }

    // Opens the input given by name, as far as the options let it be one.
    bool open_input_file() {
        if (reading_stdin()) {
            input_.fd = -1;
            if (::fstat(STDIN_FILENO, &input_.st) != 0) return fail(system_reason(errno));
            if (options_.mode != VzMode::compress && ::isatty(STDIN_FILENO) == 1)
                return fail("compressed data not read from a terminal");
            return true;
        }
        if (file_.place_error != 0) return fail(system_reason(file_.place_error));
        // A link named on the command line is read through where nothing
        // is written beside it and it is not removed (vzcat, -t, -l, -c,
        // -o), and followed for all else with -f. One that a walk meets, or
        // that stands where the walk found a file, is never followed.
        const bool writes = options_.mode == VzMode::compress || options_.mode == VzMode::expand;
        const bool beside = writes && !writing_stdout() && options_.output_name.empty() && !tree_.root;
        followed_link_ = file_.given_by_name && (options_.force || (!beside && !(writes && removes_input())));
        input_.fd = open_input_at(place_, followed_link_);
        if (input_.fd < 0) {
            const int err = errno;
            struct stat st {};
            if (err == ELOOP && !followed_link_ && stat_at(place_, st) && S_ISLNK(st.st_mode))
                return fail("is a symbolic link -- ignored");
            // A socket cannot be opened by name at all (ENXIO).
            if (err == ENXIO && stat_at(place_, st, followed_link_) && S_ISSOCK(st.st_mode))
                return fail("not a regular file");
            return fail(system_reason(err));
        }
        if (::fstat(input_.fd, &input_.st) != 0) return fail(system_reason(errno));
        // A link to a directory given with -r is walked only with -f.
        if (S_ISDIR(input_.st.st_mode) && options_.recursive && !options_.force && file_.given_by_name) {
            struct stat st {};
            if (stat_at(place_, st) && S_ISLNK(st.st_mode)) return fail("is a symbolic link -- ignored");
        }
        if (!file_.given_by_name && !S_ISREG(input_.st.st_mode)) {
            report_.not_a_file = true;
            return false;
        }
        if (S_ISDIR(input_.st.st_mode)) return fail("is a directory -- ignored");
        if (!S_ISREG(input_.st.st_mode)) return fail("not a regular file");
        // Removing one name of a file with others removes nothing of its
        // data, and the other names go on holding the old bytes: as gzip
        // does, such an input is left alone unless -f.
        if (options_.mode != VzMode::test && options_.mode != VzMode::list && removes_input() &&
            !options_.force && input_.st.st_nlink > 1) {
            const auto others = static_cast<unsigned long>(input_.st.st_nlink - 1);
            return fail("has " + std::to_string(others) + " other link" + (others == 1 ? "" : "s") +
                        " -- unchanged");
        }
        return true;
    }

    int input_fd() const { return reading_stdin() ? STDIN_FILENO : input_.fd; }

    // Opens where the data goes: standard output, or a file that may not
    // replace an existing one without -f. `out_place` is where the output
    // lies: beside the input, or where -o names.
    bool open_destination(const std::string& out_name, const FileAt& out_place, bool beside_input = false) {
        if (writing_stdout()) {
            out_name_ = STDOUT_NAME;
            out_fd_ = STDOUT_FILENO;
            // Standard output opened on the input itself (1<>file) would
            // overwrite it as it is read.
            struct stat st {};
            if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && same_file(st, input_.st))
                return fail(out_name_, "is the input file");
            return true;
        }
        out_name_ = out_name;
        out_leaf_ = out_place.leaf;
        // A name under which nothing stands, not even a link, is no file at
        // all; only one that leads to something is followed.
        struct stat st {};
        if (!reading_stdin() && stat_at(out_place, st) &&
            (!S_ISLNK(st.st_mode) || stat_at(out_place, st, true)) && same_file(st, input_.st))
            return fail(out_name_, "is the input file");
        OutputFile::Options how;
        // Never written in place, nor through a link: a file a run cannot
        // replace whole is refused, and a link is replaced itself.
        how.replace = options_.force;
        how.write_in_place = false;
        how.follow_links = false;
        // A FIFO or socket under the name is replaced by the new file: one
        // written as it stands would wait for a reader, and keep nothing.
        how.replace_fifos_and_sockets = true;
        // An input is removed only once its output is on the disk.
        how.durable = removes_input() || options_.synchronous;
        how.run_outputs = &outputs_;
        // A name beside the input lies in a directory that the input's
        // owner may write: only -o may name a device or a descriptor.
        how.only_files = beside_input;
        output_.emplace(out_name_, std::move(how), out_place);
        // A file from standard input is made as private as a new file is.
        struct stat like = input_.st;
        if (reading_stdin()) like.st_mode = S_IFREG | (0666 & ~current_umask());
        switch (output_->create(like, reading_stdin() ? -1 : input_.fd)) {
            case OutputOpened::ok:
                out_fd_ = output_->fd();
                // A terminal reached by name (-o /dev/tty) takes compressed
                // data only as standard output does, with -f: it is the
                // descriptor opened that says what the name led to.
                if (options_.mode == VzMode::compress && !options_.force && ::isatty(out_fd_) == 1) {
                    if (interrupt_signal() == 0)
                        report_.errors +=
                            "vz: compressed data not written to a terminal; use -f to force it\n";
                    report_.status = 1;
                    return false;
                }
                return true;
            case OutputOpened::exists:
                return fail(out_name_, "already exists; not overwritten");
            case OutputOpened::too_public:
                return fail(out_name_, "cannot make it as private as the input");
            case OutputOpened::failed:
                break;
        }
        return fail(out_name_, system_reason(errno));
    }

    // Reading it sets it for a moment: safe here, since a run that reads
    // standard input works on one file at a time, on one thread.
    static mode_t current_umask() {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
    }

    // Why the bytes stopped moving. A reader of standard output that has
    // gone wanted no more: the run ends quietly, as SIGPIPE would end it.
    // So for a stream that -o names (-o /dev/stdout, /dev/fd/N): a file the
    // run does not own is the shell's pipe, not an output of its own.
    void failed_transfer(CodecStatus status, const FdSource& source, const FdSink& sink) {
        const bool a_stream = writing_stdout() || (output_ && !output_->owns_metadata());
        if (status == CodecStatus::read_failed) {
            fail("read failed: " + system_reason(source.error()));
        } else if (sink.error() == EPIPE && a_stream) {
            report_.status = 128 + SIGPIPE;
            report_.output_broken = true;
        } else {
            fail(out_name_, "write failed: " + system_reason(sink.error()));
            report_.output_broken = writing_stdout();
        }
    }

    bool removes_input() const { return options_.remove_input && !reading_stdin(); }

    // The road's last steps, with the rules of this run.
    FileTransfer transfer() {
        const TransferRules rules{.durable = options_.synchronous, .remove_input = removes_input()};
        return FileTransfer({input_, reading_stdin() ? FileAt{} : place_, followed_link_}, *output_, rules);
    }

    // Closes the output, gives it its name and removes the input if asked.
    bool finish_output() {
        if (!output_) return true;
        FileTransfer road = transfer();
        if (const TransferEnd end = road.close(); !end.ok())
            return fail(out_name_, "write failed: " + system_reason(end.err));
        if (interrupt_signal() != 0) return false;
        const TransferEnd end = road.complete();
        const std::string reason = system_reason(end.err);
        switch (end.step) {
            case TransferStep::done:
                return true;
            case TransferStep::close:
            case TransferStep::name:
                return fail(out_name_, "cannot take its new contents: " + reason);
            case TransferStep::name_taken:
                // Another input of the same run, or another program, took
                // the name meanwhile.
                return fail(out_name_, "already exists; not overwritten");
            case TransferStep::durable:
                if (removes_input()) return fail("kept: its output may not be on the disk: " + reason);
                return fail(out_name_, "may not be on the disk: " + reason);
            case TransferStep::not_own_file:
                warn(shown_name_, "kept: its output is not a file of its own");
                return true;
            case TransferStep::input_changed:
                return fail("kept: it changed or was replaced after it was read");
            case TransferStep::remove:
                return fail("cannot remove it: " + reason);
        }
        return true;
    }

    void keep_the_owner() {
        if (output_) transfer().keep_the_owner();
    }

    void set_times(const struct timespec (&times)[2]) {
        if (output_ && !transfer().set_times(times))
            warn(out_name_, "cannot set its time: " + system_reason(errno));
    }

    // SOURCE_DATE_EPOCH, the time reproducible builds set, when it holds
    // a number of seconds.
    static std::optional<std::time_t> source_date_epoch() {
        const char* text = std::getenv("SOURCE_DATE_EPOCH");
        if (text == nullptr || *text == '\0') return std::nullopt;
        char* end = nullptr;
        errno = 0;
        const long long seconds = std::strtoll(text, &end, 10);
        if (errno != 0 || *end != '\0' || seconds < 0) return std::nullopt;
        return static_cast<std::time_t>(seconds);
    }

    // Gathers a pipe into an unnamed file, whose size is then known.
    bool gather_standard_input(std::uint64_t& size) {
        const char* tmp = std::getenv("TMPDIR");
        const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        gathered_.fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (gathered_.fd < 0) {
            std::string pattern = dir + "/vz.XXXXXX";
            gathered_.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (gathered_.fd >= 0) ::unlink(pattern.c_str());
        }
        if (gathered_.fd < 0) return fail(dir, "cannot hold standard input: " + system_reason(errno));
        SystemBlock& block = worker_.blocks->in;
        size = 0;
        for (;;) {
            const long n = read_fully(STDIN_FILENO, block.data(), block.size());
            if (n < 0) return fail("read failed: " + system_reason(errno));
            if (n == 0) break;
            size += static_cast<std::uint64_t>(n);
            if (size > MAX_INPUT_SIZE) return fail("too large: the format holds sizes below 4 GiB");
            if (!write_fully(gathered_.fd, block.data(), static_cast<std::size_t>(n)))
                return fail(dir, "cannot hold standard input: " + system_reason(errno));
        }
        return ::lseek(gathered_.fd, 0, SEEK_SET) == 0 || fail(dir, "cannot read back standard input");
    }

    void compress() {
        // As gzip does, -f compresses even a compressed file again.
        if (!reading_stdin() && !options_.force && has_suffix(name_, options_.suffix)) {
            fail("already has " + options_.suffix + " suffix -- unchanged");
            return;
        }
        if (!open_input_file()) return;
        std::uint64_t size = 0;
        int from = input_fd();
        std::time_t when = input_.st.st_mtime;
        const off_t at = reading_stdin() ? ::lseek(STDIN_FILENO, 0, SEEK_CUR) : 0;
        if (!reading_stdin()) {
            size = static_cast<std::uint64_t>(input_.st.st_size);
        } else if (S_ISREG(input_.st.st_mode) && at >= 0) {
            // A file on standard input (vz < f) has a size and a time of
            // its own: it streams as a named file does, from where the
            // shell left it.
            size = input_.st.st_size > at ? static_cast<std::uint64_t>(input_.st.st_size - at) : 0;
        } else {
            // A pipe is stamped with the time it was read, or the one that
            // SOURCE_DATE_EPOCH gives for a run that must be reproducible.
            when = source_date_epoch().value_or(std::time(nullptr));
            if (!gather_standard_input(size)) return;
            from = gathered_.fd;
        }
        if (size > MAX_INPUT_SIZE) {
            fail("too large: the format holds sizes below 4 GiB");
            return;
        }
        const bool beside = options_.output_name.empty() && !tree_.root;
        std::string out_name = beside ? name_ + options_.suffix : options_.output_name;
        FileAt out_place;
        if (tree_.root && !writing_stdout()) {
            if (!place_in_tree(place_.leaf + options_.suffix, out_name, out_place)) return;
        } else {
            out_place = beside ? place_.sibling(place_.leaf + options_.suffix) : output_place();
        }
        if (!open_destination(out_name, out_place, beside || tree_.root)) return;

        ContainerHeader header;
        header.orig_size = static_cast<std::uint32_t>(size);
        const DosStamp stamp = to_dos_stamp(when);
        header.file_date = stamp.date;
        header.file_time = stamp.time;
        Progress progress(STDERR_FILENO, size, show_progress_ ? size : 0);
        RunSource source(from, worker_.blocks->in, progress, size + 1);
        RunSink sink(out_fd_, worker_.blocks->out);
        const auto header_bytes = encode_header(header);
        CompressResult result;
        if (sink.write(header_bytes.data(), header_bytes.size())) {
            result = worker_.codec.compress(source, sink);
        } else {
            result.status = CodecStatus::write_failed;
        }
        const CodecStatus status = flushed(result.status, sink);
        progress.finish();
        if (interrupt_signal() != 0) return;
        if (status != CodecStatus::ok) return failed_transfer(status, source, sink);
        if (result.in_nbytes != size) {
            fail("changed while it was being read");
            return;
        }
        if (!reading_stdin()) {
            // The same age as its input, for make and for backups; and the
            // input's owner and group, as far as the user may give them.
            const struct timespec times[2] = {input_.st.st_atim, input_.st.st_mtim};
            set_times(times);
            keep_the_owner();
        }
        if (!finish_output()) return;
        const std::uint64_t packed = HEADER_SIZE + result.out_nbytes;
        note(saved_percent(packed, size) + (output_ ? " -- created " + quote_name(out_name_) : ""));
    }

    // Expands (or, for -t, checks) one file. Files joined one after another
    // (vz -c a b > ab.vz) expand one after another, as gzip's members do,
    // from a pipe as from a file; after the last only padding may follow.
    void expand() {
        const bool testing = options_.mode == VzMode::test;
        std::string out_name = options_.output_name;
        if (!find_compressed_name()) return;
        const bool new_file_only = out_name.empty() || tree_.root;
        FileAt out_place;
        const bool writes_file = !testing && !writing_stdout();
        // A file taken by its content, or expanded into the output tree, is
        // given its output only once it is known to be in the format: none
        // is named, nor any directory made, for a file passed over.
        const bool named_late = options_.any_name || tree_.root;
        if (writes_file && !named_late && !choose_output(out_name, out_place)) return;
        if (!open_input_file()) return;
        const int from = input_fd();
        std::array<std::uint8_t, HEADER_SIZE> header_bytes{};
        if (!read_header(from, header_bytes, !testing && writing_stdout() && options_.force)) return;
        const ContainerHeader first = *decode_header(header_bytes);
        const bool sized = !reading_stdin() || S_ISREG(input_.st.st_mode);
        const std::uint64_t size = sized ? static_cast<std::uint64_t>(input_.st.st_size) : 0;
        if (writes_file && named_late && !choose_output(out_name, out_place)) return;
        if (!testing && !open_destination(out_name, out_place, new_file_only)) return;

        Progress progress(STDERR_FILENO, size,
                          show_progress_ && sized ? std::max<std::uint64_t>(size, first.orig_size) : 0);
        progress.advance(HEADER_SIZE);
        RunSink sink(testing ? -1 : out_fd_, worker_.blocks->out);
        NullSink nowhere;
        ByteSink& to = testing ? static_cast<ByteSink&>(nowhere) : sink;
        // A pipe ends where its writer stops; a file is read no further than
        // its size and one byte.
        RunSource input(from, worker_.blocks->in, progress,
                        sized && !reading_stdin() ? size - HEADER_SIZE + 1 : UINT64_MAX);
        ReadAhead source(input, HEADER_SIZE);
        std::uint64_t orig_nbytes = 0;
        for (ContainerHeader header = first;;) {
            const std::uint64_t start = source.offset() - HEADER_SIZE;  // where the file in hand starts
            const ExpandResult result = worker_.codec.expand(source, to, header.orig_size);
            const CodecStatus status = testing ? result.status : flushed(result.status, sink);
            if (interrupt_signal() != 0) return;
            if (status != CodecStatus::ok) return failed_transfer(status, input, sink);
            if (input.reached_limit()) {
                fail("changed while it was being read");
                return;
            }
            if (result.damage.kind != DamageKind::none) {
                Damage damage = result.damage;
                damage.byte_offset += start;
                fail_damaged(describe_damage(damage));
                return;
            }
            orig_nbytes += header.orig_size;
            const std::uint64_t end = source.offset();
            std::uint64_t extra = 0;
            const After after = what_follows(source, header_bytes, extra);
            if (after == After::read_failed) {
                fail("read failed: " + system_reason(input.error()));
                return;
            }
            if (input.reached_limit()) {
                fail("changed while it was being read");
                return;
            }
            if (after == After::another_file) {
                header = *decode_header(header_bytes);
                continue;
            }
            // The DOS tool writes nothing after a stream: what follows the
            // last one, but for the padding that transfers added, is damage,
            // as the rest of a stream whose stored size was made smaller is.
            const std::string at = "damaged at byte offset " + std::to_string(end) + ": ";
            if (after == After::cut_header) {
                fail_damaged(at + "the next compressed file is too short to hold a header");
                return;
            }
            if (after == After::not_a_file) {
                fail_damaged(at + nbytes_text(extra) + " after the end of the stream " +
                             (extra == 1 ? "is" : "are") + " not another compressed file");
                return;
            }
            if (after == After::padding) {
                char pad[8];
                std::snprintf(pad, sizeof pad, "%02Xh", header_bytes[0]);
                note(nbytes_text(extra) + " of padding (" + pad + ") after the end of the stream ignored");
            }
            break;
        }
        const std::uint64_t read_nbytes = source.offset();
        progress.finish();
        if (testing) {
            note("OK");
            return;
        }
        const DosStamp stamp{first.file_date, first.file_time};
        if (output_ && output_->owns_metadata()) {
            if (valid_dos_stamp(stamp)) {
                const std::time_t when = from_dos_stamp(stamp);
                const struct timespec times[2] = {{when, 0}, {when, 0}};
                set_times(times);
            } else {
                warn(out_name_, "stored date is impossible; time not set");
            }
        }
        keep_the_owner();
        if (!finish_output()) return;
        note(saved_percent(read_nbytes, orig_nbytes) +
             (output_ ? " -- created " + quote_name(out_name_) : ""));
    }

    // The name an expansion of the input takes in the output tree: the
    // input's own, less the suffix where it ends in it in any case.
    std::string expanded_leaf() const { return without_suffix(place_.leaf, options_.suffix); }

    // Where the expansion goes: beside the input under its name less the
    // suffix, where -o says, or in the output tree.
    bool choose_output(std::string& out_name, FileAt& out_place) {
        if (tree_.root) return place_in_tree(expanded_leaf(), out_name, out_place);
        if (!options_.output_name.empty()) {
            out_place = output_place();
            return true;
        }
        const std::string leaf = expanded_leaf();
        if (leaf == place_.leaf) {
            // Beside its input, an output under the input's own name would
            // be the input.
            if (options_.any_name)
                return fail("unknown suffix -- ignored (--output-dir-mirror=DIR keeps the name)");
            return fail("unknown suffix -- ignored");
        }
        out_name = path_.substr(0, path_.size() - options_.suffix.size());
        out_place = place_.sibling(leaf);
        return true;
    }

    // Where the output named `leaf` of the input at path_ lies in the output
    // tree: for a mirror, at the input's path below it, each directory made
    // where missing and opened through the one above, refusing a link that
    // anyone who may write there could have planted; for a flat tree, in it.
    bool place_in_tree(const std::string& leaf, std::string& out_name, FileAt& out_place) {
        SharedDirectory dir = tree_.root;
        std::string shown = tree_.shown;
        if (options_.output_dir_kind == OutputDirKind::mirror) {
            const std::string path = directory_part(path_);
            for (std::size_t at = 0; at < path.size();) {
                const std::size_t slash = path.find('/', at);
                const std::string part = path.substr(at, slash - at);
                at = slash + 1;
                if (part.empty() || part == ".") continue;
                // A path that climbs would lead out of the tree.
                if (part == "..") return fail("not mirrored: its path holds '..'");
                shown += part + "/";
                SharedDirectory next = make_subdirectory(
                    *dir, part, like_input_directory(path.substr(0, slash)), options_.synchronous);
                if (!next) {
                    const int err = errno;
                    const std::string made = shown.substr(0, shown.size() - 1);
                    struct stat st {};
                    const bool link = stat_at({dir, part}, st) && S_ISLNK(st.st_mode);
                    if (link) return fail(made, "is a symbolic link -- not followed");
                    return fail(made, "cannot be made a directory: " + system_reason(err));
                }
                dir = std::move(next);
            }
        }
        out_name = shown + leaf;
        out_place = {std::move(dir), leaf};
        return true;
    }

    // The input's directory at `path`, as a directory made for it in the
    // output tree is to be: its permission bits (so that what was private
    // stays private), owner and group. Looked up only for those: what it
    // reads decides nothing of where files go. Private to the run's user
    // where it cannot be read.
    static struct stat like_input_directory(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            st = {};
            st.st_mode = S_IFDIR | 0700;
            st.st_uid = static_cast<uid_t>(-1);
            st.st_gid = static_cast<gid_t>(-1);
        }
        return st;
    }

    // As gunzip does, `vz -d NAME` expands NAME.vz where there is no NAME.
    bool find_compressed_name() {
        struct stat st {};
        if (file_.place_error != 0) return fail(system_reason(file_.place_error));
        if (reading_stdin() || has_suffix(path_, options_.suffix) || stat_at(place_, st)) return true;
        // The suffix as given, then in capitals, as a DOS disk names it.
        std::string suffix = options_.suffix;
        FileAt packed = place_.sibling(place_.leaf + suffix);
        if (!stat_at(packed, st)) {
            suffix = in_capitals(suffix);
            packed = place_.sibling(place_.leaf + suffix);
            if (!stat_at(packed, st)) return fail(system_reason(ENOENT));
        }
        path_ += suffix;
        shown_name_ = path_;
        place_ = packed;
        return true;
    }

    // Where -o names, its directory opened now.
    FileAt output_place() const {
        FileAt at;
        (void)place_file(options_.output_name, at);
        return at;
    }

    // Reads the first header. With `may_pass_through` (-dcf), data not in
    // the format is copied to standard output unchanged instead, as zcat -f
    // does; the caller then has nothing left to do.
    bool read_header(int from, std::array<std::uint8_t, HEADER_SIZE>& header_bytes,
                     bool may_pass_through = false) {
        const long got = read_fully(from, header_bytes.data(), header_bytes.size());
        if (got < 0) return fail("read failed: " + system_reason(errno));
        const bool signed_file = has_signature(std::span(header_bytes.data(), static_cast<std::size_t>(got)));
        // Taken by its content, a file is in the format when a whole header
        // can be read; any other is none of the run's business, unless its
        // name says it is compressed: a damaged header there is news.
        if (options_.any_name && (!signed_file || got < static_cast<long>(HEADER_SIZE)) &&
            !has_suffix(place_.leaf, options_.suffix)) {
            report_.passed_over = true;
            return false;
        }
        if (!signed_file) {
            if (may_pass_through) pass_through(from, header_bytes.data(), static_cast<std::size_t>(got));
            if (may_pass_through) return false;
            return fail("not a Vornaki file");
        }
        if (got < static_cast<long>(HEADER_SIZE)) {
            report_.damaged = true;
            return fail("too short to hold a header: damaged");
        }
        return true;
    }

    void pass_through(int from, const std::uint8_t* head, std::size_t n) {
        if (!open_destination(STDOUT_NAME, {})) return;
        RunSink sink(out_fd_, worker_.blocks->out);
        SystemBlock& block = worker_.blocks->in;
        bool written = sink.write(head, n);
        long got = 0;
        while (written && (got = read_fully(from, block.data(), block.size())) > 0)
            written = sink.write(block.data(), static_cast<std::size_t>(got));
        if (interrupt_signal() != 0) return;
        if (got < 0) {
            fail("read failed: " + system_reason(errno));
        } else if (!written || !sink.flush()) {
            if (sink.error() == EPIPE) {
                report_.status = 128 + SIGPIPE;
                report_.output_broken = true;
                return;
            }
            fail(out_name_, "write failed: " + system_reason(sink.error()));
            report_.output_broken = true;
        }
    }

    // A damaged file's output is kept only where it was asked for; under
    // the output's name it could pass for the file.
    // In an output tree, which holds nothing but what the run made, what
    // can be read is kept under the output's name and ".damaged", a name
    // no restored file is taken for; it is never put in the place of
    // another file.
    void fail_damaged(std::string reason) {
        report_.damaged = true;
        if (output_ && output_->owns_metadata()) {
            if (tree_.root && keep_damaged())
                reason += "; what could be read is in " + quote_name(out_name_);
            else
                reason += "; nothing written (-c writes out what can be read)";
        }
        fail(reason);
    }

    bool keep_damaged() {
        out_name_ += DAMAGED_SUFFIX;
        if (!output_->take_another_name(out_leaf_ + DAMAGED_SUFFIX)) return false;
        keep_the_owner();
        return finish_output();
    }

    static constexpr const char* DAMAGED_SUFFIX = ".damaged";

    // What can follow a stream.
    enum class After {
        end,           // nothing: the input ends with it
        another_file,  // a whole header, now in header_bytes
        cut_header,    // a header's first bytes, or the signature and fewer than 12
        padding,       // zero bytes alone, or 1Ah bytes alone
        not_a_file,    // anything else
        read_failed,
    };

    // Reads what follows a stream: a header, or else to the end of the input,
    // counting the bytes in `nbytes`.
    After what_follows(ByteSource& source, std::array<std::uint8_t, HEADER_SIZE>& header_bytes,
                       std::uint64_t& nbytes) {
        std::ptrdiff_t got = source.read(header_bytes.data(), header_bytes.size());
        if (got < 0) return After::read_failed;
        nbytes = static_cast<std::uint64_t>(got);
        if (got == 0) return After::end;
        const auto begins = header_bytes.begin();
        const auto ends = begins + got;
        if (std::equal(begins, begins + std::min<std::ptrdiff_t>(got, SIGNATURE_SIZE), SIGNATURE.begin()))
            return got == static_cast<std::ptrdiff_t>(HEADER_SIZE) ? After::another_file : After::cut_header;
        const std::uint8_t pad = header_bytes[0];
        bool padding =
            (pad == 0x00 || pad == 0x1A) && std::all_of(begins, ends, [pad](auto b) { return b == pad; });
        // A read comes back short only at the end of the input.
        std::array<std::uint8_t, 4096> chunk;
        for (bool more = got == static_cast<std::ptrdiff_t>(HEADER_SIZE); more;) {
            got = source.read(chunk.data(), chunk.size());
            if (got < 0) return After::read_failed;
            nbytes += static_cast<std::uint64_t>(got);
            padding = padding &&
                      std::all_of(chunk.begin(), chunk.begin() + got, [pad](auto b) { return b == pad; });
            more = got == static_cast<std::ptrdiff_t>(chunk.size());
        }
        return padding ? After::padding : After::not_a_file;
    }

    void list() {
        if (!open_input_file()) return;
        // The listing would overwrite a file opened as both (1<>file).
        struct stat out {};
        if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) && same_file(out, input_.st)) {
            fail(STDOUT_NAME, "is the input file");
            return;
        }
        const int from = input_fd();
        std::array<std::uint8_t, HEADER_SIZE> header_bytes{};
        if (!read_header(from, header_bytes)) return;
        std::uint64_t size = HEADER_SIZE;
        if (S_ISREG(input_.st.st_mode)) {
            size = static_cast<std::uint64_t>(input_.st.st_size);
        } else {
            // A pipe tells its size only by being read to its end.
            SystemBlock& block = worker_.blocks->in;
            for (long n; (n = read_fully(from, block.data(), block.size())) > 0;)
                size += static_cast<std::uint64_t>(n);
        }
        const ContainerHeader header = *decode_header(header_bytes);
        report_.listed = true;
        report_.packed_nbytes = size;
        report_.orig_nbytes = header.orig_size;
        report_.listing = list_line(std::to_string(size), std::to_string(header.orig_size),
                                    saved_percent(size, header.orig_size),
                                    stored_when({header.file_date, header.file_time}), shown_name_);
    }

    const VzOptions& options_;
    const VzFile& file_;
    const std::string& name_;
    std::string path_;  // the file opened: name_, or name_ with the suffix
    FileAt place_;      // where path_ lies
    std::string shown_name_;
    VzWorker& worker_;
    const bool show_progress_;
    RunOutputs& outputs_;
    const OutputTree& tree_;
    bool followed_link_ = false;  // the input was opened through a link
    FileReport report_;
    InputFile input_;
    InputFile gathered_;
    std::optional<OutputFile> output_;
    std::string out_name_;
    std::string out_leaf_;  // its name in the directory that holds it
    int out_fd_ = -1;
};

}  // namespace

std::string list_heading() {
    return list_line("compressed", "uncompressed", "ratio", "stored date and time", "name");
}

std::string list_totals(std::uint64_t packed_nbytes, std::uint64_t orig_nbytes) {
    return list_line(std::to_string(packed_nbytes), std::to_string(orig_nbytes),
                     saved_percent(packed_nbytes, orig_nbytes), "", "(totals)");
}

bool open_output_tree(const VzOptions& options, OutputTree& tree) {
    if (options.output_dir_kind == OutputDirKind::none) return true;
    const std::string& dir = options.output_dir;
    // The directory as the user named it, links and all, made where it is
    // missing; below it, nothing is reached but through it.
    for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
        if (::mkdir(dir.substr(0, slash).c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return false;
    tree.root = open_directory(dir);
    tree.shown = dir.ends_with('/') ? dir : dir + "/";
    return tree.root != nullptr;
}

VzFile given_file(const std::string& name) {
    VzFile file;
    file.name = name;
    if (name != "-" && !place_file(name, file.place)) file.place_error = errno;
    return file;
}

FileReport run_vz_job(const VzOptions& options, const VzFile& file, VzWorker& worker, bool show_progress,
                      RunOutputs& outputs, const OutputTree& tree) {
    return Job(options, file, worker, show_progress, outputs, tree).run();
}

}  // namespace vornaki
