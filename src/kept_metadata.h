// Giving a new file what an old one had, so that replacing the old one changes nobody's access.
#pragma once

#include <sys/stat.h>

namespace corvale {

// Gives the new, still empty file `file` the owner, group, ACL, permission bits and extended
// attributes of the old file `old` (whose status is `oldStatus`). What cannot be kept narrows
// access, never widens it: where the owner cannot be kept the set-user-ID bit goes, and where the
// group cannot be kept the owning group gets no access and the set-group-ID bit goes. Returns 0,
// or the errno value of what failed.
[[nodiscard]] int keepMetadata(int file, int old, const struct stat& oldStatus) noexcept;

}  // namespace corvale
