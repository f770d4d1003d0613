#include "save/kept_metadata.h"

#include "corvale/system/shared_library.h"

#include <acl/libacl.h>
#include <array>
#include <attr/libattr.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <optional>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace corvale {

namespace {

// Names for libacl's and libattr's messages, which are not asked for here.
constexpr const char* oldName = "the old file";
constexpr const char* newName = "the new file";

// The inode flags an owner may set (chattr): what the plain open keeps on the old file.
constexpr int ownersFlags = FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL | FS_COMPR_FL | FS_NOCOMP_FL |
                            FS_NOCOW_FL | FS_SECRM_FL | FS_UNRM_FL | FS_NOTAIL_FL;

// Whether this process may keep set-user-ID and set-group-ID on a file it writes (CAP_FSETID).
bool keepsSetIdBits() noexcept
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
    return ::syscall(SYS_capget, &header, data.data()) == 0 &&
           (data[CAP_FSETID / 32].effective & (1U << (CAP_FSETID % 32))) != 0;
}

// The permission bits of `old` less what the kernel would take on a write by this process; its
// capabilities are asked only where there are such bits to take.
mode_t modeAfterAWrite(mode_t old) noexcept
{
    mode_t mode = old & 07777;
    if ((mode & (S_ISUID | S_ISGID)) != 0 && !keepsSetIdBits()) {
        mode &= ~mode_t{S_ISUID};
        if ((mode & S_IXGRP) != 0) {
            mode &= ~mode_t{S_ISGID};
        }
    }
    return mode;
}

// libacl and libattr, loaded where a file has extended attributes (an ACL is one): most files
// have none, and a run that replaces none of those does not pay for loading them. They stay
// loaded once they are.
struct MetadataCalls {
    decltype(&perm_copy_fd) copyPermissions = nullptr;
    decltype(&acl_extended_fd) hasExtendedAcl = nullptr;
    decltype(&attr_copy_fd) copyAttributes = nullptr;
};

[[maybe_unused]] constexpr const char* libacl = "libacl.so.1";
[[maybe_unused]] constexpr const char* libattr = "libattr.so.1";

#ifdef CORVALE_METADATA_LIBRARIES_LINKED

// A static program has them linked in.
std::optional<MetadataCalls> metadataCalls() noexcept
{
    return MetadataCalls{perm_copy_fd, acl_extended_fd, attr_copy_fd};
}

int copiedAttribute(const char* name, struct error_context* context)
{
    return std::strcmp(name, "security.capability") != 0 &&
           attr_copy_check_permissions(name, context) != 0;
}

#else

std::optional<MetadataCalls> metadataCalls() noexcept
{
    MetadataCalls calls;
    void* const acl = ::dlopen(libacl, RTLD_NOW | RTLD_LOCAL);
    void* const attr = ::dlopen(libattr, RTLD_NOW | RTLD_LOCAL);
    if (findCall(calls.copyPermissions, acl, "perm_copy_fd") &&
        findCall(calls.hasExtendedAcl, acl, "acl_extended_fd") &&
        findCall(calls.copyAttributes, attr, "attr_copy_fd")) {
        return calls;
    }
    return std::nullopt;
}

// Every attribute libattr would copy, but a file capability, which a write takes away. Called
// by libattr, so libattr is loaded.
int copiedAttribute(const char* name, struct error_context* context)
{
    void* const attr = ::dlopen(libattr, RTLD_NOW | RTLD_NOLOAD);
    decltype(&attr_copy_check_permissions) isCopied = nullptr;
    const bool copied = findCall(isCopied, attr, "attr_copy_check_permissions") &&
                        std::strcmp(name, "security.capability") != 0 &&
                        isCopied(name, context) != 0;
    if (attr != nullptr) {
        ::dlclose(attr);
    }
    return copied ? 1 : 0;
}

#endif

}  // namespace

