// Whether closing the last descriptor of a file that lost its name waits for the disk: on a file
// system mounted with `discard` (ext4's, XFS's, btrfs's `discard=async`) the blocks it frees are
// handed back to the device then.
#pragma once

#include <string_view>
#include <sys/types.h>

namespace corvale {

// Whether the file system of the device `device` is mounted with `discard` in `mountInfo` (the
// text of /proc/self/mountinfo), in its mount options or its file system's; true where no mount
// of it is listed, as it may.
[[nodiscard]] bool mountedWithDiscard(std::string_view mountInfo, dev_t device) noexcept;

// As above, from this process's own /proc/self/mountinfo; true where it cannot be read.
[[nodiscard]] bool mountedWithDiscard(dev_t device);

}  // namespace corvale
