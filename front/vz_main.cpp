// vz, unvz and vzcat: many files, pipes, testing and listing, over the same
// codec and safe output as the DOS form.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/file_io.hpp"
#include "front/console.hpp"
#include "front/interrupts.hpp"
#include "front/process_memory.hpp"
#include "front/vz_jobs.hpp"
#include "front/vz_options.hpp"

#ifndef VORNAKI_VERSION
#define VORNAKI_VERSION "unknown"
#endif

namespace vornaki {
namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// The standard output and error of a run, and what became of the writes to
// standard output: a failure (a full disk) fails the run, a reader that
// went away (`vz -l *.vz | head`) ends it quietly with the status SIGPIPE
// gives.
class Streams {
public:
    void put(int fd, const std::string& s) {
        if (write_fully(fd, reinterpret_cast<const std::uint8_t*>(s.data()), s.size()) || fd != STDOUT_FILENO)
            return;
        (errno == EPIPE ? gone_ : failed_) = true;
    }
    bool gone() const { return gone_; }
    int status() {
        if (gone_) return 128 + SIGPIPE;
        if (!failed_) return EXIT_DONE;
        put(STDERR_FILENO, "vz: stdout: write failed\n");
        return EXIT_FAILED;
    }

private:
    std::atomic<bool> failed_ = false;
    std::atomic<bool> gone_ = false;
};

// The files a run works on, in order: the names given, with -r the files in
// the directories among them, sorted, and below. Inside a directory only
// what the mode works on is taken (when compressing, every regular file not
// already named with the suffix; otherwise the files named with it), and
// symbolic links are passed over: following them could lead out of the tree
// or round in a circle.
class FileList {
public:
    FileList(const VzOptions& options, std::string& errors) : options_(options), errors_(errors) {}

    std::vector<std::string> gather() {
        for (const std::string& name : options_.files) {
            struct stat st {};
            if (options_.recursive && name != "-" && ::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                walk(name);
            } else {
                files_.push_back(name);
            }
        }
        return std::move(files_);
    }

    bool failed() const { return failed_; }

private:
    void walk(const std::string& dir) {
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) {
            errors_ += vz_complaint(dir, std::strerror(errno));
            failed_ = true;
            return;
        }
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
        std::sort(names.begin(), names.end());
        const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
        for (const std::string& n : names) {
            const std::string path = prefix + n;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) {
                // A name too long to reach, say: the file is not passed over
                // in silence.
                errors_ += vz_complaint(path, std::strerror(errno));
                failed_ = true;
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                walk(path);
            } else if (S_ISREG(st.st_mode) &&
                       has_suffix(path, options_.suffix) != (options_.mode == VzMode::compress)) {
                files_.push_back(path);
            }
        }
    }

    const VzOptions& options_;
    std::string& errors_;
    std::vector<std::string> files_;
    bool failed_ = false;
};

// Shows the reports of the files in their order, whichever finishes first.
class Reporter {
public:
    Reporter(const VzOptions& options, Streams& streams, std::size_t nfiles)
        : options_(options), streams_(streams), reports_(nfiles) {}

    void deliver(std::size_t index, FileReport report) {
        std::lock_guard lock(mutex_);
        reports_[index] = std::move(report);
        ready_.notify_one();
    }

    // Shows the reports from the next one on as far as they are in; waits
    // a little for the next when none is.
    void show_ready() {
        std::unique_lock lock(mutex_);
        if (next_ < reports_.size() && !reports_[next_])
            ready_.wait_for(lock, std::chrono::milliseconds(50), [&] { return reports_[next_].has_value(); });
        while (next_ < reports_.size() && reports_[next_]) {
            show(*reports_[next_]);
            reports_[next_].reset();
            ++next_;
        }
    }

    void show(const FileReport& r) {
        if (!r.errors.empty()) streams_.put(STDERR_FILENO, r.errors);
        if (r.output_broken) stopped_ = true;
        if (r.listed) {
            if (listed_ == 0 && options_.verbosity > 0) streams_.put(STDOUT_FILENO, list_heading());
            streams_.put(STDOUT_FILENO, r.listing);
            ++listed_;
            packed_ += r.packed_nbytes;
            orig_ += r.orig_nbytes;
        }
        if (r.status > status_) status_ = r.status;
    }

    void finish() {
        if (listed_ > 1) streams_.put(STDOUT_FILENO, list_totals(packed_, orig_));
    }

    bool all_shown() {
        std::lock_guard lock(mutex_);
        return next_ == reports_.size();
    }
    int status() const { return status_; }
    // Standard output that can take no more ends the run: the other files
    // would only fail the same way.
    bool stopped() const { return stopped_ || streams_.gone(); }

private:
    const VzOptions& options_;
    Streams& streams_;
    std::atomic<bool> stopped_ = false;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::optional<FileReport>> reports_;
    std::size_t next_ = 0;
    std::size_t listed_ = 0;
    std::uint64_t packed_ = 0;
    std::uint64_t orig_ = 0;
    std::atomic<int> status_ = EXIT_DONE;
};

unsigned thread_count(const VzOptions& options, std::size_t nfiles) {
    unsigned n = options.threads;
    if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>(n, std::max<std::size_t>(nfiles, 1)));
}

