#pragma once

// Access for named other users on one file or folder of ours, without root: a POSIX access
// ACL (the "system.posix_acl_access" attribute), so a share reaches exactly the users it
// names and nobody else. Needs a file system with ACLs (ext4, xfs, btrfs and tmpfs have them).

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace ostrel::agent {

// Permission bits as in an ACL entry.
inline constexpr unsigned kAclRead = 4;
inline constexpr unsigned kAclWrite = 2;
inline constexpr unsigned kAclExecute = 1;

// Sets the ACL of `path` to: the owner `ownerBits`, each listed user its bits, nobody else
// anything. With no users the ACL is removed and the mode is the owner's bits alone. False
// (with errno) when the file system refuses.
bool grantUsers(const std::string& path, unsigned ownerBits,
                const std::vector<std::pair<uid_t, unsigned>>& users);

}  // namespace ostrel::agent
