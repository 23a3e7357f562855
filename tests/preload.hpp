// Whether the built programs load what LD_PRELOAD names. The tests that play
// a file system or another process through a preloaded shim need it; a
// program linked fully static (Release builds) has no dynamic loader to read
// LD_PRELOAD and runs as if nothing were preloaded, so such a test would
// check nothing, or fail for a fault it never caused. They skip there.
#pragma once

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vornaki::test {

// True when `binary` is an ELF program that names a dynamic loader
// (PT_INTERP), which is what reads LD_PRELOAD.
inline bool names_a_dynamic_loader(const std::string& binary) {
    const int fd = ::open(binary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ElfW(Ehdr) header{};
    bool dynamic = false;
    if (::pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
        header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) &&
        header.e_phentsize == sizeof(ElfW(Phdr))) {
        std::vector<ElfW(Phdr)> segments(header.e_phnum);
        const auto bytes = static_cast<ssize_t>(segments.size() * sizeof(ElfW(Phdr)));
        if (::pread(fd, segments.data(), static_cast<std::size_t>(bytes),
                    static_cast<off_t>(header.e_phoff)) == bytes)
            for (const ElfW(Phdr) & s : segments) dynamic = dynamic || s.p_type == PT_INTERP;
    }
    ::close(fd);
    return dynamic;
}

inline bool programs_load_preloads() {
    static const bool both =
        names_a_dynamic_loader(VORNAKI_BINARY) && names_a_dynamic_loader(std::string(VORNAKI_VZ_DIR) + "/vz");
    return both;
}

}  // namespace vornaki::test

#define SKIP_UNLESS_PRELOADS_LOAD()                 \
    if (!::vornaki::test::programs_load_preloads()) \
    GTEST_SKIP() << "the programs are linked fully static and ignore LD_PRELOAD, which this test needs"
