#include "save/file_replacement.h"

#include "save/kept_content.h"
#include "save/kept_metadata.h"
#include "save/removal_on_signal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvale {

namespace {

// Where a new file was made with the name and found it taken, the save starts over as a
// replacement of what took it; this often, at most.
constexpr int mostStarts = 3;

// A name for a temporary file beside the target whose last component is `base`: up to 64 bytes of
// `base`, so that a user sees what it is, then ".partial-" and 12 random letters and digits, so
// that nobody can take it in advance.
std::string randomName(std::string_view base)
{
    constexpr std::size_t longestStart = 64;
    constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, 12> random{};
    std::size_t got = 0;
    while (got < random.size()) {
        const ssize_t more = ::getrandom(random.data() + got, random.size() - got, 0);
        if (more < 0 && errno != EINTR) {
            // No randomness to be had: the name is less random, O_EXCL still keeps it unique.
            break;
        }
        got += static_cast<std::size_t>(std::max<ssize_t>(more, 0));
    }
    std::string name = std::string(base.substr(0, longestStart)) + ".partial-";
    for (const unsigned char byte : random) {
        name += letters[byte % letters.size()];
    }
    return name;
}

// A file of its own in a folder, under a temporary name while it exists: removed when it goes
// away without taking the final name, and by an ending signal meanwhile.
class TemporaryFile {
public:
    // Makes a file in `folder` by calling `makeUnder` with a free name (made from `base`, the
    // target's last component) and a descriptor to open it in. Where `makeUnder` fails with
    // EEXIST, the name was taken, and another is tried.
    template <typename Make>
    [[nodiscard]] static Outcome<void> make(int folder, std::string_view base,
                                            std::optional<TemporaryFile>& made, Make makeUnder)
    {
        constexpr int attempts = 100;
        Outcome<void> outcome = SystemError{EEXIST};
        for (int attempt = 0; attempt < attempts && outcome.error() == EEXIST; ++attempt) {
            std::string candidate = randomName(base);
            const EndingSignalsHeld held;
            FileDescriptor file(-1);
            outcome = makeUnder(candidate, file);
            if (outcome.ok()) {
                made.emplace(folder, std::move(candidate), std::move(file));
                if (!made->removalRecorded()) {
                    // Nothing would remove it on a signal: this save does not go on.
                    static_cast<void>(made->remove());
                    made.reset();
                    return SystemError{EBUSY};
                }
            }
        }
        return outcome;
    }

