// Giving a new file what an old one has, so that replacing the old one changes nobody's access.
#pragma once

#include "corvale/system/outcome.h"

#include <ctime>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace corvale {

// What a new file was given of an old one.
struct KeptMetadata {
    // The change time the old file had when its status was read.
    struct timespec changedAt {};
    // The new file has no extended attributes: it had none of its own, and the old file none to
    // give.
    bool noAttributes = false;
};

// What is known of a new file, and of the old one, before its metadata is given.
struct MadeAs {
    // The new file's owner and group.
    std::optional<std::pair<uid_t, gid_t>> owner;
    // The new file's permission bits, where it has no ACL.
    std::optional<mode_t> mode;
    // Whether the old file has extended attributes, asked before the new file was made.
    std::optional<bool> oldHasAttributes;
};

// Whether `file` has extended attributes.
[[nodiscard]] Outcome<bool> hasAttributes(int file) noexcept;

// Whether the new file's owner and group need not be given where it was made with `owner` and
// is to have those of `old`, its permission bits `mode`: they are the same, and its group's bits
// give no more than everybody else's, so that a folder given another group since it was looked
// at could give nobody more than the old file gives.
[[nodiscard]] bool ownerIsRight(const std::optional<std::pair<uid_t, gid_t>>& owner,
                                const struct stat& old, mode_t mode) noexcept;

// Gives the new file `file` what the old file `old` (open for reading or writing) has now: its
// owner, group, permission bits, ACL, extended attributes, the inode flags a user may set
// (chattr's d, A, S and the like), and the project ID, DAX and XFS's own flags and extent sizes.
// What the kernel takes from a file on its first write is not given: set-user-ID and set-group-ID,
// unless this process may keep them (CAP_FSETID), and a file capability. Succeeds only where the
// new file has all the rest; EPERM where this process may not give a piece of it. On success, the
// change time `old` had when its status was read (what it has is what it had then, unless that
// changed since), and whether the new file has extended attributes. Where `knownStatus` is given,
// it is the status of `old` read before, not read again; where `made` is given, what it tells is
// not asked again, and what the new file has already is not given.
[[nodiscard]] Outcome<KeptMetadata> keepMetadata(int file, int old,
                                                 const struct stat* knownStatus = nullptr,
                                                 const MadeAs* made = nullptr);

}  // namespace corvale
