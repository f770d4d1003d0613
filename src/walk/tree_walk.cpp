#include "corvale/walk/tree_walk.h"

#include "corvale/walk/output_path.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <span>
#include <string_view>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace corvale {

namespace {

// Folders of version control, whose objects may hold CR LF by chance and must not change.
constexpr std::array versionControlFolders{std::string_view(".git"), std::string_view(".hg"),
                                           std::string_view(".svn")};

// Folder descriptors held open at once, at most, however deep the walk goes: those further up
// are closed and opened again on the way back.
constexpr std::size_t mostOpenFolders = 32;

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
constexpr int fileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool sameFile(const struct stat& one, const struct stat& other) noexcept
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// What an entry whose d_type is neither a folder's nor a regular file's is to the walk.
WalkEntry::Kind kindOfType(unsigned char type) noexcept
{
    return type == DT_LNK ? WalkEntry::Kind::link : WalkEntry::Kind::special;
}

unsigned char typeOfMode(mode_t mode) noexcept
{
    return S_ISDIR(mode) ? DT_DIR : S_ISREG(mode) ? DT_REG : S_ISLNK(mode) ? DT_LNK : DT_FIFO;
}

WalkEntry failedEntry(std::string path, int error)
{
    WalkEntry entry;
    entry.kind = WalkEntry::Kind::failed;
    entry.path = std::move(path);
    entry.error = error;
    return entry;
}

// What became of an entry of a folder that did not open: a link found where the listing showed
// a folder or a file (ELOOP, or ENOTDIR for a folder) was swapped in since.
WalkEntry notOpened(std::string path, int error)
{
    WalkEntry entry = failedEntry(std::move(path), error);
    if (error == ELOOP) {
        entry.kind = WalkEntry::Kind::changed;
    }
    return entry;
}

WalkEntry entryOfKind(WalkEntry::Kind kind, std::string path)
{
    WalkEntry entry;
    entry.kind = kind;
    entry.path = std::move(path);
    return entry;
}

// The umask of this process, as /proc tells it: asking umask(2) would change it for a moment, for
// every thread. None where /proc does not tell it.
std::optional<mode_t> umaskOfProcess()
{
    const FileDescriptor status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    std::array<char, 4096> text{};
    const Outcome<std::size_t> got =
        readFully(status.get(), std::as_writable_bytes(std::span(text.data(), text.size() - 1)));
    if (!status.isOpen() || !got.ok()) {
        return std::nullopt;
    }
    const char* const line = std::strstr(text.data(), "\nUmask:");
    if (line == nullptr) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long mask = std::strtoul(line + std::strlen("\nUmask:"), &end, 8);
    return end != line + std::strlen("\nUmask:") && mask <= 0777 ? std::optional(mode_t(mask))
                                                                 : std::nullopt;
}

// The file systems that give a new file the owner and group inode_init_owner gives it: the
// maker's, or the folder's group where the folder is set-group-ID, or with the mount option
// grpid always the folder's group.
bool ownsAsTheKernelDoes(int folder) noexcept
{
    struct statfs system {};
    if (::fstatfs(folder, &system) != 0) {
        return false;
    }
    switch (system.f_type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return true;
    default:
        return false;
    }
}

// Whether `folder` has no extended attributes at all; false where that cannot be told.
bool hasNoAttributes(int folder) noexcept
{
    const ssize_t listed = ::flistxattr(folder, nullptr, 0);
    return listed == 0 || (listed < 0 && errno == ENOTSUP);
}

}  // namespace

Outcome<StatusTold> statusOfOpened(int descriptor) noexcept
{
    StatusTold told;
    struct statx status {};
    constexpr unsigned int wanted = STATX_BASIC_STATS;
    if (::statx(descriptor, "", AT_EMPTY_PATH, wanted, &status) != 0) {
        return SystemError{errno};
    }
    if ((status.stx_mask & wanted) != wanted) {
        // Not all told (an emulator): as fstat tells it instead.
        if (::fstat(descriptor, &told.status) != 0) {
            return SystemError{errno};
        }
        return told;
    }
    struct stat& as = told.status;
    as.st_dev = makedev(status.stx_dev_major, status.stx_dev_minor);
    as.st_ino = status.stx_ino;
    as.st_mode = status.stx_mode;
    as.st_nlink = status.stx_nlink;
    as.st_uid = status.stx_uid;
    as.st_gid = status.stx_gid;
    as.st_rdev = makedev(status.stx_rdev_major, status.stx_rdev_minor);
    as.st_size = static_cast<off_t>(status.stx_size);
    as.st_blksize = static_cast<blksize_t>(status.stx_blksize);
    as.st_blocks = static_cast<blkcnt_t>(status.stx_blocks);
    as.st_atim = {status.stx_atime.tv_sec, status.stx_atime.tv_nsec};
    as.st_mtim = {status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec};
    as.st_ctim = {status.stx_ctime.tv_sec, status.stx_ctime.tv_nsec};
    told.attributes = status.stx_attributes & status.stx_attributes_mask;
    return told;
}

