// Giving a new file what an old one has, so that replacing the old one changes nobody's access.
#pragma once

#include "corvale/system/outcome.h"

#include <ctime>
#include <sys/stat.h>

namespace corvale {

// What a new file was given of an old one.
struct KeptMetadata {
    // The change time the old file had when its status was read.
    struct timespec changedAt {};
    // The new file has no extended attributes: it had none of its own, and the old file none to
    // give.
    bool noAttributes = false;
};

// Gives the new file `file` what the old file `old` (open for reading or writing) has now: its
// owner, group, permission bits, ACL, extended attributes, the inode flags a user may set
// (chattr's d, A, S and the like), and the project ID, DAX and XFS's own flags and extent sizes.
// What the kernel takes from a file on its first write is not given: set-user-ID and set-group-ID,
// unless this process may keep them (CAP_FSETID), and a file capability. Succeeds only where the
// new file has all the rest; EPERM where this process may not give a piece of it. On success, the
// change time `old` had when its status was read (what it has is what it had then, unless that
// changed since), and whether the new file has extended attributes. Where `knownStatus` is given,
// it is the status of `old` read before, not read again.
[[nodiscard]] Outcome<KeptMetadata> keepMetadata(int file, int old,
                                                 const struct stat* knownStatus = nullptr);

}  // namespace corvale