    TemporaryFile(int inFolder, std::string madeName, FileDescriptor madeFile) noexcept
        : folder(inFolder), name(std::move(madeName)), file(std::move(madeFile)),
          removal(std::in_place, folder, name)
    {
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { static_cast<void>(remove()); }

    [[nodiscard]] int descriptor() const noexcept { return file.get(); }
    [[nodiscard]] bool removalRecorded() const noexcept { return removal && removal->isArmed(); }
    [[nodiscard]] const std::string& temporaryName() const noexcept { return name; }

    [[nodiscard]] Outcome<void> close() noexcept { return file.close(); }

    // Gives the file the name `target` in its folder, where that name is free; EEXIST where it
    // was taken meanwhile.
    [[nodiscard]] Outcome<void> takeFreeName(const std::string& target)
    {
        const EndingSignalsHeld held;
        int renamed = ::renameat2(folder, name.c_str(), folder, target.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && errno == EINVAL) {
            // The file system cannot tell a taken name, as FAT through FUSE.
            renamed = ::renameat(folder, name.c_str(), folder, target.c_str());
        }
        if (renamed != 0) {
            return SystemError{errno};
        }
        named();
        return {};
    }

    // Gives the file the name `target` in its folder in place of the file `expected`, which had
    // it when the save was prepared. The two names are exchanged, and what came out is checked:
    // where another file took the name meanwhile, or a named pipe, a device or a link, or the old
    // file was given another name, it gets its name back and EAGAIN says to start again. Where the
    // file system cannot exchange names (FUSE), the old file is moved aside and checked first.
    // `keptAt` is the change time the old file had when the new one was given its metadata: a
    // change to the old file since, right up to the exchange, is not lost, but starts the save
    // again (EAGAIN).
    // Where the new file took the name but what had it can neither be removed nor given its name
    // back, the save is made, and `left` says what is left under the temporary name.
    [[nodiscard]] Outcome<void> replace(const std::string& target, const struct stat& expected,
                                        const struct timespec& keptAt,
                                        std::optional<LeftBehind>& left)
    {
        const EndingSignalsHeld held;
        if (struct stat now{};
            ::fstatat(folder, target.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == expected.st_dev && now.st_ino == expected.st_ino &&
            (now.st_ctim.tv_sec != keptAt.tv_sec || now.st_ctim.tv_nsec != keptAt.tv_nsec)) {
            return SystemError{EAGAIN};
        }
        if (::renameat2(folder, name.c_str(), folder, target.c_str(), RENAME_EXCHANGE) != 0) {
            if (errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS) {
                return SystemError{errno};
            }
            return replaceMovingAside(target, expected);
        }
        // From here to the end the temporary name has the old file, and a signal removes that:
        // the new one has the name by then.
        // A hard link made to the old file meanwhile would be broken: the file is then written
        // in place instead.
        struct stat replaced {};
        const bool asPrepared =
            ::fstatat(folder, name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
            replaced.st_dev == expected.st_dev && replaced.st_ino == expected.st_ino &&
            replaced.st_nlink <= expected.st_nlink;
        const Outcome<void> removed =
            asPrepared ? fromCall(::unlinkat(folder, name.c_str(), 0)) : SystemError{EAGAIN};
        if (removed.ok()) {
            named();
            return {};
        }
        if (::renameat2(folder, name.c_str(), folder, target.c_str(), RENAME_EXCHANGE) != 0) {
            // The new file keeps the name, whole; what had it is left under the temporary one,
            // and is not this save's to remove unseen.
            left = LeftBehind{name, asPrepared ? removed.error() : errno};
            named();
            return {};
        }
        return removed;
    }

    // `replace` where names cannot be exchanged: what has the name is moved aside under a name of
    // its own and checked there, and only where it is the file expected does the new one take the
    // name, by a link where the file system has them, which fails should another file take the
    // name meanwhile; what was moved aside gets its name back where the save does not go on.
    [[nodiscard]] Outcome<void> replaceMovingAside(const std::string& target,
                                                   const struct stat& expected)
    {
        const std::string aside = randomName(target);
        if (::renameat(folder, target.c_str(), folder, aside.c_str()) != 0) {
            return SystemError{errno};
        }
        const auto putBack = [&] {
            static_cast<void>(::renameat(folder, aside.c_str(), folder, target.c_str()));
        };
        struct stat moved {};
        if (::fstatat(folder, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 ||
            moved.st_dev != expected.st_dev || moved.st_ino != expected.st_ino ||
            moved.st_nlink > expected.st_nlink) {
            putBack();
            return SystemError{EAGAIN};
        }
        Outcome<void> given = fromCall(::linkat(folder, name.c_str(), folder, target.c_str(), 0));
        if (given.ok()) {
            static_cast<void>(::unlinkat(folder, name.c_str(), 0));
        } else if (given.error() == EEXIST) {
            putBack();
            return SystemError{EAGAIN};
        } else {
            // No hard links here: the name is free, as it was just moved aside.
            given = fromCall(::renameat(folder, name.c_str(), folder, target.c_str()));
        }
        if (!given.ok()) {
            putBack();
            return given;
        }
        named();
        static_cast<void>(::unlinkat(folder, aside.c_str(), 0));
        return {};
    }

    // Removes the file now, if it is still there.
    [[nodiscard]] Outcome<void> remove() noexcept
    {
        if (!live) {
            return {};
        }
        const EndingSignalsHeld held;
        live = false;
        static_cast<void>(file.close());
        const Outcome<void> removed = fromCall(::unlinkat(folder, name.c_str(), 0));
        removal.reset();
        return removed;
    }

private:
    // The file has a name of its own now, and is not this one's to remove any more.
    void named() noexcept
    {
        live = false;
        removal.reset();
    }

    int folder;
    std::string name;
    FileDescriptor file;
    bool live = true;
    std::optional<CleanupOnSignal> removal;
};

// The outcome of a failure after which `temporary` is removed.
SaveProblem failedWith(const Outcome<void>& failure, TemporaryFile& temporary)
{
    SaveProblem problem = failure.problem();
    if (const Outcome<void> removed = temporary.remove(); !removed.ok()) {
        problem.leftBehind = temporary.temporaryName();
        problem.removalError = removed.error();
    }
    return problem;
}

// Whether a folder takes new names and lets them go again.
enum class Names { takenAndLetGo, kept, unknown };

// Taken and let go, unless the folder is append-only or immutable or this process may not write
// it; unknown where its attributes cannot be read. An access check that fails for another reason
// than a refusal counts as taken and let go: the rename path then goes in place if refused.
Names namesIn(int folder) noexcept
{
    struct statx status {};
    constexpr auto lockedNames = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_MODE, &status) != 0) {
        return Names::unknown;
    }
    if ((status.stx_attributes & status.stx_attributes_mask & lockedNames) != 0) {
        return Names::kept;
    }
    if (::faccessat(folder, "", W_OK | X_OK, AT_EMPTY_PATH | AT_EACCESS) == 0) {
        return Names::takenAndLetGo;
    }
    return errno == EACCES || errno == EROFS ? Names::kept : Names::takenAndLetGo;
}

// Whether a new file made in a folder was refused for want of permission, where the old file
// can still be written in place.
bool refusedHere(int error) noexcept
{
    return error == EACCES || error == EPERM || error == EROFS;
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
    const uid_t user = ::geteuid();
    return (folder.st_mode & S_ISVTX) == 0 || user == 0 || user == folder.st_uid ||
           user == file.st_uid;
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

// "/proc/self/fd/N" for the descriptor `file`.
std::array<char, 32> procPathOf(int file)
{
    std::array<char, 32> path{};
    static_cast<void>(std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", file));
    return path;
}

// Opens the regular file the walk found through its O_PATH descriptor, so that it is the same
// file whatever the name has come to lead to meanwhile; as the plain open, it waits where another
// process holds a lease on it, until that is let go. Without /proc, by its name, checked to be the
// same file: EAGAIN where it is not (and where a lease is held, as what the name leads to then
// cannot be waited for unseen).
Outcome<FileDescriptor> reopenFound(const OutputPath& path, int flags)
{
    flags |= O_NOCTTY | O_CLOEXEC;
    if (FileDescriptor opened(::open(procPathOf(path.file.get()).data(), flags)); opened.isOpen()) {
        return opened;
    }
    if (errno != ENOENT) {
        return SystemError{errno};
    }
    FileDescriptor opened(
        ::openat(path.folder.get(), path.leaf.c_str(), flags | O_NOFOLLOW | O_NONBLOCK));
    struct stat status {};
    if (!opened.isOpen() || ::fstat(opened.get(), &status) != 0) {
        return SystemError{errno};
    }
    if (status.st_dev != path.fileStatus.st_dev || status.st_ino != path.fileStatus.st_ino ||
        ::fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return SystemError{EAGAIN};
    }
    return opened;
}

// Keeps the first `length` bytes of the file the walk found, to give back should writing it in
// place fail; in a file from `inFileFrom` bytes on.
Outcome<void> keepOldBytes(const OutputPath& path, off_t length, std::size_t inFileFrom,
                           KeptContent& kept)
{
    const Outcome<FileDescriptor> reader = reopenFound(path, O_RDONLY);
    if (!reader.ok()) {
        return reader.problem();
    }
    return kept.keep(reader.value().get(), path.folder.get(), length, inFileFrom);
}

}  // namespace

SaveOutcome FileReplacement::prepare()
{
    SaveOutcome outcome;
    for (int start = 0; start < mostStarts; ++start) {
        // A name given to another file between the walk and the open is walked again.
        if (outcome = prepareOnce(); outcome.error() != EAGAIN) {
            break;
        }
    }
    return outcome;
}

SaveOutcome FileReplacement::prepareOnce()
{
    prepared = false;
    inPlaceInstead = false;
    existing = FileDescriptor(-1);
    unnamedFile = FileDescriptor(-1);
    Outcome<OutputPath> found = findOutputPath(name);
    if (!found.ok()) {
        return found.problem();
    }
    path = std::move(found.value());
    const int folder = path.folder.get();
    const Names names = namesIn(folder);
    if (!path.file.isOpen()) {
        way = names == Names::takenAndLetGo ? Way::create : Way::inPlace;
        prepared = true;
        return {};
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
    Outcome<FileDescriptor> opened = reopenFound(path, O_WRONLY);
    if (!opened.ok()) {
        return opened.problem();
    }
    existing = std::move(opened.value());
    way = path.reachedByObject || status.st_nlink > 1 || isMountPoint(path.file.get()) ||
                  names != Names::takenAndLetGo || !mayReplace(path.folderStatus, status)
              ? Way::inPlace
              : Way::replace;
    prepared = true;
    return {};
}

Outcome<ByteBuffer> FileReplacement::allocate(std::size_t size)
{
    if (size >= fileBackedFrom && prepared && way != Way::inPlace) {
        // Made as the plain open would make a new file; a replacing one for its owner alone until
        // it has what the old one had.
        FileDescriptor file(::openat(path.folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC,
                                     way == Way::create ? 0666 : 0600));
        if (file.isOpen() &&
            (way == Way::create || keepMetadata(file.get(), existing.get()).ok())) {
            if (Outcome<ByteBuffer> mapped = ByteBuffer::mapFile(std::move(file), size);
                mapped.ok()) {
                unnamedFile = FileDescriptor(::fcntl(mapped.value().file(), F_DUPFD_CLOEXEC, 0));
                return mapped;
            }
        }
    }
    // Where the bytes cannot be held in a file, memory saves them as well, only slower.
    return ByteBuffer::allocate(size);
}

SaveOutcome FileReplacement::commit(const ByteBuffer& buffer, std::size_t count)
{
    const std::span<const std::byte> bytes(buffer.data(), std::min(count, buffer.size()));
    SaveOutcome outcome;
    for (int start = 0; start < mostStarts; ++start) {
        if (!prepared) {
            if (outcome = prepare(); !outcome.ok()) {
                return outcome;
            }
        }
        if (way == Way::inPlace) {
            outcome = writeInPlace(bytes);
        } else if (heldInTheUnnamedFile(buffer)) {
            outcome = nameUnnamedFile(buffer.file(), bytes);
        } else {
            outcome = writeTemporaryFile(bytes);
        }
        if (inPlaceInstead && way != Way::inPlace) {
            // What the old file has, a new one could not have: the old one is written instead.
            if (!outcome.ok() && !outcome.problem().leftBehind.empty()) {
                trial = LeftBehind{outcome.problem().leftBehind, outcome.problem().removalError};
            }
            way = Way::inPlace;
            outcome = writeInPlace(bytes);
        }
        const bool taken =
            way == Way::create ? outcome.error() == EEXIST : outcome.error() == EAGAIN;
        if (!taken) {
            return outcome;
        }
        // Another file took the name meanwhile: what it is decides anew.
        prepared = false;
    }
    return outcome;
}

std::string_view FileReplacement::baseName() const noexcept
{
    const std::string_view target = name;
    const std::size_t slash = target.find_last_of('/');
    return slash == std::string_view::npos ? target : target.substr(slash + 1);
}

bool FileReplacement::heldInTheUnnamedFile(const ByteBuffer& buffer) const noexcept
{
    struct stat held {};
    struct stat status {};
    return unnamedFile.isOpen() && buffer.file() >= 0 && ::fstat(unnamedFile.get(), &held) == 0 &&
           ::fstat(buffer.file(), &status) == 0 && status.st_dev == held.st_dev &&
           status.st_ino == held.st_ino;
}

SaveOutcome FileReplacement::nameUnnamedFile(int file, std::span<const std::byte> bytes)
{
    if (::ftruncate(file, static_cast<off_t>(bytes.size())) != 0) {
        return SystemError{errno};
    }
    const std::array<char, 32> procPath = procPathOf(file);
    const int folder = path.folder.get();
    // Should the unnamed file not take a name (without /proc, say), the bytes are written out.
    if (way == Way::create) {
        if (::linkat(AT_FDCWD, procPath.data(), folder, path.leaf.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            return {};
        }
        return errno == EEXIST ? SystemError{EEXIST} : writeTemporaryFile(bytes);
    }
    // What the old file has now, changed while the input was read or not, is what it keeps.
    const Outcome<struct timespec> keptAt = changeTimeOf(existing.get());
    if (!keptAt.ok()) {
        return keptAt.problem();
    }
    if (const Outcome<void> kept = keepMetadata(file, existing.get()); !kept.ok()) {
        inPlaceInstead = kept.error() == EPERM;
        return kept;
    }
    std::optional<TemporaryFile> temporary;
    const Outcome<void> made = TemporaryFile::make(
        folder, baseName(), temporary, [&](const std::string& candidate, FileDescriptor&) {
            return fromCall(
                ::linkat(AT_FDCWD, procPath.data(), folder, candidate.c_str(), AT_SYMLINK_FOLLOW));
        });
    if (!made.ok()) {
        return writeTemporaryFile(bytes);
    }
    if (const Outcome<void> replaced =
            temporary->replace(path.leaf, path.fileStatus, keptAt.value(), trial);
        !replaced.ok()) {
        return failedWith(replaced, *temporary);
    }
    return {};
}

SaveOutcome FileReplacement::writeTemporaryFile(std::span<const std::byte> bytes)
{
    const int folder = path.folder.get();
    const bool replacing = way == Way::replace;
    std::optional<TemporaryFile> temporary;
    const Outcome<void> made = TemporaryFile::make(
        folder, baseName(), temporary, [&](const std::string& candidate, FileDescriptor& file) {
            // As the plain open would make a new file; a replacing one for its owner alone until
            // it has what the old one had.
            file = FileDescriptor(::openat(folder, candidate.c_str(),
                                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                           replacing ? 0600 : 0666));
            return fromCall(file.get());
        });
    if (!made.ok()) {
        inPlaceInstead = refusedHere(made.error());
        return made;
    }
    const int file = temporary->descriptor();
    if (replacing) {
        if (const Outcome<void> kept = keepMetadata(file, existing.get()); !kept.ok()) {
            inPlaceInstead = kept.error() == EPERM;
            return failedWith(kept, *temporary);
        }
    }
    if (const Outcome<void> written = writeFully(file, bytes); !written.ok()) {
        return failedWith(written, *temporary);
    }
    // Again, as the old file is now: a change made to it meanwhile is kept.
    Outcome<struct timespec> keptAt = timespec{};
    if (replacing) {
        keptAt = changeTimeOf(existing.get());
        if (!keptAt.ok()) {
            return failedWith(keptAt.problem(), *temporary);
        }
        if (const Outcome<void> kept = keepMetadata(file, existing.get()); !kept.ok()) {
            return failedWith(kept, *temporary);
        }
    }
    if (const Outcome<void> closed = temporary->close(); !closed.ok()) {
        return failedWith(closed, *temporary);
    }
    if (const Outcome<void> named =
            replacing ? temporary->replace(path.leaf, path.fileStatus, keptAt.value(), trial)
                      : temporary->takeFreeName(path.leaf);
        !named.ok()) {
        return failedWith(named, *temporary);
    }
    return {};
}

SaveOutcome FileReplacement::writeInPlace(std::span<const std::byte> bytes)
{
    if (!existing.isOpen()) {
        return writeNewFileInPlace(bytes);
    }
    const int file = existing.get();
    struct stat status {};
    if (::fstat(file, &status) != 0) {
        return SystemError{errno};
    }
    const off_t oldSize = status.st_size;
    // The old bytes are kept before anything of the file changes, so that any failure from here
    // on, and an ending signal, can give them back.
    KeptContent kept;
    if (const Outcome<void> keeping = keepOldBytes(path, oldSize, fileBackedFrom, kept);
        !keeping.ok()) {
        SaveProblem problem = keeping.problem();
        problem.oldBytesNotKept = true;
        return problem;
    }
    // A second descriptor outlives the close below, so that a close that fails can still be
    // undone, and a signal handler always has an open file to give the old bytes to.
    FileDescriptor restorable(::fcntl(file, F_DUPFD_CLOEXEC, 0));
    if (!restorable.isOpen()) {
        return SystemError{errno};
    }
    std::optional<CleanupOnSignal> restoration;
    {
        const EndingSignalsHeld held;
        restoration.emplace(restorable.get(), kept);
    }
    SaveOutcome outcome = restoration->isArmed() ? overwrite(bytes, oldSize) : SystemError{EBUSY};
    // Only where a byte was written may the file differ from what it had: else giving the old
    // bytes back would change nothing but could fail, and the file would be said to be torn.
    const off_t reached = ::lseek(restorable.get(), 0, SEEK_CUR);
    if (!outcome.ok() && reached != 0) {
        outcome.problem().restoreError = kept.putBack(restorable.get()).error();
    } else if (!outcome.ok()) {
        // What a reservation past the end took is given back.
        static_cast<void>(::ftruncate(restorable.get(), oldSize));
    }
    {
        const EndingSignalsHeld held;
        restoration.reset();
    }
    return outcome;
}

SaveOutcome FileReplacement::overwrite(std::span<const std::byte> bytes, off_t oldSize)
{
    const int file = existing.get();
    // A full disk or a size limit fails here, before anything is overwritten. Only what the file
    // does not have yet is reserved, past its end. A file system that cannot reserve room is
    // written all the same, as the plain open would be; should it fill up, the old bytes go back.
    const auto size = static_cast<off_t>(bytes.size());
    if (size > oldSize && ::fallocate(file, FALLOC_FL_KEEP_SIZE, oldSize, size - oldSize) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        return SystemError{errno};
    }
    // The name may have been given to another file since the save was prepared, or taken away:
    // the save then starts again with what it leads to now, once before the first byte and
    // once the last is written, so that the bytes end up under the name or not at all.
    if (!nameLeadsToExisting()) {
        return SystemError{EAGAIN};
    }
    if (Outcome<void> written = writeFully(file, bytes); !written.ok()) {
        return written;
    }
    if (::ftruncate(file, size) != 0) {
        return SystemError{errno};
    }
    if (!nameLeadsToExisting()) {
        return SystemError{EAGAIN};
    }
    return existing.close();
}

bool FileReplacement::nameLeadsToExisting() const
{
    const Outcome<OutputPath> found = findOutputPath(name);
    return found.ok() && found.value().file.isOpen() &&
           found.value().fileStatus.st_dev == path.fileStatus.st_dev &&
           found.value().fileStatus.st_ino == path.fileStatus.st_ino;
}

SaveOutcome FileReplacement::writeNewFileInPlace(std::span<const std::byte> bytes) const
{
    // A folder that takes a name but lets no name go again: the file is filled unnamed and then
    // given its name, so that a failure leaves no name behind.
    const int folder = path.folder.get();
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

}  // namespace corvale