std::uint64_t mountIdOf(int descriptor) noexcept
{
    struct statx status {};
    if (::statx(descriptor, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) != 0 ||
        (status.stx_mask & STATX_MNT_ID) == 0) {
        return 0;
    }
    return status.stx_mnt_id;
}

bool reopenFile(WalkEntry& entry)
{
    if (entry.folder < 0) {
        return true;
    }
    FileDescriptor again(::openat(entry.folder, entry.leaf.c_str(), fileFlags));
    if (!again.isOpen()) {
        return false;
    }
    const Outcome<StatusTold> told = statusOfOpened(again.get());
    if (!told.ok() || !S_ISREG(told.value().status.st_mode)) {
        return false;
    }
    entry.file = std::move(again);
    entry.status = told.value().status;
    entry.mountPoint = told.value().hasAny(STATX_ATTR_MOUNT_ROOT);
    return true;
}

TreeWalk::TreeWalk(std::vector<std::string> names, WalkOptions options)
    : operands(std::move(names)), asked(options)
{
    if (asked.newFileDefaults) {
        user = ::geteuid();
        group = ::getegid();
        umask = umaskOfProcess();
    }
}

std::optional<WalkEntry> TreeWalk::next()
{
    while (true) {
        if (levels.empty()) {
            if (nextOperand == operands.size()) {
                return std::nullopt;
            }
            if (std::optional<WalkEntry> entry = named(operands[nextOperand++])) {
                return entry;
            }
            continue;
        }
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            if (std::optional<WalkEntry> entry = leave()) {
                return entry;
            }
            continue;
        }
        const Listed listed = std::move(level.entries[level.next++]);
        if (std::optional<WalkEntry> entry = entryOf(listed.name, listed.type, listed.inode)) {
            return entry;
        }
    }
}

std::optional<WalkEntry> TreeWalk::named(const std::string& name)
{
    Outcome<OutputPath> found = findOutputPath(name);
    if (!found.ok()) {
        if (found.error() != EISDIR || !asked.recursive) {
            return failedEntry(name, found.error());
        }
        // A name that ends in "/" or "." stands for the folder itself.
        FileDescriptor folder(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.isOpen()) {
            return failedEntry(name, errno);
        }
        return enter(std::move(folder), name);
    }
    OutputPath& path = found.value();
    if (!path.file.isOpen()) {
        return failedEntry(name, ENOENT);
    }
    if (S_ISDIR(path.fileStatus.st_mode)) {
        if (!asked.recursive) {
            return failedEntry(name, EISDIR);
        }
        FileDescriptor folder(::openat(path.file.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.isOpen()) {
            return failedEntry(name, errno);
        }
        return enter(std::move(folder), name);
    }
    if (!S_ISREG(path.fileStatus.st_mode)) {
        return failedEntry(name, ENXIO);
    }
    Outcome<FileDescriptor> opened = openFoundFile(path, O_RDONLY | O_NONBLOCK);
    if (!opened.ok()) {
        return opened.error() == EAGAIN ? entryOfKind(WalkEntry::Kind::changed, name)
                                        : failedEntry(name, opened.error());
    }
    WalkEntry entry;
    entry.kind = WalkEntry::Kind::file;
    entry.path = name;
    entry.file = std::move(opened.value());
    const Outcome<StatusTold> told = statusOfOpened(entry.file.get());
    if (!told.ok()) {
        return failedEntry(name, told.error());
    }
    entry.status = told.value().status;
    entry.mountPoint = told.value().hasAny(STATX_ATTR_MOUNT_ROOT);
    if (!S_ISREG(entry.status.st_mode) || !sameFile(entry.status, path.fileStatus)) {
        return entryOfKind(WalkEntry::Kind::changed, name);
    }
    if (!path.reachedByObject) {
        entry.folderHeld = std::make_shared<FileDescriptor>(std::move(path.folder));
        entry.folder = entry.folderHeld->get();
    }
    entry.folderStatus = path.folderStatus;
    entry.leaf = path.leaf;
    return entry;
}

std::optional<WalkEntry> TreeWalk::entryOf(const std::string& name, unsigned char type,
                                           ino_t listedAs)
{
    Level& level = levels.back();
    std::string path = level.path + name;
    const int folder = level.folder->get();
    if (type == DT_UNKNOWN) {
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return failedEntry(std::move(path), errno);
        }
        type = typeOfMode(status.st_mode);
        listedAs = status.st_ino;
    }
    if (type == DT_DIR) {
        if (std::find(versionControlFolders.begin(), versionControlFolders.end(), name) !=
            versionControlFolders.end()) {
            return std::nullopt;
        }
        FileDescriptor opened(::openat(folder, name.c_str(), folderFlags));
        if (!opened.isOpen()) {
            return notOpened(std::move(path), errno == ENOTDIR ? ELOOP : errno);
        }
        return enter(std::move(opened), std::move(path) + '/');
    }
    if (type != DT_REG) {
        return entryOfKind(kindOfType(type), std::move(path));
    }
    WalkEntry entry;
    entry.file = FileDescriptor(::openat(folder, name.c_str(), fileFlags));
    if (!entry.file.isOpen()) {
        return notOpened(std::move(path), errno);
    }
    const Outcome<StatusTold> told = statusOfOpened(entry.file.get());
    if (!told.ok()) {
        return failedEntry(std::move(path), told.error());
    }
    entry.status = told.value().status;
    entry.mountPoint = told.value().hasAny(STATX_ATTR_MOUNT_ROOT);
    // Another kind of file, or on the folder's own file system another file than was listed:
    // the name changed hands since the listing.
    if (!S_ISREG(entry.status.st_mode) ||
        (entry.status.st_dev == level.status.st_dev && entry.status.st_ino != listedAs)) {
        return entryOfKind(WalkEntry::Kind::changed, std::move(path));
    }
    entry.kind = WalkEntry::Kind::file;
    entry.path = std::move(path);
    entry.folder = folder;
    entry.folderHeld = level.folder;
    entry.folderStatus = level.status;
    entry.folderKeepsNames = level.keepsNames;
    entry.madeHere = level.madeHere;
    entry.leaf = name;
    entry.depth = levels.size() - 1;
    return entry;
}

