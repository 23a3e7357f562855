// vz, unvz and vzcat: many files, pipes, testing and listing, over the same
// codec and safe output as the DOS form.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "files/file_io.hpp"
#include "front/console.hpp"
#include "front/interrupts.hpp"
#include "front/process_memory.hpp"
#include "front/run_io.hpp"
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

// The files a run works on, in order, handed out one at a time: the names
// given, with -r the files in the directories among them, sorted, and
// below. Inside a directory only what the mode works on is taken (when
// compressing, every regular file not already named with the suffix;
// otherwise the files named with it), and symbolic links are passed over:
// following them could lead out of the tree or round in a circle. Each
// directory is opened once, through the one above it and refusing a link,
// as the walk reaches it; its files are worked on through that descriptor,
// which stays open only while the walk is inside or a job of one of its files
// runs. A walk thus notices an interrupt as it goes, and holds no more
// descriptors than the depth of the tree and the jobs running.
class FileFeed {
public:
    FileFeed(const VzOptions& options, const OutputTree& tree) : options_(options), tree_(tree) {}

    // The next file and its place in the order; nothing once all are handed
    // out, or when an interrupt has come. Names are worked on as if one
    // after another, as gzip does them, whatever the threads: a file that
    // an earlier job of the run is still making (unvz a.vz.vz a.vz; vz -f a
    // a.vz) is handed out only once that job is done.
    std::optional<std::pair<std::size_t, VzFile>> next() {
        std::unique_lock lock(mutex_);
        std::optional<VzFile> file = ahead_ == 0 ? walk_step() : take_walked(lock);
        if (!file) {
            done_ = interrupt_signal() == 0 && !walk_short_;
            return std::nullopt;
        }
        const std::size_t index = handed_out_++;
        while (interrupt_signal() == 0 && made_by_a_job_in_hand(*file))
            job_done_.wait_for(lock, std::chrono::milliseconds(50));
        for (NameKey& key : names_it_makes(*file)) making_.emplace(std::move(key), index);
        return std::pair{index, std::move(*file)};
    }

    // From now on the walk runs on a thread of its own, in walk(), up to
    // `ahead` files before the jobs: the workers only take what is walked,
    // and none waits on the walk's look-ups while another makes them. Set
    // before any worker starts.
    // 0: the workers walk, one at a time, as they take their files.
    void walk_ahead_by(std::size_t ahead) { ahead_ = ahead == 0 ? 0 : std::max<std::size_t>(ahead, 2); }

    // The walk's thread: until the walk is over, or stop() is called.
    void walk() {
        try {
            while (walk_on()) {
            }
        } catch (const std::bad_alloc&) {
            // The files not walked are not counted as done: the run ends
            // short of memory, not as if the tree were whole.
            std::lock_guard lock(mutex_);
            walk_over_ = walk_short_ = true;
            walked_.notify_all();
        }
    }

    // Ends walk(): no worker will take more.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        room_.notify_all();
    }

    // The job of file `index` is over: what it made may be read.
    void done(std::size_t index) {
        {
            std::lock_guard lock(mutex_);
            if (making_.empty()) return;
            std::erase_if(making_, [index](const auto& entry) { return entry.second == index; });
        }
        job_done_.notify_all();
    }

    // How many files there are, once all have been handed out.
    std::optional<std::size_t> total() {
        std::lock_guard lock(mutex_);
        return done_ ? std::optional(handed_out_) : std::nullopt;
    }

