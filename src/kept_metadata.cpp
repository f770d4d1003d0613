#include "kept_metadata.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <cerrno>
#include <sys/acl.h>
#include <unistd.h>

namespace corvale {

namespace {

// Owns an ACL from libacl.
class Acl {
public:
    explicit Acl(acl_t owned) noexcept : acl(owned) {}
    Acl(const Acl&) = delete;
    Acl& operator=(const Acl&) = delete;
    ~Acl()
    {
        if (acl != nullptr) {
            acl_free(acl);
        }
    }
    [[nodiscard]] acl_t get() const noexcept { return acl; }

private:
    acl_t acl;
};

// Names for libacl's and libattr's messages, which are not asked for here.
constexpr const char* oldName = "the old file";
constexpr const char* newName = "the new file";

// Takes all access from the owning group of `file`, which is not the old file's group.
int shutOutOwningGroup(int file) noexcept
{
    const Acl acl(acl_get_fd(file));
    if (acl.get() == nullptr) {
        return errno;
    }
    acl_entry_t entry = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t permissions = nullptr;
        if (acl_get_tag_type(entry, &tag) == 0 && tag == ACL_GROUP_OBJ &&
            acl_get_permset(entry, &permissions) == 0) {
            acl_clear_perms(permissions);
        }
    }
    if (acl_set_fd(file, acl.get()) == 0) {
        return 0;
    }
    // Without ACLs, the permission bits say it all; a file system without those either (FAT,
    // say) has to give the group nothing already.
    const int error = errno;
    struct stat now {};
    if (::fstat(file, &now) != 0) {
        return error;
    }
    if ((now.st_mode & S_IRWXG) != 0 &&
        ::fchmod(file, now.st_mode & 07777 & ~mode_t{S_IRWXG}) != 0) {
        return error;
    }
    return 0;
}

// Whether `file`'s permission bits give nobody but its owner more than `old` gives.
bool noWiderThan(int file, const struct stat& old) noexcept
{
    struct stat now {};
    constexpr mode_t othersBits = S_IRWXG | S_IRWXO;
    return ::fstat(file, &now) == 0 && (now.st_mode & othersBits & ~old.st_mode) == 0;
}

}  // namespace

int keepMetadata(int file, int old, const struct stat& oldStatus) noexcept
{
    mode_t mode = oldStatus.st_mode & 07777;
    bool groupKept = true;
    if (::fchown(file, oldStatus.st_uid, oldStatus.st_gid) != 0) {
        mode &= ~mode_t{S_ISUID};
        if (::fchown(file, static_cast<uid_t>(-1), oldStatus.st_gid) != 0) {
            groupKept = false;
            mode &= ~mode_t{S_ISGID};
        }
    }
    // The special bits first, with no access for anyone but the owner yet: the ACL that follows
    // sets the rest, and before it the group's bits would be the old ACL's mask.
    if (::fchmod(file, mode & ~mode_t{S_IRWXG | S_IRWXO}) != 0) {
        const int error = errno;
        if (!noWiderThan(file, oldStatus)) {
            return error;
        }
    }
    // Copies the ACL, or where there is none the permission bits; on a file system without
    // either (FAT, say) the new file must then give no more than the old one.
    if (perm_copy_fd(oldName, old, newName, file, nullptr) != 0) {
        const int error = errno;
        if (!noWiderThan(file, oldStatus)) {
            return error;
        }
    }
    if (!groupKept) {
        if (const int error = shutOutOwningGroup(file); error != 0) {
            return error;
        }
    }
    // Every extended attribute that can be read, but the ACL, which is copied above.
    if (attr_copy_fd(oldName, old, newName, file, attr_copy_check_permissions, nullptr) != 0) {
        return errno;
    }
    return 0;
}

}  // namespace corvale