Outcome<bool> hasAttributes(int file) noexcept
{
    const ssize_t listed = ::flistxattr(file, nullptr, 0);
    if (listed >= 0) {
        return listed > 0;
    }
    if (errno == ENOTSUP) {
        return false;
    }
    return SystemError{errno};
}

bool ownerIsRight(const std::optional<std::pair<uid_t, gid_t>>& owner, const struct stat& old,
                  mode_t mode) noexcept
{
    const mode_t groupBits = (mode >> 3) & 07;
    return owner && owner->first == old.st_uid && owner->second == old.st_gid &&
           (groupBits & ~mode & 07) == 0;
}

namespace {

// The failure of a library call that may leave errno unset.
SystemError libraryError() noexcept
{
    return {errno != 0 ? errno : EIO};
}

// Gives `file` the inode flags of `old` that an owner may set.
Outcome<void> keepFlags(int file, int old) noexcept
{
    int oldFlags = 0;
    int newFlags = 0;
    if (::ioctl(old, FS_IOC_GETFLAGS, &oldFlags) != 0) {
        // A file system without inode flags has none to keep.
        if (errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL) {
            return {};
        }
        return SystemError{errno};
    }
    if (::ioctl(file, FS_IOC_GETFLAGS, &newFlags) != 0) {
        return SystemError{errno};
    }
    const int wanted = (newFlags & ~ownersFlags) | (oldFlags & ownersFlags);
    if (wanted == newFlags) {
        return {};
    }
    return fromCall(::ioctl(file, FS_IOC_SETFLAGS, &wanted));
}

// The flags of FS_IOC_FSGETXATTR beside those of keepFlags that a file keeps through a plain open:
// DAX, and XFS's placement and allocation flags.
constexpr std::uint32_t keptXflags =
    FS_XFLAG_DAX | FS_XFLAG_FILESTREAM | FS_XFLAG_NODEFRAG | FS_XFLAG_EXTSIZE | FS_XFLAG_COWEXTSIZE;

// Gives `file` what FS_IOC_FSGETXATTR tells of `old` and keepFlags does not give: the project ID,
// DAX, and XFS's own flags and extent sizes. EPERM where the file system takes them but leaves
// one unset, as a project ID that only root may give.
Outcome<void> keepFileSystemAttributes(int file, int old) noexcept
{
    fsxattr oldAttributes{};
    fsxattr newAttributes{};
    if (::ioctl(old, FS_IOC_FSGETXATTR, &oldAttributes) != 0) {
        // None here: a file system without them, or an emulator that does not pass the call on.
        if (errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) {
            return {};
        }
        return SystemError{errno};
    }
    if (::ioctl(file, FS_IOC_FSGETXATTR, &newAttributes) != 0) {
        return SystemError{errno};
    }
    fsxattr wanted = newAttributes;
    wanted.fsx_xflags =
        (newAttributes.fsx_xflags & ~keptXflags) | (oldAttributes.fsx_xflags & keptXflags);
    wanted.fsx_projid = oldAttributes.fsx_projid;
    wanted.fsx_extsize = oldAttributes.fsx_extsize;
    wanted.fsx_cowextsize = oldAttributes.fsx_cowextsize;
    const auto same = [](const fsxattr& left, const fsxattr& right) {
        return left.fsx_xflags == right.fsx_xflags && left.fsx_projid == right.fsx_projid &&
               left.fsx_extsize == right.fsx_extsize && left.fsx_cowextsize == right.fsx_cowextsize;
    };
    if (same(wanted, newAttributes)) {
        return {};
    }
    if (::ioctl(file, FS_IOC_FSSETXATTR, &wanted) != 0) {
        return SystemError{errno == EINVAL || errno == EOPNOTSUPP ? EPERM : errno};
    }
    fsxattr given{};
    if (::ioctl(file, FS_IOC_FSGETXATTR, &given) != 0) {
        return SystemError{errno};
    }
    return same(given, wanted) ? Outcome<void>() : SystemError{EPERM};
}

// Both kinds of inode flags, and the project ID.
Outcome<void> keepInodeFlags(int file, int old) noexcept
{
    if (const Outcome<void> kept = keepFlags(file, old); !kept.ok()) {
        return kept;
    }
    return keepFileSystemAttributes(file, old);
}

// The inode flags kept as keepInodeFlags keeps them, then `kept`.
Outcome<KeptMetadata> keptWithFlags(int file, int old, const KeptMetadata& kept) noexcept
{
    if (const Outcome<void> flagsKept = keepInodeFlags(file, old); !flagsKept.ok()) {
        return flagsKept.problem();
    }
    return kept;
}

}  // namespace

