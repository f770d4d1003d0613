#include "save/save_plan.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace corvale {

namespace {

// A name given to another file between the walk and the open is walked again; this often, at most.
constexpr int mostWalks = 3;

// Whether a folder takes new names and lets them go again.
enum class Names { takenAndLetGo, kept, unknown };

// Taken and let go, unless the folder is append-only or immutable; unknown where its attributes
// cannot be read. A folder this process may not write is not asked about: it refuses the new
// file when it is made, and the bytes then go in place.
Names namesIn(int folder) noexcept
{
    struct statx status {};
    constexpr auto lockedNames = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_MODE, &status) != 0) {
        return Names::unknown;
    }
    return (status.stx_attributes & status.stx_attributes_mask & lockedNames) != 0
               ? Names::kept
               : Names::takenAndLetGo;
}

// Whether `file` is a mount point, as far as statx tells it.
enum class MountPoint { yes, no, unknown };

MountPoint mountPointOf(const struct statx& status) noexcept
{
    return (status.stx_attributes & status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0
               ? MountPoint::yes
               : MountPoint::no;
}

// Whether `file` is a mount point; false where that cannot be told.
bool isMountPoint(int file, MountPoint known) noexcept
{
    if (known != MountPoint::unknown) {
        return known == MountPoint::yes;
    }
    struct statx status {};
    return ::statx(file, "", AT_EMPTY_PATH, STATX_MODE, &status) == 0 &&
           mountPointOf(status) == MountPoint::yes;
}

// Whether this process may rename over `file` in `folder`: in a sticky folder only its owner,
// the folder's owner or root may.
bool mayReplace(const struct stat& folder, const struct stat& file) noexcept
{
    if ((folder.st_mode & S_ISVTX) == 0) {
        return true;
    }
    const uid_t user = ::geteuid();
    return user == 0 || user == folder.st_uid || user == file.st_uid;
}

// The status statx tells, as fstat would tell it.
struct stat statusOf(const struct statx& told) noexcept
{
    struct stat status {};
    status.st_dev = makedev(told.stx_dev_major, told.stx_dev_minor);
    status.st_ino = told.stx_ino;
    status.st_mode = told.stx_mode;
    status.st_nlink = told.stx_nlink;
    status.st_uid = told.stx_uid;
    status.st_gid = told.stx_gid;
    status.st_rdev = makedev(told.stx_rdev_major, told.stx_rdev_minor);
    status.st_size = static_cast<off_t>(told.stx_size);
    status.st_blksize = static_cast<blksize_t>(told.stx_blksize);
    status.st_blocks = static_cast<blkcnt_t>(told.stx_blocks);
    status.st_atim = {told.stx_atime.tv_sec, told.stx_atime.tv_nsec};
    status.st_mtim = {told.stx_mtime.tv_sec, told.stx_mtime.tv_nsec};
    status.st_ctim = {told.stx_ctime.tv_sec, told.stx_ctime.tv_nsec};
    return status;
}

// The plan for `found`, where `target` led; `mountPoint` says whether its file is one where
// that is known already.
Outcome<SavePlan, SaveProblem> planFound(std::string target, OutputPath found,
                                         MountPoint mountPoint = MountPoint::unknown)
{
    SavePlan plan{
        std::move(target), std::move(found), SaveWay::create, FileDescriptor(-1), false, {}, {}};
    const OutputPath& path = plan.path;
    const Names names = namesIn(path.folder.get());
    if (!path.file.isOpen()) {
        plan.way = names == Names::takenAndLetGo ? SaveWay::create : SaveWay::inPlace;
        return plan;
    }
    const struct stat& status = path.fileStatus;
    if (S_ISDIR(status.st_mode)) {
        return SystemError{EISDIR};
    }
    if (!S_ISREG(status.st_mode)) {
        return SaveProblem::notRegularFile();
    }
    if (!mayOpenWithCreate(path.folderStatus, status)) {
        return SystemError{EACCES};
    }
    // Opened for writing, as the plain open would, so that the kernel judges every permission,
    // immutable files and read-only file systems included.
    Outcome<FileDescriptor> opened = openFoundFile(path, O_WRONLY);
    if (!opened.ok()) {
        return opened.problem();
    }
    plan.existing = std::move(opened.value());
    plan.way = path.reachedByObject || status.st_nlink > 1 ||
                       isMountPoint(path.file.get(), mountPoint) || names != Names::takenAndLetGo ||
                       !mayReplace(path.folderStatus, status)
                   ? SaveWay::inPlace
                   : SaveWay::replace;
    return plan;
}

Outcome<SavePlan, SaveProblem> planOnce(const std::string& target)
{
    Outcome<OutputPath> found = findOutputPath(target);
    if (!found.ok()) {
        return found.problem();
    }
    return planFound(target, std::move(found.value()));
}

}  // namespace

std::string_view SavePlan::baseName() const noexcept
{
    const std::string_view name = target;
    const std::size_t slash = name.find_last_of('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool SavePlan::stillLeadsWhereItDid() const
{
    if (!heldFile) {
        return stillLeadsTo(target, path);
    }
    struct stat now {};
    return ::fstatat(path.folder.get(), path.leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           now.st_dev == path.fileStatus.st_dev && now.st_ino == path.fileStatus.st_ino;
}

Outcome<SavePlan, SaveProblem> planSave(const std::string& target)
{
    Outcome<SavePlan, SaveProblem> planned = planOnce(target);
    for (int walk = 1; walk < mostWalks && planned.error() == EAGAIN; ++walk) {
        planned = planOnce(target);
    }
    return planned;
}

Outcome<SavePlan, SaveProblem> planSaveAt(std::string shownName, int folder,
                                          const struct stat& folderStatus, const std::string& leaf,
                                          const struct stat& expected)
{
    OutputPath path;
    path.folder = FileDescriptor(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!path.folder.isOpen()) {
        return SystemError{errno};
    }
    path.folderStatus = folderStatus;
    path.leaf = leaf;
    path.file = FileDescriptor(::openat(folder, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!path.file.isOpen()) {
        return errno == ENOENT ? SaveProblem::changed() : SaveProblem(SystemError{errno});
    }
    // Its status and whether it is a mount point, told at once.
    struct statx told {};
    constexpr unsigned int wanted = STATX_BASIC_STATS;
    if (::statx(path.file.get(), "", AT_EMPTY_PATH, wanted, &told) != 0) {
        return SystemError{errno};
    }
    if ((told.stx_mask & wanted) != wanted) {
        // Not all told (an emulator): as fstat tells it instead.
        if (::fstat(path.file.get(), &path.fileStatus) != 0) {
            return SystemError{errno};
        }
    } else {
        path.fileStatus = statusOf(told);
    }
    if (path.fileStatus.st_dev != expected.st_dev || path.fileStatus.st_ino != expected.st_ino) {
        return SaveProblem::changed();
    }
    const MountPoint mountPoint =
        (told.stx_mask & wanted) == wanted ? mountPointOf(told) : MountPoint::unknown;
    Outcome<SavePlan, SaveProblem> planned =
        planFound(std::move(shownName), std::move(path), mountPoint);
    if (planned.ok()) {
        planned.value().heldFile = true;
    }
    return planned;
}

}  // namespace corvale
