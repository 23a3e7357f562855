// What the console shows: fixed texts, the banner, numbers and ratios. The
// texts of a report are gathered and go out together, in one write where
// they fit, when the run is about to wait on its work, before a complaint,
// and at the end; lines end in CR LF and the last line of a run is left
// open.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vornaki {

inline constexpr std::string_view LINE_END = "\r\n";

std::string_view banner_text();

// Decimal, at least two digits ("00" to "09"), no grouping.
std::string format_decimal(std::uint64_t value);

// compressed * 100 / uncompressed cut to two decimals, as "66.66%". While the
// divisor is 65536 or more both sides are halved first, and the result rests
// on the halved values. An uncompressed size of 0 shows "00.00%".
std::string format_ratio(std::uint64_t compressed, std::uint64_t uncompressed);

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is
// closed, so that no file the run opens takes its number and receives the
// reports meant for the console; `claimed` gets a bit (1 << fd) for each.
// False if one could not be opened.
bool claim_standard_descriptors(unsigned* claimed = nullptr);

// `name` as a shell would read it back, where it holds a control character
// (a line end, an escape, a C1 control in UTF-8 or as a lone byte):
// 'a'$'\x0a''b', $'\xc2\x9b''[2J'. Other names, UTF-8 text among them,
// stay as they are.
std::string quote_name(std::string_view name);

class Console {
public:
    // Complaints start with `prefix`.
    Console(int out_fd, int err_fd, std::string_view prefix = "vornaki: ")
        : out_fd_(out_fd), err_fd_(err_fd), prefix_(prefix) {}
    ~Console() { flush(); }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Writes out the texts gathered so far.
    void flush();

    void text(std::string_view s);
    void show_banner() { text(banner_text()); }
    void show_usage();
    void print_decimal(std::uint64_t value) { text(format_decimal(value)); }
    void print_ratio(std::uint64_t compressed, std::uint64_t uncompressed) {
        text(format_ratio(compressed, uncompressed));
    }
    // One line on standard error: "vornaki: <file>: <reason>". Where the
    // texts go to the same file (a terminal, or a log that takes both), a
    // line the texts left open is ended first.
    void complain(std::string_view file, std::string_view reason);
    // From now on the texts go to `fd` instead (NOWHERE: they are dropped).
    void send_texts_to(int fd) {
        flush();
        out_fd_ = fd;
    }
    static constexpr int NOWHERE = -1;

private:
    bool texts_share_the_error_file() const;

    int out_fd_;
    int err_fd_;
    std::string_view prefix_;
    bool line_open_ = false;  // the last text did not end its line
    std::array<char, 1024> pending_;
    std::size_t pending_nbytes_ = 0;
};

}  // namespace vornaki
