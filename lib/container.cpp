/*
 * Packs the header fields into their 12 little-endian bytes and back, and converts local times to
 * DOS stamps and back. Writer and reader use the same fixed offsets, so a change to one needs its
 * match in the other. Decoding checks only length and signature and passes the date and time on
 * raw, so a stamp read from a file goes through valid_dos_stamp before from_dos_stamp.
 */
#include "lib/container.hpp"

#include <algorithm>

namespace vornaki {
namespace {

void put_le(std::uint8_t* p, std::uint32_t v, unsigned nbytes) {
    for (unsigned i = 0; i < nbytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// nbytes is at most 4. Each byte is widened before its shift, so a top byte of 0x80 or more stays
// unsigned.
std::uint32_t get_le(const std::uint8_t* p, unsigned nbytes) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < nbytes; ++i) v |= std::uint32_t{p[i]} << (8 * i);
    return v;
}

constexpr int FIRST_YEAR = 1980;
// The year has seven bits, so 1980 + 127 is the last it can hold.
constexpr int LAST_YEAR = 2107;

}  // namespace

std::array<std::uint8_t, HEADER_SIZE> encode_header(const ContainerHeader& header) {
    std::array<std::uint8_t, HEADER_SIZE> bytes{};
    std::copy(SIGNATURE.begin(), SIGNATURE.end(), bytes.begin());
    put_le(&bytes[4], header.orig_size, 4);
    put_le(&bytes[8], header.file_date, 2);
    put_le(&bytes[10], header.file_time, 2);
    return bytes;
}

bool has_signature(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= SIGNATURE_SIZE && std::equal(SIGNATURE.begin(), SIGNATURE.end(), bytes.begin());
}

std::optional<ContainerHeader> decode_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < HEADER_SIZE || !has_signature(bytes)) return std::nullopt;
    ContainerHeader header;
    header.orig_size = get_le(&bytes[4], 4);
    header.file_date = static_cast<std::uint16_t>(get_le(&bytes[8], 2));
    header.file_time = static_cast<std::uint16_t>(get_le(&bytes[10], 2));
    return header;
}

constexpr DosStamp FIRST_STAMP = {(1 << 5) | 1, 0};
// Packs to date 0xFF9F and time 0xBF7D.
constexpr DosStamp LAST_STAMP = {((LAST_YEAR - FIRST_YEAR) << 9) | (12 << 5) | 31,
                                 (23 << 11) | (59 << 5) | 29};

DosStamp to_dos_stamp(std::time_t t) {
    std::tm tm{};
    // Only a time too far from now to have a year that fits an int has no
    // local time.
    if (localtime_r(&t, &tm) == nullptr) return t < 0 ? FIRST_STAMP : LAST_STAMP;
    // Formed wide: tm_year + 1900 can overflow near the end of an int.
    const long long year = tm.tm_year + 1900LL;
    // Both bounds come before the packing, which needs year - 1980 within 0 to 127 to fit 16 bits.
    if (year < FIRST_YEAR) return FIRST_STAMP;
    if (year > LAST_YEAR) return LAST_STAMP;
    DosStamp stamp;
    stamp.date = static_cast<std::uint16_t>(((year - FIRST_YEAR) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    // A leap second (60) is stored as 58, the last even second there is.
    const int sec = std::min(tm.tm_sec, 59);
    stamp.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (sec / 2));
    return stamp;
}

DosStamp to_dos_stamp(std::chrono::system_clock::time_point t) {
    return to_dos_stamp(std::chrono::system_clock::to_time_t(t));
}

bool valid_dos_stamp(DosStamp stamp) {
    const int year = FIRST_YEAR + (stamp.date >> 9);
    const int month = (stamp.date >> 5) & 0x0F;
    const int day = stamp.date & 0x1F;
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month field can hold 0 to 15, so this must come before DAYS is indexed.
    if (month < 1 || month > 12 || day < 1) return false;
    // 2000 is a leap year and 2100 is not; both are within range.
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (day > DAYS[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    return (stamp.time >> 11) < 24 && ((stamp.time >> 5) & 0x3F) < 60 && (stamp.time & 0x1F) < 30;
}

std::time_t from_dos_stamp(DosStamp stamp) {
    std::tm tm{};
    tm.tm_year = FIRST_YEAR + (stamp.date >> 9) - 1900;
    tm.tm_mon = ((stamp.date >> 5) & 0x0F) - 1;
    tm.tm_mday = stamp.date & 0x1F;
    tm.tm_hour = stamp.time >> 11;
    tm.tm_min = (stamp.time >> 5) & 0x3F;
    tm.tm_sec = (stamp.time & 0x1F) * 2;
    // Negative leaves it to mktime to work out whether summer time applied then.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace vornaki