private:
    // Walks to the next file and queues it; false once the walk is over.
    bool walk_on() {
        std::optional<VzFile> file = walk_step();
        std::unique_lock lock(mutex_);
        if (!file || stopped_) {
            walk_over_ = true;
            walked_.notify_all();
            return false;
        }
        walked_queue_.push_back(std::move(*file));
        walked_.notify_one();
        // Once full, the walk waits until half is taken, and then fills it
        // again at one go: woken for every file, it would take a core from
        // the workers as often.
        if (walked_queue_.size() >= ahead_) {
            while (walked_queue_.size() > ahead_ / 2 && !stopped_ && interrupt_signal() == 0)
                room_.wait_for(lock, std::chrono::milliseconds(50));
        }
        return true;
    }

    // The next file the walk's thread has found, waiting for it if need be;
    // nothing once the walk is over (or an interrupt has come).
    std::optional<VzFile> take_walked(std::unique_lock<std::mutex>& lock) {
        while (walked_queue_.empty() && !walk_over_ && interrupt_signal() == 0)
            walked_.wait_for(lock, std::chrono::milliseconds(50));
        if (walked_queue_.empty() || interrupt_signal() != 0) return std::nullopt;
        VzFile file = std::move(walked_queue_.front());
        walked_queue_.pop_front();
        if (walked_queue_.size() == ahead_ / 2) room_.notify_one();
        return file;
    }

    // A name in a directory, whichever path reached it.
    struct NameKey {
        dev_t dev;
        ino_t ino;
        std::string leaf;
        bool operator<(const NameKey& o) const {
            return std::tie(dev, ino, leaf) < std::tie(o.dev, o.ino, o.leaf);
        }
    };

    static NameKey key_of(const FileAt& at, std::string leaf) {
        return {at.dir->dev(), at.dir->ino(), std::move(leaf)};
    }

    // The names a job on `file` may write: its output beside it. (With -c,
    // -t and -l it writes none; -o is for one input only.)
    std::vector<NameKey> names_it_makes(const VzFile& file) const {
        const std::string& leaf = file.place.leaf;
        const bool writes = options_.mode == VzMode::compress || options_.mode == VzMode::expand;
        if (!file.place.dir || !writes || options_.to_stdout || !options_.output_name.empty()) return {};
        // In an output tree: the input's path below it (or, flat, its name
        // alone), less the suffix or with it.
        // (vz -d NAME expands NAME.vz into NAME, its name less no suffix.)
        const std::string out = options_.mode == VzMode::compress ? leaf + options_.suffix
                                                                  : without_suffix(leaf, options_.suffix);
        if (tree_.root) {
            const std::string below =
                options_.output_dir_kind == OutputDirKind::flat ? out : directory_part(file.name) + out;
            return {NameKey{tree_.root->dev(), tree_.root->ino(), below}};
        }
        return {key_of(file.place, out)};
    }

    // Whether a job still in hand makes the file that `file` reads.
    bool made_by_a_job_in_hand(const VzFile& file) const {
        if (!file.place.dir || making_.empty()) return false;
        std::vector<std::string> reads = {file.place.leaf};
        if (options_.mode != VzMode::compress && !has_suffix(file.place.leaf, options_.suffix)) {
            // Found under either case of the suffix when NAME is not there.
            reads.push_back(file.place.leaf + options_.suffix);
            reads.push_back(file.place.leaf + in_capitals(options_.suffix));
        }
        for (const std::string& leaf : reads)
            if (making_.count(key_of(file.place, leaf)) != 0) return true;
        // Two inputs with one output (x.vz, x.VZ): the earlier name has it.
        for (const NameKey& key : names_it_makes(file))
            if (making_.count(key) != 0) return true;
        return false;
    }

    // A name given on the command line, its directory opened once for all
    // the names in it given one after another (vz *.txt).
    VzFile given(const std::string& name) {
        const std::string dir = directory_part(name);
        const std::string leaf = name.substr(dir.size());
        const bool plain_leaf = !leaf.empty() && leaf != "." && leaf != "..";
        if (name != "-" && plain_leaf && last_dir_ && dir == last_dir_path_)
            return VzFile{name, {last_dir_, leaf}};
        VzFile file = given_file(name);
        if (file.place.dir) {
            last_dir_ = file.place.dir;
            last_dir_path_ = dir;
        }
        return file;
    }

    // A directory being walked: its names, sorted, and how far the walk is.
    struct Frame {
        SharedDirectory dir;  // null while let go for want of descriptors
        struct stat id {};    // its device and inode, to know it again
        std::string prefix;   // its path, ending in '/'
        std::vector<DirectoryEntry> entries;
        std::size_t next = 0;
    };

    // The next file, or a directory that could not be read (a file whose
    // job reports why); nothing at the end.
    std::optional<VzFile> walk_step() {
        // An interrupt ends the walk where it is, as it ends a file's work:
        // a tree of a million names is not walked to its end first.
        SharedDirectory child;  // the directory whose walk just ended
        while (interrupt_signal() == 0) {
            // A directory let go is opened again before anything in it is
            // looked at; one that cannot be found again is reported, and so
            // is each above it that cannot, in its turn.
            if (!frames_.empty() && !frames_.back().dir && !regain(frames_.size() - 1, child.get())) {
                // Moved meanwhile: the rest of it is not walked where it
                // now lies.
                Frame& lost = frames_.back();
                VzFile file{lost.prefix.substr(0, lost.prefix.size() - 1), {}, ESTALE, false};
                file.walk_error = "moved during the walk; the rest of it is not walked";
                frames_.pop_back();
                return file;
            }
            child.reset();
            if (frames_.empty()) {
                if (given_ == options_.files.size()) return std::nullopt;
                const std::string& name = options_.files[given_++];
                if (options_.recursive && name != "-") {
                    // Opened as a directory at once, not looked at first: a
                    // name that is no directory (or a link) is a file.
                    if (SharedDirectory dir = open_directory_named(name, options_.force)) {
                        const int err = enter(std::move(dir), name.ends_with('/') ? name : name + "/");
                        if (err == 0) continue;
                        return VzFile{name, {}, err, false};
                    }
                }
                return given(name);
            }
            Frame& top = frames_.back();
            if (top.next == top.entries.size()) {
                child = std::move(top.dir);
                frames_.pop_back();
                continue;
            }
            const DirectoryEntry& entry = top.entries[top.next++];
            const std::string& leaf = entry.name;
            const std::string path = top.prefix + leaf;
            VzFile file{path, {top.dir, leaf}, 0, false};
            // A directory or a regular file is taken as the listing names
            // it. A name is looked at where the listing does not tell, where
            // a directory may be the output tree, and for anything else (a
            // link, a FIFO, a device): rare, and a file a mount binds over it
            // is what stands there. (What a job opens it checks again.)
            DirectoryEntry::Kind kind = entry.kind;
            if (kind == DirectoryEntry::Kind::unknown || kind == DirectoryEntry::Kind::other ||
                (tree_.root && kind == DirectoryEntry::Kind::directory)) {
                struct stat st {};
                if (!stat_at(file.place, st)) {
                    // A name too long to reach, say: the file is not passed
                    // over in silence.
                    file.place_error = errno;
                    return file;
                }
                // The output tree, placed inside the tree walked, holds the
                // run's outputs and is no part of its inputs.
                if (S_ISDIR(st.st_mode) && tree_.root && st.st_dev == tree_.root->dev() &&
                    st.st_ino == tree_.root->ino())
                    continue;
                kind = S_ISDIR(st.st_mode)   ? DirectoryEntry::Kind::directory
                       : S_ISREG(st.st_mode) ? DirectoryEntry::Kind::regular
                                             : DirectoryEntry::Kind::other;
            }
            if (kind == DirectoryEntry::Kind::directory) {
                SharedDirectory dir = open_subdirectory(*top.dir, leaf);
                // Out of descriptors in a deep tree: the directories above
                // are let go, to be opened again on the way back up.
                if (!dir && (errno == EMFILE || errno == ENFILE) && let_go_of_ancestors())
                    dir = open_subdirectory(*top.dir, leaf);
                // A directory swapped for a link (or anything else) since
                // the look is passed over as any link is.
                if (!dir && (errno == ELOOP || errno == ENOTDIR)) continue;
                file.place_error = dir ? enter(std::move(dir), path + "/") : errno;
                if (file.place_error == 0) continue;
                return file;
            }
            // Taken by content, every regular file is looked at.
            const bool by_content = options_.any_name && options_.mode != VzMode::compress;
            if (kind == DirectoryEntry::Kind::regular &&
                (by_content || has_suffix(leaf, options_.suffix) != (options_.mode == VzMode::compress)))
                return file;
        }
        return std::nullopt;
    }

    // The directory a name given with -r stands for, if it is one and no
    // link to one; with -f (`follow`) a link to one is followed, once.
    static SharedDirectory open_directory_named(const std::string& name, bool follow) {
        if (follow) return open_directory(name);
        FileAt at;
        if (!place_file(name, at)) return nullptr;
        if (!at.dir) return open_directory(name);
        return open_subdirectory(*at.dir, at.leaf);
    }

    // Starts the walk of a directory; the error that keeps it from being
    // read, or 0.
    int enter(SharedDirectory dir, std::string prefix) {
        Frame frame{std::move(dir), {}, std::move(prefix), {}, 0};
        if (::fstat(frame.dir->fd(), &frame.id) != 0) return errno;
        // Reading it takes one descriptor more for a moment.
        bool listed = list_directory(*frame.dir, frame.entries);
        if (!listed && (errno == EMFILE || errno == ENFILE) && let_go_of_ancestors()) {
            frame.entries.clear();
            listed = list_directory(*frame.dir, frame.entries);
        }
        if (!listed) return errno;
        frames_.push_back(std::move(frame));
        // Only the directories nearest the one walked stay open: a deep
        // tree holds no more descriptors than a shallow one, and leaves the
        // jobs theirs.
        // The first, where the walk began, is held to the end: any other can
        // be found again from it.
        if (frames_.size() > WALK_DIRECTORIES_HELD + 1)
            frames_[frames_.size() - 1 - WALK_DIRECTORIES_HELD].dir.reset();
        return 0;
    }

    // Lets go of the descriptors of the directories between the first and
    // the one being walked; whether there were any. (A job still working on
    // a file of one keeps its descriptor until it is done.)
    bool let_go_of_ancestors() {
        bool any = false;
        for (std::size_t i = 1; i + 1 < frames_.size(); ++i) {
            any = any || frames_[i].dir != nullptr;
            frames_[i].dir.reset();
        }
        return any;
    }

    // Opens the directory of frame `index`, let go, again: through ".." of
    // the child just walked (if any), which the kernel resolves from the
    // child itself, not from a path; or, where the child has been moved out
    // of it, down from the nearest directory above that is held, a name at a
    // time as the walk came. Either way it must be the very directory it was.
    bool regain(std::size_t index, const Directory* child) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (child && regain_as(frames_[index], open_subdirectory(*child, ".."))) return true;
            if (regain_as(frames_[index], open_from_above(index))) return true;
            // Out of descriptors: those above are let go, and it is tried once more.
            if ((errno != EMFILE && errno != ENFILE) || !let_go_of_ancestors()) return false;
        }
        return false;
    }

    static bool regain_as(Frame& frame, SharedDirectory dir) {
        struct stat st {};
        if (!dir || ::fstat(dir->fd(), &st) != 0) return false;
        if (!same_file(st, frame.id)) {
            errno = ESTALE;
            return false;
        }
        frame.dir = std::move(dir);
        return true;
    }

    SharedDirectory open_from_above(std::size_t index) const {
        std::size_t held = index;
        while (held > 0 && !frames_[held - 1].dir) --held;
        if (held == 0) {
            errno = ESTALE;
            return nullptr;
        }
        SharedDirectory dir = frames_[held - 1].dir;
        const std::string& below = frames_[index].prefix;
        std::size_t from = frames_[held - 1].prefix.size();
        while (dir && from < below.size()) {
            const std::size_t slash = below.find('/', from);
            dir = open_subdirectory(*dir, below.substr(from, slash - from));
            from = slash + 1;
        }
        return dir;
    }

    static constexpr std::size_t WALK_DIRECTORIES_HELD = 8;

    const VzOptions& options_;
    const OutputTree& tree_;
    std::mutex mutex_;
    std::vector<Frame> frames_;
    std::size_t given_ = 0;  // of the names given
    std::size_t handed_out_ = 0;
    bool done_ = false;
    std::map<NameKey, std::size_t> making_;  // names jobs in hand write, and which job
    std::condition_variable job_done_;
    std::size_t ahead_ = 0;  // files walked ahead on a thread of its own; 0: none
    std::deque<VzFile> walked_queue_;
    bool walk_over_ = false;
    bool walk_short_ = false;  // ended for want of memory
    bool stopped_ = false;
    std::condition_variable walked_;  // a file walked, or the walk over
    std::condition_variable room_;    // a walked file taken, or the walk to stop
    SharedDirectory last_dir_;        // of the last name given, with its path
    std::string last_dir_path_;
};

