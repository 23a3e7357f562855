/*
 * Takes one text through compress_to_vz and expand_vz using only the public header, and exits with
 * 1 unless the status is ok and the bytes match the original, so the exit status alone tells
 * whether the round trip worked.
 */
#include <cstdio>
#include <string>
#include <vornaki/vornaki.hpp>

int main() {
    const std::string text = "to be or not to be, that is the question; to be or not to be";
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const vornaki::CompressedFile packed =
        vornaki::compress_to_vz(data, vornaki::to_dos_stamp(std::time_t{0}));
    const vornaki::ExpandedFile back = vornaki::expand_vz(packed.bytes);
    if (back.status != vornaki::FileStatus::ok || std::string(back.bytes.begin(), back.bytes.end()) != text) {
        std::puts("round trip failed");
        return 1;
    }
    std::printf("%zu bytes -> %zu bytes -> %zu bytes\n", text.size(), packed.bytes.size(), back.bytes.size());
    return 0;
}