Outcome<KeptMetadata> keepMetadata(int file, int old, const struct stat* knownStatus,
                                   const MadeAs* made)
{
    struct stat oldStatus {};
    struct stat now {};
    if (knownStatus != nullptr) {
        oldStatus = *knownStatus;
    } else if (::fstat(old, &oldStatus) != 0) {
        return SystemError{errno};
    }
    const mode_t mode = modeAfterAWrite(oldStatus.st_mode);
    // A piece that cannot be set is no failure where the new file has it already, as on FAT,
    // where every file of a mount has the same owner and bits.
    const bool ownerGiven = made != nullptr && ownerIsRight(made->owner, oldStatus, mode);
    if (!ownerGiven && ::fchown(file, oldStatus.st_uid, oldStatus.st_gid) != 0) {
        const SystemError error{errno};
        if (::fstat(file, &now) != 0 || now.st_uid != oldStatus.st_uid ||
            now.st_gid != oldStatus.st_gid) {
            return error;
        }
    }
    const Outcome<bool> oldHas = made != nullptr && made->oldHasAttributes
                                     ? Outcome<bool>(*made->oldHasAttributes)
                                     : hasAttributes(old);
    const Outcome<bool> newHas = hasAttributes(file);
    if (!oldHas.ok() || !newHas.ok()) {
        return oldHas.ok() ? newHas.problem() : oldHas.problem();
    }
    if (!oldHas.value() && !newHas.value()) {
        // Without ACLs the permission bits are all there is to give, in one go, where the new
        // file was not made with them.
        const bool modeGiven = made != nullptr && made->mode == mode;
        if (!modeGiven && ::fchmod(file, mode) != 0) {
            const SystemError error{errno};
            if (::fstat(file, &now) != 0 || (now.st_mode & 07777) != mode) {
                return error;
            }
        }
        return keptWithFlags(file, old, {oldStatus.st_ctim, true});
    }
    // The special bits first, with no access for anyone but the owner yet: the ACL that follows
    // sets the rest, and before it the group's bits would be the old ACL's mask.
    if (::fchmod(file, mode & ~mode_t{S_IRWXG | S_IRWXO}) != 0) {
        const SystemError error{errno};
        if (::fstat(file, &now) != 0 || (now.st_mode & 07777) != mode) {
            return error;
        }
    }
    const std::optional<MetadataCalls> calls = metadataCalls();
    if (!calls) {
        return SystemError{ELIBACC};
    }
    // Copies the ACL, or where there is none the permission bits.
    errno = 0;
    if (calls->copyPermissions(oldName, old, newName, file, nullptr) != 0) {
        const SystemError error = libraryError();
        if (::fstat(file, &now) != 0 || (now.st_mode & 07777) != mode ||
            calls->hasExtendedAcl(old) == 1) {
            return error;
        }
    }
    // Where there is no ACL, the bits were copied whole, special ones included.
    if (::fstat(file, &now) != 0) {
        return SystemError{errno};
    }
    if ((now.st_mode & 07000) != (mode & 07000) &&
        ::fchmod(file, (now.st_mode & 0777) | (mode & 07000)) != 0) {
        return SystemError{errno};
    }
    errno = 0;
    if (calls->copyAttributes(oldName, old, newName, file, copiedAttribute, nullptr) != 0) {
        return libraryError();
    }
    return keptWithFlags(file, old, {oldStatus.st_ctim, false});
}

}  // namespace corvale