// A worker waiting in a system call (opening a FIFO that has no reader)
// notices an interrupt only when a signal reaches its own thread: the main
// thread passes the signal on to every worker until all have stopped.
void interrupt_workers(std::vector<std::thread>& threads, const std::atomic<unsigned>& working) {
    while (working > 0) {
        for (std::thread& t : threads) pthread_kill(t.native_handle(), interrupt_signal());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int short_of_memory(Streams& streams) {
    streams.put(STDERR_FILENO, "vz: not enough memory\n");
    return EXIT_FAILED;
}

int run_files(const VzOptions& options, const std::vector<std::string>& files, Streams& streams) {
    // Standard output takes one file's data after another's, in order.
    const bool one_at_a_time = options.to_stdout || std::find(files.begin(), files.end(), "-") != files.end();
    const unsigned nthreads = one_at_a_time ? 1 : thread_count(options, files.size());
    Reporter reporter(options, streams, files.size());
    if (nthreads == 1) {
        VzWorker worker;
        if (!worker.ready()) return short_of_memory(streams);
        for (const std::string& name : files) {
            if (interrupt_signal() != 0 || reporter.stopped()) break;
            reporter.show(run_vz_job(options, name, worker, options.verbosity > 0));
        }
    } else {
        std::atomic<std::size_t> next = 0;
        std::atomic<unsigned> working = 0;
        auto work = [&] {
            VzWorker worker;
            for (std::size_t i; worker.ready() && interrupt_signal() == 0 && !reporter.stopped() &&
                                (i = next++) < files.size();) {
                FileReport report;
                try {
                    report = run_vz_job(options, files[i], worker, false);
                } catch (const std::bad_alloc&) {
                    // The job's output went as the stack unwound.
                    report.status = EXIT_FAILED;
                    report.errors = vz_complaint(files[i], "not enough memory");
                }
                reporter.deliver(i, std::move(report));
            }
            --working;
        };
        std::vector<std::thread> threads;
        threads.reserve(nthreads);
        for (unsigned t = 0; t < nthreads; ++t) {
            ++working;
            try {
                threads.emplace_back(work);
            } catch (const std::system_error&) {
                // Fewer threads than asked for still do the work.
                --working;
                break;
            }
        }
        if (threads.empty()) return short_of_memory(streams);
        while (interrupt_signal() == 0 && working > 0 && !reporter.all_shown()) reporter.show_ready();
        if (interrupt_signal() != 0) interrupt_workers(threads, working);
        for (std::thread& t : threads) t.join();
        reporter.show_ready();
        // Workers that could not get their tables leave files undone.
        if (interrupt_signal() == 0 && !reporter.stopped() && !reporter.all_shown())
            return short_of_memory(streams);
    }
    if (interrupt_signal() != 0) return 128 + interrupt_signal();
    reporter.finish();
    return reporter.status();
}

int run(int argc, char** argv, bool stdin_closed, bool stdout_closed, Streams& streams) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    VzCommand command = parse_vz_command(argc > 0 ? argv[0] : "vz", args);
    // A standard file that was closed when the run started is no file.
    const auto closed = [&streams](const char* name) {
        streams.put(STDERR_FILENO, std::string("vz: ") + name + ": " + std::strerror(EBADF) + "\n");
        return EXIT_FAILED;
    };
    const bool help_or_version =
        command.action == VzCommand::Action::help || command.action == VzCommand::Action::version;
    if (help_or_version && stdout_closed) return closed("stdout");
    switch (command.action) {
        case VzCommand::Action::help:
            streams.put(STDOUT_FILENO, std::string(vz_help_text()));
            return streams.status();
        case VzCommand::Action::version:
            streams.put(STDOUT_FILENO, "vz (Vornaki) " VORNAKI_VERSION "\n");
            return streams.status();
        case VzCommand::Action::usage_error:
            streams.put(STDERR_FILENO, "vz: " + command.error + "\nTry 'vz --help' for more information.\n");
            return EXIT_USAGE;
        case VzCommand::Action::run:
            break;
    }
    VzOptions& options = command.options;
    if (options.files.empty()) options.files.push_back("-");
    // -t and -l write nothing; --rm has nothing to remove after -c.
    if (options.mode == VzMode::test || options.mode == VzMode::list) options.to_stdout = false;
    if (options.to_stdout) options.remove_input = false;
    const bool reads_stdin =
        std::find(options.files.begin(), options.files.end(), "-") != options.files.end();
    const bool packs_to_stdout = options.mode == VzMode::compress &&
                                 (options.to_stdout || (options.output_name.empty() && reads_stdin));
    if (packs_to_stdout && !options.force && ::isatty(STDOUT_FILENO) == 1) {
        streams.put(STDERR_FILENO, "vz: compressed data not written to a terminal; use -f to force it\n");
        return EXIT_FAILED;
    }
    const bool writes_stdout = options.mode == VzMode::list || options.to_stdout ||
                               (options.output_name.empty() && reads_stdin && options.mode != VzMode::test);
    if (stdin_closed && reads_stdin) return closed("stdin");
    if (stdout_closed && writes_stdout) return closed("stdout");
    catch_interrupts();
    std::string errors;
    FileList list(options, errors);
    const std::vector<std::string> files = list.gather();
    streams.put(STDERR_FILENO, errors);
    const int status = run_files(options, files, streams);
    return std::max({status, list.failed() ? EXIT_FAILED : EXIT_DONE, streams.status()});
}

}  // namespace
}  // namespace vornaki

int main(int argc, char** argv) {
    using namespace vornaki;
    unsigned claimed = 0;
    if (!claim_standard_descriptors(&claimed)) return 1;
    // /dev/null stands where a standard file was closed: nothing written
    // there, or read from there, may pass for the file the user meant.
    const bool stdin_closed = (claimed & 1u << STDIN_FILENO) != 0;
    const bool stdout_closed = (claimed & 1u << STDOUT_FILENO) != 0;
    ignore_write_signals();
    keep_memory_until_exit();
    Streams streams;
    try {
        return run(argc, argv, stdin_closed, stdout_closed, streams);
    } catch (const std::bad_alloc&) {
        return short_of_memory(streams);
    }
}
