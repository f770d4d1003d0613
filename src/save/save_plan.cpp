#include "save/save_plan.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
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

// Whether `file` is a mount point; false where that cannot be told.
bool isMountPoint(int file) noexcept
{
    struct statx status {};
    return ::statx(file, "", AT_EMPTY_PATH, STATX_MODE, &status) == 0 &&
           (status.stx_attributes & status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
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

// What a walk that holds the file open knows of it already.
struct Known {
    // The file, open: what it is opened through for writing.
    int file = -1;
    std::optional<bool> mountPoint;
    std::optional<bool> folderKeepsNames;
};

// The plan for `found`, where `target` led, with what is known of its file already.
Outcome<SavePlan, SaveProblem> planFound(std::string target, OutputPath found,
                                         const Known& known = {})
{
    SavePlan plan{std::move(target),
                  std::move(found),
                  SaveWay::create,
                  FileDescriptor(-1),
                  false,
                  {},
                  {},
                  {},
                  {},
                  {}};
    const OutputPath& path = plan.path;
    const Names names = !known.folderKeepsNames   ? namesIn(path.folderDescriptor())
                        : *known.folderKeepsNames ? Names::kept
                                                  : Names::takenAndLetGo;
    if (!path.file.isOpen() && known.file < 0) {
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
    Outcome<FileDescriptor> opened = openFoundFile(path, O_WRONLY, known.file);
    if (!opened.ok()) {
        return opened.problem();
    }
    plan.existing = std::move(opened.value());
    const bool mountPoint = known.mountPoint
                                ? *known.mountPoint
                                : isMountPoint(known.file >= 0 ? known.file : path.file.get());
    plan.way = path.reachedByObject || status.st_nlink > 1 || mountPoint ||
                       names != Names::takenAndLetGo || !mayReplace(path.folderStatus, status)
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
    return ::fstatat(path.folderDescriptor(), path.leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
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

Outcome<SavePlan, SaveProblem> planSaveAt(const WalkEntry& found)
{
    OutputPath path;
    path.sharedFolder = found.folderHeld;
    path.folderStatus = found.folderStatus;
    path.leaf = found.leaf;
    path.fileStatus = found.status;
    Outcome<SavePlan, SaveProblem> planned = planFound(
        found.path, std::move(path), {found.file.get(), found.mountPoint, found.folderKeepsNames});
    if (planned.ok()) {
        planned.value().heldFile = true;
        planned.value().madeHere = found.madeHere;
    }
    return planned;
}

}  // namespace corvale
