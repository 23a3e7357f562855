// Progress of a long run on standard error, when that is a terminal: the
// percentage and megabytes done, at most four times a second, erased at the
// end. Never on standard output, and never when standard error is a pipe or a
// file, so that no script ever sees it.
#pragma once

#include <cstdint>
#include <ctime>

namespace vornaki {

class Progress {
public:
    // Inputs up to this size finish too fast to need it.
    static constexpr std::uint64_t MIN_INPUT_SIZE = std::uint64_t{4} << 20;

    // Counts up to total_nbytes of input; shown when run_nbytes, the larger
    // side of the run, exceeds MIN_INPUT_SIZE.
    Progress(int fd, std::uint64_t total_nbytes, std::uint64_t run_nbytes);
    ~Progress() { finish(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Called as input is read; cheap when nothing is to be shown.
    void advance(std::uint64_t nbytes) {
        if (!enabled_) return;
        done_ += nbytes;
        show_if_due();
    }

    // Erases the line, if one was shown.
    void finish();

private:
    void show_if_due();

    int fd_;
    bool enabled_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    std::timespec last_{};
    bool shown_ = false;
    unsigned line_len_ = 0;  // characters the shown text takes on the screen
};

}  // namespace vornaki
