#include "files/permissions.hpp"

#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <vector>

namespace vornaki {
namespace {

// The kernel's layout of the attribute: a little-endian version, then
// entries of a 16-bit tag, 16-bit permissions and a 32-bit id.
constexpr std::uint32_t ACL_VERSION = 2;
constexpr std::size_t ACL_HEADER_SIZE = 4;
constexpr std::size_t ACL_ENTRY_SIZE = 8;
constexpr std::uint16_t ACL_USER_OBJ = 0x01;
constexpr std::uint16_t ACL_GROUP_OBJ = 0x04;
constexpr std::uint16_t ACL_OTHER = 0x20;

// Room for over a hundred entries, far more than an ACL usually holds; a
// longer one is read into memory of its own.
constexpr std::size_t USUAL_ACL_SIZE = 1024;

std::uint32_t little_endian(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

// Whether a failure to read or change an ACL means there is none: the file
// has none, or its file system keeps none.
bool no_acl(int err) { return err == ENODATA || err == ENOTSUP; }

// Removes the access ACL of `fd`, leaving its permission bits alone to say
// who may read it. Most files have none, and asking is cheaper than a
// removal, which a journalling file system makes a transaction of.
bool drop_acl(int fd) {
    if (::fgetxattr(fd, ACCESS_ACL, nullptr, 0) < 0 && no_acl(errno)) return true;
    return ::fremovexattr(fd, ACCESS_ACL) == 0 || no_acl(errno);
}

}  // namespace

mode_t carried_mode(mode_t input_mode, gid_t input_gid, gid_t output_gid) {
    const mode_t mode = input_mode & 0777;
    if (output_gid == input_gid) return mode;
    const mode_t group = (mode >> 3) & 07;
    const mode_t others = mode & 07;
    return (mode & 0700) | (group & others);
}

bool has_extended_entries(std::span<const std::uint8_t> acl) {
    if (acl.size() < ACL_HEADER_SIZE || (acl.size() - ACL_HEADER_SIZE) % ACL_ENTRY_SIZE != 0 ||
        little_endian(acl.first(ACL_HEADER_SIZE)) != ACL_VERSION)
        return true;
    for (std::size_t at = ACL_HEADER_SIZE; at < acl.size(); at += ACL_ENTRY_SIZE) {
        const auto tag = static_cast<std::uint16_t>(little_endian(acl.subspan(at, 2)));
        if (tag != ACL_USER_OBJ && tag != ACL_GROUP_OBJ && tag != ACL_OTHER) return true;
    }
    return false;
}

AclCarried carry_acl(int from, int to, bool same_group) {
    std::array<std::uint8_t, USUAL_ACL_SIZE> usual{};
    std::vector<std::uint8_t> long_acl;
    std::span<std::uint8_t> acl(usual);
    ssize_t n = ::fgetxattr(from, ACCESS_ACL, acl.data(), acl.size());
    // An ACL longer than the usual room, which may grow again between
    // asking its size and reading it.
    for (int attempt = 0; n < 0 && errno == ERANGE && attempt < 3; ++attempt) {
        const ssize_t size = ::fgetxattr(from, ACCESS_ACL, nullptr, 0);
        if (size < 0) break;
        long_acl.resize(static_cast<std::size_t>(size) + USUAL_ACL_SIZE);
        acl = long_acl;
        n = ::fgetxattr(from, ACCESS_ACL, acl.data(), acl.size());
    }
    if (n < 0) {
        // An input whose ACL cannot be read may have any entries.
        if (!no_acl(errno)) return AclCarried::not_carried;
        return drop_acl(to) ? AclCarried::plain : AclCarried::not_carried;
    }
    acl = acl.first(static_cast<std::size_t>(n));
    if (!has_extended_entries(acl)) return drop_acl(to) ? AclCarried::plain : AclCarried::not_carried;
    if (!same_group) return AclCarried::not_carried;
    return ::fsetxattr(to, ACCESS_ACL, acl.data(), acl.size(), 0) == 0 ? AclCarried::carried
                                                                       : AclCarried::not_carried;
}

bool carry_permissions(int out, gid_t out_gid, int in, const struct stat& input) {
    const mode_t mode = carried_mode(input.st_mode, input.st_gid, out_gid);
    if (::fchmod(out, mode) != 0) return false;
    if (in < 0) return true;
    // Without the input's entries, the bits would let in whoever they kept
    // out (a named user denied what others may): owner only, at worst. The
    // fchmod also empties the mask of whatever entries the output has.
    if (carry_acl(in, out, out_gid == input.st_gid) == AclCarried::not_carried)
        (void)::fchmod(out, mode & 0700);
    return true;
}

}  // namespace vornaki
