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

// The length of the well-formed UTF-8 character that starts `s` (no overlong
// form, no surrogate, nothing past U+10FFFF), or 0 where none does.
std::size_t utf8_length(std::string_view s, char32_t& code) {
    const auto at = [s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned lead = at(0);
    std::size_t n = 0;
    char32_t low = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, code = lead & 0x1F, low = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, code = lead & 0x0F, low = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, code = lead & 0x07, low = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((at(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (at(i) & 0x3F);
    }
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

struct NameCharacter {
    std::size_t nbytes;
    bool control;
};

// The character at the start of `s`, and whether a terminal may act on it:
// C0 and DEL, and C1 (U+0080 to U+009F) both as UTF-8 and as a lone byte,
// which a terminal of 8-bit characters takes as C1 too (0x9B starts an
// escape sequence there). Valid UTF-8 text is a character like any other; a
// byte that starts no valid character is one by itself.
NameCharacter first_character(std::string_view s) {
    char32_t code = 0;
    const std::size_t n = utf8_length(s, code);
    if (n == 0) code = static_cast<unsigned char>(s[0]);
    return {std::max<std::size_t>(n, 1), code < 0x20 || (code >= 0x7F && code <= 0x9F)};
}

bool has_control(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        const NameCharacter c = first_character(name.substr(i));
        if (c.control) return true;
        i += c.nbytes;
    }
    return false;
}

}  // namespace

std::string quote_name(std::string_view name) {
    if (!has_control(name)) return std::string(name);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string quoted;
    bool in_quotes = false;
    auto close_quotes = [&] {
        if (in_quotes) quoted += '\'';
        in_quotes = false;
    };
    for (std::size_t i = 0; i < name.size();) {
        const NameCharacter c = first_character(name.substr(i));
        const std::string_view bytes = name.substr(i, c.nbytes);
        i += c.nbytes;
        if (c.control) {
            // Each of its bytes, so that a shell gives back the very bytes.
            close_quotes();
            quoted += "$'";
            for (const char b : bytes) {
                const auto byte = static_cast<unsigned char>(b);
                quoted += "\\x";
                quoted += HEX[byte >> 4];
                quoted += HEX[byte & 0x0F];
            }
            quoted += '\'';
        } else if (bytes == "'") {
            close_quotes();
            quoted += "\\'";
        } else {
            if (!in_quotes) quoted += '\'';
            in_quotes = true;
            quoted += bytes;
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
    if (has_control(file)) {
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