// Shows the reports of the files in their order, whichever finishes first.
class Reporter {
public:
    Reporter(const VzOptions& options, Streams& streams) : options_(options), streams_(streams) {}

    // Takes a job's report. Only the one the reports wait for wakes the
    // thread that shows them, and only when something is then there to show:
    // the reports of files done in silence are counted at its next look (a
    // wake for each would take a core from the workers as often). The lock
    // is held only to file the report.
    void deliver(std::size_t index, FileReport report) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (shows_something(report)) ++to_show_;
            reports_.emplace(index, std::move(report));
            wake = index == next_ && to_show_ != 0;
        }
        if (wake) ready_.notify_one();
    }

    // Shows the reports from the next one on as far as they are in; waits
    // a little for the next when none is. They are shown outside the lock,
    // so that no worker waits on a slow standard error.
    void show_ready(bool may_wait = true) {
        std::vector<FileReport> in_order;
        {
            std::unique_lock lock(mutex_);
            const auto next_in = [&] { return !reports_.empty() && reports_.begin()->first == next_; };
            if (may_wait && !next_in())
                ready_.wait_for(lock, std::chrono::milliseconds(50), [&] { return next_in() || poked_; });
            poked_ = false;
            while (next_in()) {
                if (shows_something(reports_.begin()->second)) --to_show_;
                in_order.push_back(std::move(reports_.begin()->second));
                reports_.erase(reports_.begin());
                ++next_;
            }
        }
        for (const FileReport& r : in_order) show(r);
    }

    void show(const FileReport& r) {
        if (r.not_a_file) return;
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
        if (r.passed_over) {
            ++passed_over_;
        } else if (r.damaged) {
            ++damaged_;
        } else if (r.status == EXIT_DONE) {
            ++done_;
        } else {
            ++failed_;
        }
    }

    void finish() {
        if (listed_ > 1) streams_.put(STDOUT_FILENO, list_totals(packed_, orig_));
        // A recovery by content ends with what became of the files: those
        // passed over had no line of their own.
        if (options_.any_name && options_.verbosity > 0) streams_.put(STDERR_FILENO, summary());
    }

    // Wakes the thread that shows the reports: a worker has stopped, and
    // the run may be over. (Waiting out the timeout instead cost every run
    // on threads 50 ms at its end.)
    void poke() {
        {
            std::lock_guard lock(mutex_);
            poked_ = true;
        }
        ready_.notify_one();
    }

    // Whether the reports of all `total` files, once that is known, are shown.
    bool all_shown(std::optional<std::size_t> total) {
        std::lock_guard lock(mutex_);
        return total && next_ == *total;
    }
    int status() const { return status_; }
    // Standard output that can take no more ends the run: the other files
    // would only fail the same way.
    bool stopped() const { return stopped_ || streams_.gone(); }

