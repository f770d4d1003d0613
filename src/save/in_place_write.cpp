#include "save/in_place_write.h"

#include "save/kept_content.h"
#include "save/removal_on_signal.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace corvale {

namespace {

// How the old bytes are overwritten: from the start, or after the file is emptied, which gives
// its extents back first, as the plain open's truncation does.
enum class Overwrite { inPlace, emptiedFirst };

// Writes the bytes over those of the existing file `existing`, whose old length is `oldSize`, and
// closes it; EAGAIN where the name no longer leads to it.
SaveOutcome overwrite(const SavePlan& plan, FileDescriptor& existing,
                      std::span<const std::byte> bytes, off_t oldSize, Overwrite how,
                      const struct timespec* times)
{
    const int file = existing.get();
    // The name may have been given to another file since the save was planned, or taken away:
    // the save then starts again with what it leads to now, once before the first change and
    // once the last byte is written, so that the bytes end up under the name or not at all.
    const bool emptied = how == Overwrite::emptiedFirst;
    if (emptied && (!plan.stillLeadsWhereItDid() || ::ftruncate(file, 0) != 0)) {
        return SystemError{errno != 0 ? errno : EAGAIN};
    }
    // A full disk or a size limit fails here, before anything is overwritten. Only what the file
    // does not have yet is reserved, past its end. A file system that cannot reserve room is
    // written all the same, as the plain open would be; should it fill up, the old bytes go back.
    const auto size = static_cast<off_t>(bytes.size());
    const off_t has = emptied ? 0 : oldSize;
    if (size > has && ::fallocate(file, FALLOC_FL_KEEP_SIZE, has, size - has) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        return SystemError{errno};
    }
    if (!emptied && !plan.stillLeadsWhereItDid()) {
        return SystemError{EAGAIN};
    }
    if (Outcome<void> written = writeFully(file, bytes); !written.ok()) {
        return written;
    }
    if (::ftruncate(file, size) != 0) {
        return SystemError{errno};
    }
    if (!plan.stillLeadsWhereItDid()) {
        return SystemError{EAGAIN};
    }
    const int timesError = times != nullptr && ::futimens(file, times) != 0 ? errno : 0;
    if (Outcome<void> closed = existing.close(); !closed.ok()) {
        return closed;
    }
    if (timesError != 0) {
        SaveProblem problem(SystemError{timesError});
        problem.timesNotKept = true;
        return problem;
    }
    return {};
}

// A folder that takes a name but lets no name go again: the file is filled unnamed and then given
// its name, so that a failure leaves no name behind.
SaveOutcome writeNewFile(const OutputPath& path, std::span<const std::byte> bytes)
{
    const int folder = path.folderDescriptor();
    FileDescriptor file(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (file.isOpen()) {
        Outcome<void> written = writeFully(file.get(), bytes);
        if (written.ok()) {
            // A close reports what a write left undone (on a network file system, say): a copy
            // of the descriptor is closed first, while the file has no name yet.
            written = FileDescriptor(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0)).close();
        }
        if (written.ok()) {
            written = fromCall(::linkat(AT_FDCWD, procPathOf(file.get()).data(), folder,
                                        path.leaf.c_str(), AT_SYMLINK_FOLLOW));
        }
        return written;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        return SystemError{errno};
    }
    // No unnamed files here: the file is made under its name, and emptied should it fail.
    file = FileDescriptor(::openat(folder, path.leaf.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.isOpen()) {
        return SystemError{errno};
    }
    Outcome<void> written = writeFully(file.get(), bytes);
    if (written.ok()) {
        written = FileDescriptor(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0)).close();
    }
    SaveOutcome outcome = written;
    if (!written.ok() && ::unlinkat(folder, path.leaf.c_str(), 0) != 0) {
        outcome.problem().leftEmpty = ::ftruncate(file.get(), 0) == 0;
    }
    return outcome;
}

// Keeps the first `length` bytes of the file the walk found, to give back should writing it in
// place fail; in a file from `inFileFrom` bytes of data on.
Outcome<void> keepOldBytes(const OutputPath& path, off_t length, std::size_t inFileFrom,
                           KeptContent::Sharing sharing, KeptContent& kept)
{
    const Outcome<FileDescriptor> reader = openFoundFile(path, O_RDONLY);
    if (!reader.ok()) {
        return reader.problem();
    }
    return kept.keep(reader.value().get(), path.folderDescriptor(), length, inFileFrom, sharing);
}

// `problem` once `file` is given its old bytes back: what it holds where that fails, which may
// still be the old bytes (the new ones began as the old, or only the last cut failed).
SaveProblem withPutBack(SaveProblem problem, const OutputPath& path, int file,
                        const KeptContent& kept)
{
    const Outcome<void> putBack = kept.putBack(file);
    if (putBack.ok()) {
        return problem;
    }
    // `file` is open for writing only: the file the walk found is read as it was to keep its
    // bytes.
    const Outcome<FileDescriptor> reader = openFoundFile(path, O_RDONLY);
    const Outcome<bool> held =
        reader.ok() ? kept.isHeldBy(reader.value().get()) : Outcome<bool>(reader.problem());
    if (held.ok() && held.value()) {
        kept.putBackTimes(file);
        return problem;
    }
    problem.restoreError = putBack.error();
    problem.restoreUnchecked = !held.ok();
    return problem;
}

// Overwrites the file as `overwrite` does from its start, with `kept` given back on any failure
// and on an ending signal meanwhile.
SaveOutcome overwriteKeeping(const SavePlan& plan, FileDescriptor& existing,
                             std::span<const std::byte> bytes, off_t oldSize,
                             const KeptContent& kept, Overwrite how, const struct timespec* times)
{
    const int file = existing.get();
    // A second descriptor outlives the close below, so that a close that fails can still be
    // undone, and a signal handler always has an open file to give the old bytes to.
    FileDescriptor restorable(::fcntl(file, F_DUPFD_CLOEXEC, 0));
    if (!restorable.isOpen()) {
        return SystemError{errno};
    }
    if (::lseek(file, 0, SEEK_SET) != 0) {
        return SystemError{errno};
    }
    std::optional<CleanupOnSignal> restoration;
    {
        const EndingSignalsHeld held;
        restoration.emplace(restorable.get(), kept);
    }
    SaveOutcome outcome = restoration->isArmed()
                              ? overwrite(plan, existing, bytes, oldSize, how, times)
                              : SystemError{EBUSY};
    // Times not kept leave the new bytes, which are whole.
    const bool failed = !outcome.ok() && !outcome.problem().timesNotKept;
    // Only where a byte was written, or the file emptied, may it differ from what it had: else
    // giving the old bytes back would change nothing but could fail, and the file would be said
    // to be torn.
    struct stat status {};
    const bool touched = ::lseek(restorable.get(), 0, SEEK_CUR) != 0 ||
                         ::fstat(restorable.get(), &status) != 0 || status.st_size < oldSize;
    if (failed && touched) {
        outcome.problem() = withPutBack(outcome.problem(), plan.path, restorable.get(), kept);
    } else if (failed) {
        // What a reservation past the end took is given back, and the times the cut sets.
        static_cast<void>(::ftruncate(restorable.get(), oldSize));
        kept.putBackTimes(restorable.get());
    }
    {
        const EndingSignalsHeld held;
        restoration.reset();
    }
    return outcome;
}

}  // namespace

