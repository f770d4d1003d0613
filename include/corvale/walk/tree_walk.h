// Walking the files and folders named on the command line by descriptor, as fts does with
// FTS_PHYSICAL: each folder is opened from its parent's descriptor and each file from its
// folder's, never by a path, so that no name swapped for a link meanwhile leads the walk out of
// the tree it was given.
#pragma once

#include "corvale/system/file_descriptor.h"
#include "corvale/system/outcome.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace corvale {

struct WalkOptions {
    // A folder named stands for the files in it and in its folders; else it is refused.
    bool recursive = false;
    // Mount points below a folder named are not entered (-x), bind mounts of the same file
    // system included.
    bool oneFileSystem = false;
    // Tells what a file made in each folder gets without being given it (`WalkEntry::madeHere`),
    // for saves there.
    bool newFileDefaults = false;
};

// What a file this process makes in a folder gets without being given it, where that is certain.
struct NewFileDefaults {
    // Its owner and group: the process's own, or the folder's group where the folder is
    // set-group-ID, on the file systems that make them so whatever their mount options. None
    // where they might be another's, as where the folder's group is neither.
    std::optional<std::pair<uid_t, gid_t>> owner;
    // The bits the umask takes from a file's mode, where that is all that is taken: the folder has
    // no extended attributes, and so no default ACL that would stand instead.
    std::optional<mode_t> umask;
};

// One step of a walk: a file reached, or what kept the walk from one.
struct WalkEntry {
    enum class Kind {
        // A regular file, opened for reading: `file`, `status`, and where it lies.
        file,
        // Could not be reached, listed or opened: `error` holds the errno value (EISDIR for a
        // folder named where the run is not recursive).
        failed,
        // No longer what its folder's listing showed: swapped for a link, or for another kind
        // of file, between the listing and the open.
        changed,
        // A folder already on the walk's path (a bind mount of a folder above it): not entered.
        loop,
        // A mount point below the folder named, not entered where asked so.
        mountPoint,
        // A symbolic link found in a folder, never followed.
        link,
        // A named pipe, a device or a socket found in a folder, never opened.
        special,
    };

    Kind kind = Kind::failed;
    // The path that names it, as the command line named it and then one name per folder.
    std::string path;
    int error = 0;
    // The folder that holds it, with its status, and its name there; `folderHeld` keeps the
    // folder open as long as it is kept (the walk shares it with the other entries found in it).
    int folder = -1;
    std::shared_ptr<const FileDescriptor> folderHeld;
    struct stat folderStatus {};
    // Whether the folder is append-only or immutable, as statx told it when the walk entered it:
    // a folder that takes no new names or lets none go. None where that was not told.
    std::optional<bool> folderKeepsNames;
    std::string leaf;
    // The file, open for reading, and its status when it was opened. A file named on the command
    // line that its name reaches through a link of /proc is in no folder that can be named:
    // `folder` is then -1.
    FileDescriptor file{-1};
    struct stat status {};
    // How many folders lie between the operand named and the file's folder: 0 for a file named
    // and for the files of a folder named.
    std::size_t depth = 0;
    // Whether the file is a mount point, as statx told it when it was opened; none where that was
    // not told.
    std::optional<bool> mountPoint;
    // What a file made in its folder gets, as told when the walk entered the folder, where asked.
    NewFileDefaults madeHere;
};

// The status of an open file as fstat tells it, and the STATX_ATTR_* bits statx tells set.
struct StatusTold {
    struct stat status {};
    // None where statx did not tell the status.
    std::optional<std::uint64_t> attributes;

    // Whether one of `wanted` is set; none where that is not told.
    [[nodiscard]] std::optional<bool> hasAny(std::uint64_t wanted) const noexcept
    {
        if (!attributes) {
            return std::nullopt;
        }
        return (*attributes & wanted) != 0;
    }
};

// The status of the open file `descriptor`, in one call where statx tells it all (else fstat's,
// without attributes).
[[nodiscard]] Outcome<StatusTold> statusOfOpened(int descriptor) noexcept;

// Opens the file of `entry` again from its folder, as the walk opened it, with its status: a
// file that a save replaced since the walk reached it is the new one. False where the name no
// longer leads to a regular file; an entry in no folder that can be named is left as it was.
[[nodiscard]] bool reopenFile(WalkEntry& entry);

class TreeWalk {
public:
    // A walk over `names` (the command line's operands), each followed as the kernel follows a
    // name, with Debian's link protections, whatever this machine's settings; below a folder named
    // nothing is followed. Each folder's entries are walked in name order, a folder where it
    // stands among them; .git, .hg and .svn are left out.
    TreeWalk(std::vector<std::string> names, WalkOptions options);

    // The next step, none once all are walked. What it holds stays open until the next call.
    [[nodiscard]] std::optional<WalkEntry> next();

private:
    // A name a folder's listing showed, with its d_type and inode number.
    struct Listed {
        std::string name;
        unsigned char type = 0;
        ino_t inode = 0;
    };

    // A folder on the walk's path, with its entries in name order.
    struct Level {
        std::string path;
        // None where too many are open; opened again from the folder below on the way back.
        // Shared with the entries found in it, which may outlive the walk's step.
        std::shared_ptr<FileDescriptor> folder;
        struct stat status {};
        std::optional<bool> keepsNames;
        std::uint64_t mountId = 0;
        NewFileDefaults madeHere;
        std::vector<Listed> entries;
        std::size_t next = 0;
    };

    // What the operand `name` is; none where it is a folder, now entered.
    [[nodiscard]] std::optional<WalkEntry> named(const std::string& name);
    // What the entry `name` of the innermost folder is; none where it is a folder, now entered,
    // or one left out.
    [[nodiscard]] std::optional<WalkEntry> entryOf(const std::string& name, unsigned char type,
                                                   ino_t listedAs);
    // Lists the folder `opened` and walks into it; what came of it where it is not entered.
    [[nodiscard]] std::optional<WalkEntry> enter(FileDescriptor opened, std::string path);
    // Leaves the innermost folder; where the one it is in was closed, opens it again from it.
    [[nodiscard]] std::optional<WalkEntry> leave();
    // Keeps no more than a few folder descriptors open, whatever the depth.
    void closeFoldersAbove();

    std::vector<std::string> operands;
    std::size_t nextOperand = 0;
    WalkOptions asked;
    std::vector<Level> levels;
    // The process's effective user and group and its umask, where asked for new files.
    uid_t user = 0;
    gid_t group = 0;
    std::optional<mode_t> umask;
};

// The mount ID of `descriptor`, which tells a bind mount apart from its file system; 0 where the
// kernel does not tell it.
[[nodiscard]] std::uint64_t mountIdOf(int descriptor) noexcept;

}  // namespace corvale