private:
    // Whether a report is to be shown at once: what it writes, or a failure.
    static bool shows_something(const FileReport& r) {
        return r.status != EXIT_DONE || r.listed || r.output_broken || !r.errors.empty();
    }

    // "vz: 4 files restored, 1 damaged, 3 passed over (not in the format)".
    std::string summary() const {
        // Written to standard output, nothing was restored to a file.
        const char* what = options_.mode == VzMode::test   ? " intact"
                           : options_.mode == VzMode::list ? " listed"
                           : options_.to_stdout            ? " expanded to standard output"
                                                           : " restored";
        std::string line = "vz: " + std::to_string(done_) + (done_ == 1 ? " file" : " files") + what;
        if (options_.mode != VzMode::list || damaged_ != 0)
            line += ", " + std::to_string(damaged_) + " damaged";
        if (failed_ != 0) line += ", " + std::to_string(failed_) + " failed";
        return line + ", " + std::to_string(passed_over_) + " passed over (not in the format)\n";
    }

    const VzOptions& options_;
    Streams& streams_;
    std::atomic<bool> stopped_ = false;
    std::size_t done_ = 0;  // worked on whole
    std::size_t damaged_ = 0;
    std::size_t failed_ = 0;  // for any other reason
    std::size_t passed_over_ = 0;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::map<std::size_t, FileReport> reports_;  // delivered, not yet shown
    bool poked_ = false;
    std::size_t to_show_ = 0;  // of the reports delivered, those that show something
    std::size_t next_ = 0;
    std::size_t listed_ = 0;
    std::uint64_t packed_ = 0;
    std::uint64_t orig_ = 0;
    std::atomic<int> status_ = EXIT_DONE;
};

