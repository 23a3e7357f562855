// Who may read an output: never anyone who may not read its input. An
// output gets its input's permission bits and access ACL where it has the
// input's group; what cannot be carried over is made narrower, down to the
// owner alone, never wider.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <span>

namespace vornaki {

// The extended attribute that holds a file's access ACL.
inline constexpr const char* ACCESS_ACL = "system.posix_acl_access";

// The permission bits (rwx for owner, group and others) for a copy, of
// group `output_gid`, of a file with mode `input_mode` and group
// `input_gid`. With the same group, the input's own. Under another group,
// the members of the input's group are others on the copy, and the members
// of the copy's group were others on the input: the copy's group gets
// nothing, and its others only what the input gave both its group and its
// others.
mode_t carried_mode(mode_t input_mode, gid_t input_gid, gid_t output_gid);

// Whether the bytes of an access ACL attribute hold entries that the
// permission bits alone cannot say: a named user or group, or a mask. Bytes
// that do not read as an ACL are taken to hold them.
bool has_extended_entries(std::span<const std::uint8_t> acl);

// What became of an input's access ACL on its output.
enum class AclCarried {
    plain,        // the input has none beyond its bits, and neither has the output now
    carried,      // the output has the input's, entry for entry
    not_carried,  // the output may have other entries than the input's
};

// Gives the file open as `to` the access ACL of the file open as `from`:
// the same entries where `from` has any beyond its permission bits, and
// none of its own otherwise (a new file may have taken some from its
// directory's default ACL). With `same_group` false the two have different
// groups, and an ACL's entry for the owning group would speak for another
// group: extended entries are then not carried. A file system without ACLs
// holds none either side. Since fchmod rewrites an ACL's mask, this comes
// after the file's last fchmod.
AclCarried carry_acl(int from, int to, bool same_group);

// Gives the output open as `out`, whose owner and group are set and whose
// group is `out_gid`, the permissions of `input` (open as `in`; -1 where
// the input is no file whose ACL could be read, as standard input): its
// bits as carried_mode gives them, then its ACL. An ACL that cannot be
// carried leaves the output to its owner alone. False with errno set when
// the output's bits could not be changed at all (another user's file).
bool carry_permissions(int out, gid_t out_gid, int in, const struct stat& input);

}  // namespace vornaki
