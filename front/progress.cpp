#include "front/progress.hpp"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "files/file_io.hpp"
#include "front/interrupts.hpp"

namespace vornaki {
namespace {

constexpr long INTERVAL_NS = 250'000'000;

long elapsed_ns(const std::timespec& from, const std::timespec& to) {
    return (to.tv_sec - from.tv_sec) * 1'000'000'000L + (to.tv_nsec - from.tv_nsec);
}

void put(int fd, const std::string& s) {
    (void)write_fully(fd, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace

Progress::Progress(int fd, std::uint64_t total_nbytes, std::uint64_t run_nbytes)
    : fd_(fd),
      enabled_(run_nbytes > MIN_INPUT_SIZE && total_nbytes != 0 && ::isatty(fd) == 1),
      total_(total_nbytes) {}

void Progress::show_if_due() {
    std::timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    if (shown_ && elapsed_ns(last_, now) < INTERVAL_NS) return;
    last_ = now;
    char text[48];
    const int n =
        std::snprintf(text, sizeof text, " %u%% %.1f MB", static_cast<unsigned>(done_ * 100 / total_),
                      static_cast<double>(done_) / 1e6);
    if (n <= 0) return;
    // Backspaces rather than a carriage return: the report standing on the
    // same line of the screen stays visible.
    std::string line(line_len_, '\b');
    line.append(text, static_cast<std::size_t>(n));
    const auto len = static_cast<unsigned>(n);
    if (len < line_len_) line.append(line_len_ - len, ' ').append(line_len_ - len, '\b');
    line_len_ = std::max(line_len_, len);
    put(fd_, line);
    shown_ = true;
}

namespace {

// The columns that the terminal's echo of Ctrl-C ("^C") took after the
// shown text, which the erase must take back too.
unsigned echoed_columns(int fd) {
    termios tty{};
    if (!interrupted_at_the_terminal() || ::tcgetattr(fd, &tty) != 0) return 0;
    return (tty.c_lflag & ECHO) != 0 && (tty.c_lflag & ECHOCTL) != 0 ? 2 : 0;
}

}  // namespace

void Progress::finish() {
    if (!shown_) return;
    shown_ = false;
    const std::size_t n = line_len_ + echoed_columns(fd_);
    put(fd_, std::string(n, '\b') + std::string(n, ' ') + std::string(n, '\b'));
}

}  // namespace vornaki