// The CPUs this process may run on, as nproc counts them: a container or
// taskset may give it fewer than the machine has.
unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Descriptors a job holds at most at once (its input, its output, its own
// directory, the directory of -o or of the output tree it writes in, one it
// makes there, a copy of one opened to sync it, and the directories of the
// two files walked ahead for it), and those the rest of the run may need
// besides (the standard three, the walk's own, a listing's copy).
constexpr rlim_t JOB_DESCRIPTORS = 8;
constexpr rlim_t RUN_DESCRIPTORS = 24;

// As many threads as asked for (or one per usable CPU), no more than there
// are files when that is known, and no more than the descriptor limit lets
// work at once: a file must never fail for want of a descriptor that
// another thread holds. The soft limit is first raised as far as the hard
// one allows.
unsigned thread_count(const VzOptions& options) {
    unsigned n = options.threads != 0 ? options.threads : usable_cpus();
    if (!options.recursive)
        n = static_cast<unsigned>(std::min<std::size_t>(n, std::max<std::size_t>(options.files.size(), 1)));
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        if (limit.rlim_cur < limit.rlim_max) {
            rlimit raised = limit;
            raised.rlim_cur = limit.rlim_max;
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
        }
        if (limit.rlim_cur != RLIM_INFINITY) {
            const rlim_t room = limit.rlim_cur > RUN_DESCRIPTORS ? limit.rlim_cur - RUN_DESCRIPTORS : 0;
            n = static_cast<unsigned>(std::clamp<rlim_t>(room / JOB_DESCRIPTORS, 1, n));
        }
    }
    return n;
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

int run_files(const VzOptions& options, const OutputTree& tree, Streams& streams) {
    // Standard output takes one file's data after another's, in order.
    const bool one_at_a_time = options.to_stdout || std::find(options.files.begin(), options.files.end(),
                                                              "-") != options.files.end();
    const unsigned nthreads = one_at_a_time ? 1 : thread_count(options);
    FileFeed feed(options, tree);
    Reporter reporter(options, streams);
    RunOutputs outputs;
    // The files worked on by the thread that shows their reports.
    const auto work_here = [&] {
        VzWorker worker;
        if (!worker.ready()) return false;
        while (interrupt_signal() == 0 && !reporter.stopped()) {
            const auto item = feed.next();
            if (!item) break;
            reporter.show(run_vz_job(options, item->second, worker, options.verbosity > 0, outputs, tree));
            feed.done(item->first);
        }
        return true;
    };
    if (nthreads == 1) {
        if (!work_here()) return short_of_memory(streams);
    } else {
        std::atomic<unsigned> working = 0;
        auto work = [&] {
            // A thread that finds no file left makes no tables.
            std::optional<VzWorker> worker;
            while (interrupt_signal() == 0 && !reporter.stopped()) {
                auto item = feed.next();
                if (!item) break;
                if (!worker) worker.emplace();
                FileReport report;
                try {
                    if (!worker->ready()) throw std::bad_alloc();
                    report = run_vz_job(options, item->second, *worker, false, outputs, tree);
                } catch (const std::bad_alloc&) {
                    // The job's output went as the stack unwound.
                    report.status = EXIT_FAILED;
                    report.errors = vz_complaint(item->second.name, "not enough memory");
                }
                feed.done(item->first);
                reporter.deliver(item->first, std::move(report));
                if (!worker->ready()) break;
            }
            --working;
            reporter.poke();
        };
        std::vector<std::thread> threads;
        threads.reserve(nthreads + 1);
        // Up to two files wait for each worker, and no more: their
        // directories are among the descriptors a job counts.
        feed.walk_ahead_by(2 * nthreads);
        try {
            threads.emplace_back([&feed] { feed.walk(); });
        } catch (const std::exception&) {
            // No thread for the walk: the workers walk.
            feed.walk_ahead_by(0);
        }
        const std::size_t walkers = threads.size();
        for (unsigned t = 0; t < nthreads; ++t) {
            ++working;
            try {
                threads.emplace_back(work);
            } catch (const std::exception&) {
                // Fewer threads than asked for still do the work; with none,
                // this one does it.
                --working;
                break;
            }
        }
        const bool here = threads.size() == walkers;
        const bool worked_here = !here || work_here();
        while (!here && interrupt_signal() == 0 && working > 0 && !reporter.all_shown(feed.total()))
            reporter.show_ready();
        if (interrupt_signal() != 0) interrupt_workers(threads, working);
        // No worker takes another file: the walk may end where it is.
        feed.stop();
        for (std::thread& t : threads) t.join();
        if (!worked_here) return short_of_memory(streams);
        // Every worker has stopped: what is in is all there will be.
        reporter.show_ready(false);
        // Workers that could not get their tables leave files undone.
        if (!here && interrupt_signal() == 0 && !reporter.stopped() && !reporter.all_shown(feed.total()))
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
    OutputTree tree;
    if (!open_output_tree(options, tree)) {
        streams.put(STDERR_FILENO, vz_complaint(options.output_dir, system_reason(errno)));
        return EXIT_FAILED;
    }
    catch_interrupts();
    const int status = run_files(options, tree, streams);
    return std::max(status, streams.status());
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
