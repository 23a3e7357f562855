#include "front/console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>

#include "files/file_io.hpp"
#include "front/command_line.hpp"

namespace vornaki {

bool claim_standard_descriptors(unsigned* claimed) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (claimed != nullptr) *claimed |= 1u << fd;
        // The lowest free number is this one: those below it are open by now.
        const int got = ::open("/dev/null", O_RDWR);
        if (got == fd) continue;
        if (got >= 0) ::close(got);
        return false;
    }
    return true;
}

std::string_view banner_text() {
    return "\r\n"
           "  Vornaki  LZW File Encoding/Decoding Utility featuring\r\n"
           "  8k Dynamic Dictionary w/discrete update\r\n"
           "  (c) The Vornaki developers, free to use and share\r\n"
           "\r\n";
}

std::string format_decimal(std::uint64_t value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + value % 10));
        value /= 10;
    } while (value != 0);
    if (digits.size() == 1) digits.insert(digits.begin(), '0');
    return digits;
}

std::string format_ratio(std::uint64_t compressed, std::uint64_t uncompressed) {
    if (uncompressed == 0) return "00.00%";
    // Formed wide so that a large compressed size cannot wrap.
    std::uint64_t numerator = compressed * 100;
    std::uint64_t divisor = uncompressed;
    while (divisor >= 65536) {
        numerator >>= 1;
        divisor >>= 1;
    }
    const std::uint64_t quotient = numerator / divisor;
    const std::uint64_t rest = numerator % divisor;
    const std::uint64_t d1 = rest * 10 / divisor;
    const std::uint64_t d2 = (rest * 10 % divisor) * 10 / divisor;
    std::string s = format_decimal(quotient);
    s += '.';
    s += static_cast<char>('0' + d1);
    s += static_cast<char>('0' + d2);
    s += '%';
    return s;
}

namespace {

// Writes the pieces as one line, in one write where they fit a pipe's atomic
// size (so that lines from several processes do not mix), without
// allocating.
void write_pieces(int fd, std::span<const std::string_view> pieces) {
    std::array<char, 4096> line;
    std::size_t n = 0;
    for (const std::string_view piece : pieces) {
        if (piece.size() > line.size() - n) {
            for (const std::string_view each : pieces)
                (void)write_fully(fd, reinterpret_cast<const std::uint8_t*>(each.data()), each.size());
            return;
        }
        std::memcpy(line.data() + n, piece.data(), piece.size());
        n += piece.size();
    }
    (void)write_fully(fd, reinterpret_cast<const std::uint8_t*>(line.data()), n);
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

}  // namespace

std::string quote_name(std::string_view name) {
    if (std::none_of(name.begin(), name.end(), is_control)) return std::string(name);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string quoted;
    bool in_quotes = false;
    auto close_quotes = [&] {
        if (in_quotes) quoted += '\'';
        in_quotes = false;
    };
    for (const char c : name) {
        if (is_control(c)) {
            close_quotes();
            const auto byte = static_cast<unsigned char>(c);
            quoted += "$'\\x";
            quoted += HEX[byte >> 4];
            quoted += HEX[byte & 0x0F];
            quoted += '\'';
        } else if (c == '\'') {
            close_quotes();
            quoted += "\\'";
        } else {
            if (!in_quotes) quoted += '\'';
            in_quotes = true;
            quoted += c;
        }
    }
    close_quotes();
    return quoted;
}

void Console::show_usage() { text(usage_text()); }

void Console::text(std::string_view s) {
    if (out_fd_ == NOWHERE || s.empty()) return;
    line_open_ = s.back() != '\n';
    if (s.size() > pending_.size() - pending_nbytes_) {
        flush();
        if (s.size() > pending_.size()) {
            (void)write_fully(out_fd_, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
            return;
        }
    }
    std::memcpy(pending_.data() + pending_nbytes_, s.data(), s.size());
    pending_nbytes_ += s.size();
}

void Console::flush() {
    // Console results are not examined: there is nowhere left to report to.
    if (pending_nbytes_ != 0 && out_fd_ != NOWHERE)
        (void)write_fully(out_fd_, reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_nbytes_);
    pending_nbytes_ = 0;
}

bool Console::texts_share_the_error_file() const {
    if (out_fd_ == err_fd_) return true;
    return out_fd_ != NOWHERE && same_open_file(out_fd_, err_fd_);
}

void Console::complain(std::string_view file, std::string_view reason) {
    // What the report said so far comes before the complaint.
    flush();
    // Otherwise "error" or "Compressing: name" would run into the complaint.
    const bool end_open_line = line_open_ && texts_share_the_error_file();
    const std::string_view start = end_open_line ? "\n" : "";
    // Put together without allocating: a run short of memory says so too.
    // A name with a control character in it is quoted as a shell would take
    // it back: a line end must not split the line, nor an escape sequence
    // reach the terminal. Other names are shown as they are.
    std::string quoted;
    if (std::any_of(file.begin(), file.end(), is_control)) {
        try {
            quoted = quote_name(file);
            file = quoted;
        } catch (const std::bad_alloc&) {
            file = "(a name with control characters)";
        }
    }
    const std::string_view pieces[] = {start, prefix_, file, ": ", reason, "\n"};
    write_pieces(err_fd_, pieces);
    if (end_open_line) line_open_ = false;
}

}  // namespace vornaki
