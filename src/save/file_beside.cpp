#include "save/file_beside.h"

#include "save/kept_metadata.h"
#include "save/temporary_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace corvale {

namespace {

// Whether a new file made in a folder was refused for want of permission, where the old file
// can still be written in place.
bool refusedHere(int error) noexcept
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// Whether giving the old file's metadata to a new one failed because a new file cannot have it all
// here, where the old file keeps it when written in place: the file system takes it but leaves
// part of it unset (EPERM), or the libraries that copy ACLs and attributes cannot be loaded.
bool keptOnlyInPlace(int error) noexcept
{
    return error == EPERM || error == ELIBACC;
}

// When the inode of `file` last changed (its mode, owner, ACL, attributes or flags among it).
Outcome<struct timespec> changeTimeOf(int file) noexcept
{
    struct stat status {};
    if (::fstat(file, &status) != 0) {
        return SystemError{errno};
    }
    return status.st_ctim;
}

bool sameTime(const struct timespec& one, const struct timespec& other) noexcept
{
    return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
}

// Gives the new file `file` the times the plan asks for, if any.
Outcome<void> giveTimes(const SavePlan& plan, int file) noexcept
{
    return plan.times ? fromCall(::futimens(file, plan.times->data())) : Outcome<void>{};
}

// Whether the file `made` lacks the owner, group or permission bits that the old file `old` has,
// as it had them when it was `found`: the folder gave it another group than the walk foretold (a
// set-group-ID bit or a group changed since), not the old file.
bool madeOtherwiseThanFound(int made, int old, const struct stat& found) noexcept
{
    struct stat given {};
    struct stat now {};
    constexpr mode_t keptBits = S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX;
    return ::fstat(made, &given) == 0 && ::fstat(old, &now) == 0 && now.st_uid == found.st_uid &&
           now.st_gid == found.st_gid && (now.st_mode & 07777) == (found.st_mode & 07777) &&
           (given.st_uid != now.st_uid || given.st_gid != now.st_gid ||
            (given.st_mode & keptBits) != (now.st_mode & keptBits));
}

}  // namespace

BesideOutcome nameUnnamedFile(const SavePlan& plan, int file, HeldBytes& bytes)
{
    if (const Outcome<void> timed = giveTimes(plan, file); !timed.ok()) {
        return {timed.problem()};
    }
    const std::array<char, 32> procPath = procPathOf(file);
    const int folder = plan.path.folderDescriptor();
    if (plan.way == SaveWay::create) {
        if (::linkat(AT_FDCWD, procPath.data(), folder, plan.path.leaf.c_str(),
                     AT_SYMLINK_FOLLOW) == 0) {
            return {};
        }
        return errno == EEXIST ? BesideOutcome{SystemError{EEXIST}}
                               : writeTemporaryFile(plan, bytes);
    }
    // What the old file has now, changed while the input was read or not, is what it keeps: given
    // again only where the old file changed since it was given when the save began.
    Outcome<KeptMetadata> kept = SystemError{EAGAIN};
    if (plan.metadataKept) {
        const Outcome<struct timespec> changedAt =
            plan.changedAtCommit ? *plan.changedAtCommit : changeTimeOf(plan.existing.get());
        if (changedAt.ok() && sameTime(changedAt.value(), plan.metadataKept->changedAt)) {
            kept = *plan.metadataKept;
        }
    }
    if (!kept.ok()) {
        kept = keepMetadata(file, plan.existing.get());
    }
    if (!kept.ok()) {
        return {kept.problem(), keptOnlyInPlace(kept.error())};
    }
    std::optional<TemporaryFile> temporary;
    const Outcome<void> made = TemporaryFile::make(
        folder, plan.baseName(), temporary,
        [&](const std::string& candidate, FileDescriptor&) {
            return fromCall(
                ::linkat(AT_FDCWD, procPath.data(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW));
        },
        plan.nameBytes);
    if (!made.ok()) {
        return writeTemporaryFile(plan, bytes);
    }
    const Outcome<std::optional<LeftBehind>> replaced =
        temporary->replace(plan.path.leaf, plan.path.fileStatus, kept.value().changedAt,
                           plan.existing.get(), kept.value().noAttributes);
    if (!replaced.ok()) {
        SaveProblem problem = temporary->failedWith(replaced.problem());
        // Named once, the file cannot be named again: a file given all the old one has by name
        // takes its place instead.
        if (replaced.error() == EAGAIN && problem.leftBehind.empty() &&
            madeOtherwiseThanFound(file, plan.existing.get(), plan.path.fileStatus)) {
            return writeTemporaryFile(plan, bytes);
        }
        return {std::move(problem)};
    }
    return {{}, false, replaced.value()};
}

BesideOutcome writeTemporaryFile(const SavePlan& plan, HeldBytes& held)
{
    const Outcome<std::span<const std::byte>> bytes = held.get();
    if (!bytes.ok()) {
        return {bytes.problem()};
    }
    const int folder = plan.path.folderDescriptor();
    const bool replacing = plan.way == SaveWay::replace;
    std::optional<TemporaryFile> temporary;
    const Outcome<void> made = TemporaryFile::make(
        folder, plan.baseName(), temporary,
        [&](const std::string& candidate, FileDescriptor& file) {
            // As the plain open would make a new file; a replacing one for its owner alone until
            // it has what the old one had.
            file = FileDescriptor(::openat(folder, candidate.c_str(),
                                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                           replacing ? 0600 : 0666));
            return fromCall(file.get());
        },
        plan.nameBytes);
    if (!made.ok()) {
        return {made, refusedHere(made.error())};
    }
    const int file = temporary->descriptor();
    Outcome<KeptMetadata> kept = KeptMetadata{};
    if (replacing) {
        kept = keepMetadata(file, plan.existing.get());
        if (!kept.ok()) {
            const Outcome<void> failed = kept.problem();
            return {temporary->failedWith(failed), keptOnlyInPlace(failed.error())};
        }
    }
    if (const Outcome<void> written = writeFully(file, bytes.value()); !written.ok()) {
        return {temporary->failedWith(written)};
    }
    if (const Outcome<void> timed = giveTimes(plan, file); !timed.ok()) {
        return {temporary->failedWith(timed)};
    }
    // Again where the old file changed meanwhile: it keeps what it has now.
    if (replacing) {
        const Outcome<struct timespec> changedAt = changeTimeOf(plan.existing.get());
        if (!changedAt.ok()) {
            return {temporary->failedWith(changedAt.problem())};
        }
        if (!sameTime(changedAt.value(), kept.value().changedAt)) {
            kept = keepMetadata(file, plan.existing.get());
            if (!kept.ok()) {
                return {temporary->failedWith(kept.problem())};
            }
        }
    }
    if (const Outcome<void> closed = temporary->close(); !closed.ok()) {
        return {temporary->failedWith(closed)};
    }
    if (!replacing) {
        if (const Outcome<void> named = temporary->takeFreeName(plan.path.leaf); !named.ok()) {
            return {temporary->failedWith(named)};
        }
        return {};
    }
    const Outcome<std::optional<LeftBehind>> replaced =
        temporary->replace(plan.path.leaf, plan.path.fileStatus, kept.value().changedAt,
                           plan.existing.get(), kept.value().noAttributes);
    if (!replaced.ok()) {
        return {temporary->failedWith(replaced.problem())};
    }
    return {{}, false, replaced.value()};
}

}  // namespace corvale