std::optional<WalkEntry> TreeWalk::enter(FileDescriptor opened, std::string path)
{
    Level level;
    level.path = path.ends_with('/') ? std::move(path) : std::move(path) + '/';
    // Names as the entry's own: without the slash added for its entries.
    const auto shown = [&level] {
        return level.path.size() > 1 ? level.path.substr(0, level.path.size() - 1) : level.path;
    };
    const Outcome<StatusTold> told = statusOfOpened(opened.get());
    if (!told.ok()) {
        return failedEntry(shown(), told.error());
    }
    level.status = told.value().status;
    level.keepsNames = told.value().hasAny(STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE);
    for (const Level& above : levels) {
        if (sameFile(above.status, level.status)) {
            return entryOfKind(WalkEntry::Kind::loop, shown());
        }
    }
    if (asked.oneFileSystem) {
        level.mountId = mountIdOf(opened.get());
        if (!levels.empty()) {
            const Level& top = levels.front();
            if (level.status.st_dev != top.status.st_dev || level.mountId != top.mountId) {
                return entryOfKind(WalkEntry::Kind::mountPoint, shown());
            }
        }
    }
    if (asked.newFileDefaults) {
        // Either rule gives the folder's group where it is set-group-ID or the process's own.
        const gid_t folderGroup = level.status.st_gid;
        if (((level.status.st_mode & S_ISGID) != 0 || folderGroup == group) &&
            ownsAsTheKernelDoes(opened.get())) {
            level.madeHere.owner = std::pair(user, folderGroup);
        }
        if (umask && hasNoAttributes(opened.get())) {
            level.madeHere.umask = umask;
        }
    }
    alignas(dirent64) std::array<char, 32768> buffer{};
    while (true) {
        const ssize_t got = ::getdents64(opened.get(), buffer.data(), buffer.size());
        if (got < 0) {
            return failedEntry(shown(), errno);
        }
        if (got == 0) {
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
            at += entry->d_reclen;
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                level.entries.push_back({std::string(name), entry->d_type, entry->d_ino});
            }
        }
    }
    std::sort(level.entries.begin(), level.entries.end(),
              [](const Listed& one, const Listed& other) { return one.name < other.name; });
    level.folder = std::make_shared<FileDescriptor>(std::move(opened));
    levels.push_back(std::move(level));
    closeFoldersAbove();
    return std::nullopt;
}

std::optional<WalkEntry> TreeWalk::leave()
{
    Level left = std::move(levels.back());
    levels.pop_back();
    if (levels.empty() || levels.back().folder) {
        return std::nullopt;
    }
    Level& above = levels.back();
    FileDescriptor parent(::openat(left.folder->get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (parent.isOpen() && ::fstat(parent.get(), &status) == 0 && sameFile(status, above.status)) {
        above.folder = std::make_shared<FileDescriptor>(std::move(parent));
        return std::nullopt;
    }
    // The folder was moved meanwhile: what is left of those above it cannot be reached again
    // by descriptor, and is not walked.
    std::string path = above.path.substr(0, above.path.size() - 1);
    while (!levels.empty() && !levels.back().folder) {
        levels.pop_back();
    }
    return entryOfKind(WalkEntry::Kind::changed, std::move(path));
}

void TreeWalk::closeFoldersAbove()
{
    if (levels.size() <= mostOpenFolders) {
        return;
    }
    // The top folder stays open: the walk begins there and cannot be reached from below.
    Level& furthest = levels[levels.size() - mostOpenFolders - 1];
    if (&furthest != &levels.front()) {
        furthest.folder.reset();
    }
}

}  // namespace corvale