SaveOutcome writeInPlace(const SavePlan& plan, FileDescriptor existing,
                         std::span<const std::byte> bytes, std::size_t keptInFileFrom,
                         const struct timespec* times)
{
    if (!existing.isOpen()) {
        return writeNewFile(plan.path, bytes);
    }
    struct stat status {};
    if (::fstat(existing.get(), &status) != 0) {
        return SystemError{errno};
    }
    const off_t oldSize = status.st_size;
    // The old bytes are kept before anything of the file changes, so that any failure from here
    // on, and an ending signal, can give them back: as a clone where the file system shares
    // extents, which takes no room.
    KeptContent kept;
    if (const Outcome<void> keeping =
            keepOldBytes(plan.path, oldSize, keptInFileFrom, KeptContent::Sharing::allowed, kept);
        !keeping.ok()) {
        SaveProblem problem = keeping.problem();
        problem.oldBytesNotKept = true;
        return problem;
    }
    SaveOutcome outcome =
        overwriteKeeping(plan, existing, bytes, oldSize, kept, Overwrite::inPlace, times);
    const bool outOfRoom = outcome.error() == ENOSPC || outcome.error() == EDQUOT;
    if (!kept.sharesExtents() || !outOfRoom || outcome.problem().restoreError != 0) {
        return outcome;
    }
    // While a clone shares the file's extents, each one overwritten takes new room, which the
    // plain open does not need: the old bytes are kept as data instead, where they can be, and
    // the file is written again, emptied first as the plain open empties it, so that on a file
    // system that writes every block anew (btrfs) the old ones are given back first.
    KeptContent asData;
    if (!keepOldBytes(plan.path, oldSize, keptInFileFrom, KeptContent::Sharing::refused, asData)
             .ok()) {
        return outcome;
    }
    kept = KeptContent();
    return overwriteKeeping(plan, existing, bytes, oldSize, asData, Overwrite::emptiedFirst, times);
}

}  // namespace corvale
