// The 12-byte container header and the DOS packed date and time it stores.
//
//   offset 0  4 bytes  signature A8h 51h 58h A8h
//   offset 4  4 bytes  orig_size, little-endian
//   offset 8  2 bytes  file_date, little-endian, DOS packed form
//   offset 10 2 bytes  file_time, little-endian, DOS packed form
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>

namespace vornaki {

inline constexpr std::size_t HEADER_SIZE = 12;
inline constexpr std::size_t SIGNATURE_SIZE = 4;
inline constexpr std::array<std::uint8_t, SIGNATURE_SIZE> SIGNATURE = {0xA8, 0x51, 0x58, 0xA8};

struct ContainerHeader {
    std::uint32_t orig_size = 0;
    std::uint16_t file_date = 0;
    std::uint16_t file_time = 0;
};

std::array<std::uint8_t, HEADER_SIZE> encode_header(const ContainerHeader& header);

// True when the bytes begin with the signature (at least SIGNATURE_SIZE).
bool has_signature(std::span<const std::uint8_t> bytes);

// The header held by the first HEADER_SIZE bytes, or nothing when they are
// too few or lack the signature.
std::optional<ContainerHeader> decode_header(std::span<const std::uint8_t> bytes);

// A DOS packed date and time: the date holds year - 1980 in bits 15-9, the
// month in 8-5 and the day in 4-0; the time the hours in 15-11, the minutes
// in 10-5 and the seconds / 2 in 4-0.
struct DosStamp {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

// The local time of t in DOS form: seconds rounded down to even; times before
// 1980 stored as 1980-01-01 00:00:00, after 2107 as 2107-12-31 23:59:58.
DosStamp to_dos_stamp(std::time_t t);

// The moment a DOS stamp names, in local time. Fields out of their range are
// carried over as the C library normalises them.
std::time_t from_dos_stamp(DosStamp stamp);

}  // namespace vornaki
