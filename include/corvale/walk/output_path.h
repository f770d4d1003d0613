// Finding where a name leads when a file is to be written under it, the way the kernel's own path
// walk does with Debian's link protections on, whatever this machine's settings.
#pragma once

#include "corvale/system/file_descriptor.h"
#include "corvale/system/outcome.h"

#include <memory>
#include <string>
#include <sys/stat.h>

namespace corvale {

// Where a name leads: a folder, the last name in it, and the file of that name if there is one.
struct OutputPath {
    // The folder, opened with O_PATH; or, where `sharedFolder` holds it, not open.
    FileDescriptor folder{-1};
    // The folder, as a walk that holds it open shares it.
    std::shared_ptr<const FileDescriptor> sharedFolder;
    struct stat folderStatus {};
    // The name in `folder`; no symbolic link has it.
    std::string leaf;
    // The file that has the name, opened with O_PATH; not open when there is none yet.
    FileDescriptor file{-1};
    struct stat fileStatus {};
    // The name is a link that the kernel follows to its object rather than by its text (procfs:
    // /proc/PID/fd/N and the like), and `file` is that object: it is in no folder that can be
    // named, so it can only be written in place.
    bool reachedByObject = false;

    [[nodiscard]] int folderDescriptor() const noexcept
    {
        return sharedFolder ? sharedFolder->get() : folder.get();
    }
};

// Follows `name` one step at a time through opened folders, as the kernel does: at most 40
// symbolic links, the one the walk ends in followed only where the link protection
// (fs.protected_symlinks=1) would let this process follow it (as the kernel, it judges no other); a
// link of procfs to its object, as the kernel follows it, never by its text. Fails as the open
// would, and with EACCES at a link that must not be followed.
[[nodiscard]] Outcome<OutputPath> findOutputPath(const std::string& name);

// Whether the link protection for regular files (fs.protected_regular=2) lets this process open
// the existing file `file` in `folder` with O_CREAT: in a sticky folder that others may write, only
// its own files and those of the folder's owner.
[[nodiscard]] bool mayOpenWithCreate(const struct stat& folder, const struct stat& file) noexcept;

// Opens the regular file the walk found through its O_PATH descriptor, or `through`, another
// descriptor of it, where given, so that it is the same file whatever the name has come to lead
// to meanwhile; as the plain open, the kernel judges every permission anew; as the plain open, it
// waits where another process holds a lease on it, until that is let go. Without /proc, by its
// name, checked to be the same file: EAGAIN where it is not (and where a lease is held, as what the
// name leads to then cannot be waited for unseen).
[[nodiscard]] Outcome<FileDescriptor> openFoundFile(const OutputPath& path, int flags,
                                                    int through = -1);

// Whether `target`, walked again, still leads to the file `path` found.
[[nodiscard]] bool stillLeadsTo(const std::string& target, const OutputPath& path);

}  // namespace corvale
