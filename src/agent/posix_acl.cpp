#include "agent/posix_acl.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <map>

namespace ostrel::agent {

namespace {

// The attribute's layout (linux/posix_acl_xattr.h): a 4-byte version, then entries of a
// 2-byte tag, 2-byte permissions and 4-byte id, little-endian, sorted by tag and id.
constexpr std::uint32_t kVersion = 2;
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

void put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void entry(std::string& out, std::uint16_t tag, unsigned bits, std::uint32_t id = kNoId) {
    put(out, tag, 2);
    put(out, bits & 7, 2);
    put(out, id, 4);
}

}  // namespace

bool grantUsers(const std::string& path, unsigned ownerBits,
                const std::vector<std::pair<uid_t, unsigned>>& users) {
    const mode_t ownerOnly = static_cast<mode_t>((ownerBits & 7) << 6);
    if (users.empty()) {
        if (::removexattr(path.c_str(), "system.posix_acl_access") != 0 && errno != ENODATA) return false;
        return ::chmod(path.c_str(), ownerOnly) == 0;
    }
    // One entry per user, in the order of ids the kernel insists on.
    std::map<uid_t, unsigned> byUser;
    for (const auto& [uid, bits] : users) byUser[uid] |= bits & 7;
    unsigned mask = 0;
    std::string acl;
    put(acl, kVersion, 4);
    entry(acl, kUserObj, ownerBits);
    for (const auto& [uid, bits] : byUser) {
        entry(acl, kUser, bits, static_cast<std::uint32_t>(uid));
        mask |= bits;
    }
    entry(acl, kGroupObj, 0);
    entry(acl, kMask, mask);
    entry(acl, kOther, 0);
    return ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

}  // namespace ostrel::agent
