#include "save/file_replacement.h"

#include "save/kept_content.h"
#include "save/kept_metadata.h"
#include "save/removal_on_signal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvale {

namespace {

// Where a new file was made with the name and found it taken, the save starts over as a
// replacement of what took it; this often, at most.
constexpr int mostStarts = 3;

// A name of its own for a temporary file beside the target `base` (its last component): the
// start of that, so that a user sees what it is, with a random end, so that nobody can take it in
// advance; short whatever the target's length.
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
    // target's last component) and a descriptor to open it in; `makeUnder` returns 0 or the
    // errno value of its failure, EEXIST when the name was taken, when another name is tried.
    template <typename Make>
    [[nodiscard]] static int make(int folder, std::string_view base,
                                  std::optional<TemporaryFile>& made, Make makeUnder)
    {
        constexpr int attempts = 100;
        int error = EEXIST;
        for (int attempt = 0; attempt < attempts && error == EEXIST; ++attempt) {
            std::string candidate = randomName(base);
            const EndingSignalsHeld held;
            FileDescriptor file(-1);
            error = makeUnder(candidate, file);
            if (error == 0) {
                made.emplace(folder, std::move(candidate), std::move(file));
                if (!made->removalRecorded()) {
                    // Nothing would remove it on a signal: this save does not go on.
                    static_cast<void>(made->remove());
                    made.reset();
                    return EBUSY;
                }
            }
        }
        return error;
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

    // Closes the file; 0 or the errno value of the failure.
    [[nodiscard]] int close() noexcept { return file.close(); }

    // Gives the file the name `target` in its folder, where that name is free; EEXIST where it
    // was taken meanwhile.
    [[nodiscard]] int takeFreeName(const std::string& target)
    {
        const EndingSignalsHeld held;
        int renamed = ::renameat2(folder, name.c_str(), folder, target.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && errno == EINVAL) {
            // The file system cannot tell a taken name, as FAT through FUSE.
            renamed = ::renameat(folder, name.c_str(), folder, target.c_str());
        }
        if (renamed != 0) {
            return errno;
        }
        named();
        return 0;
    }

    // Gives the file the name `target` in its folder in place of the file `expected`, which had
    // it when the save was prepared. The two names are exchanged, and what came out is checked:
    // where another file took the name meanwhile, or a named pipe, a device or a link, it gets
    // its name back and EAGAIN says to start again. Where the file system cannot exchange names
    // (FUSE), a plain rename.
    [[nodiscard]] int replace(const std::string& target, const struct stat& expected)
    {
        const EndingSignalsHeld held;
        if (::renameat2(folder, name.c_str(), folder, target.c_str(), RENAME_EXCHANGE) != 0) {
            if (errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS) {
                return errno;
            }
            if (::renameat(folder, name.c_str(), folder, target.c_str()) != 0) {
                return errno;
            }
            named();
            return 0;
        }
        // From here to the end the temporary name has the old file, and a signal removes that:
        // the new one has the name by then.
        struct stat replaced {};
        const bool asPrepared =
            ::fstatat(folder, name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
            replaced.st_dev == expected.st_dev && replaced.st_ino == expected.st_ino;
        const int removed = asPrepared && ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
        if (asPrepared && removed == 0) {
            named();
            return 0;
        }
        if (::renameat2(folder, name.c_str(), folder, target.c_str(), RENAME_EXCHANGE) != 0) {
            // What took the name now has the temporary one, and is not this save's to remove.
            const int error = errno;
            named();
            return error;
        }
        return asPrepared ? removed : EAGAIN;
    }

    // Removes the file now, if it is still there; 0 or the errno value of the failure.
    [[nodiscard]] int remove() noexcept
    {
        if (!live) {
            return 0;
        }
        const EndingSignalsHeld held;
        live = false;
        static_cast<void>(file.close());
        const int removed = ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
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

// The outcome of a failure `error` after which `temporary` is removed.
SaveOutcome failedWith(int error, TemporaryFile& temporary)
{
    SaveOutcome outcome = SaveOutcome::failed(error);
    if (const int removalError = temporary.remove(); removalError != 0) {
        outcome.leftBehind = temporary.temporaryName();
        outcome.removalError = removalError;
    }
    return outcome;
}

// Whether a folder takes new names and lets them go again.
enum class Names { takenAndLetGo, kept, unknown };

// Not where it is append-only or immutable, nor where this process may not write it. Where the
// attributes cannot be read, the answer is unknown; where the access check fails for another
// reason than a refusal, the rename path is tried, which goes in place should it be refused.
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

// "/proc/self/fd/N" for the descriptor `file`.
std::array<char, 32> procPathOf(int file)
{
    std::array<char, 32> path{};
    static_cast<void>(std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", file));
    return path;
}

// Opens the file the walk found through its O_PATH descriptor, so that it is the same file
// whatever the name has come to lead to meanwhile. Without /proc, by its name, checked to be the
// same file: EAGAIN where it is not. 0, or the errno value of the failure.
int reopenFound(const OutputPath& path, int flags, FileDescriptor& opened)
{
    flags |= O_NOCTTY | O_CLOEXEC;
    opened = FileDescriptor(::open(procPathOf(path.file.get()).data(), flags));
    if (opened.isOpen()) {
        return 0;
    }
    if (errno != ENOENT) {
        return errno;
    }
    opened = FileDescriptor(::openat(path.folder.get(), path.leaf.c_str(), flags | O_NOFOLLOW));
    struct stat status {};
    if (!opened.isOpen() || ::fstat(opened.get(), &status) != 0) {
        return errno;
    }
    return status.st_dev == path.fileStatus.st_dev && status.st_ino == path.fileStatus.st_ino
               ? 0
               : EAGAIN;
}

}  // namespace

SaveOutcome FileReplacement::prepare()
{
    SaveOutcome outcome;
    for (int start = 0; start < mostStarts; ++start) {
        // A name given to another file between the walk and the open is walked again.
        if (outcome = prepareOnce(); outcome.error != EAGAIN) {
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
    if (const int error = findOutputPath(name, path); error != 0) {
        return SaveOutcome::failed(error);
    }
    const int folder = path.folder.get();
    const Names names = namesIn(folder);
    if (!path.file.isOpen()) {
        way = names == Names::takenAndLetGo ? Way::create : Way::inPlace;
        prepared = true;
        return {};
    }
    const struct stat& status = path.fileStatus;
    if (S_ISDIR(status.st_mode)) {
        return SaveOutcome::failed(EISDIR);
    }
    if (!S_ISREG(status.st_mode)) {
        return SaveOutcome::notRegularFile();
    }
    if (!mayOpenWithCreate(path.folderStatus, status)) {
        return SaveOutcome::failed(EACCES);
    }
    // Opened for writing, as the plain open would, so that the kernel judges every permission,
    // immutable files and read-only file systems included.
    if (const int error = reopenFound(path, O_WRONLY | O_NONBLOCK, existing); error != 0) {
        return SaveOutcome::failed(error);
    }
    way = path.reachedByObject || status.st_nlink > 1 || isMountPoint(path.file.get()) ||
                  names != Names::takenAndLetGo || !mayReplace(path.folderStatus, status)
              ? Way::inPlace
              : Way::replace;
    prepared = true;
    return {};
}

std::optional<ByteBuffer> FileReplacement::allocate(std::size_t size)
{
    if (size >= fileBackedFrom && prepared && way != Way::inPlace) {
        // Made as the plain open would make a new file; a replacing one for its owner alone until
        // it has what the old one had.
        FileDescriptor file(::openat(path.folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC,
                                     way == Way::create ? 0666 : 0600));
        if (file.isOpen() &&
            (way == Way::create || keepMetadata(file.get(), existing.get()) == 0)) {
            if (std::optional<ByteBuffer> buffer = ByteBuffer::mapFile(std::move(file), size)) {
                unnamedFile = FileDescriptor(::fcntl(buffer->file(), F_DUPFD_CLOEXEC, 0));
                return buffer;
            }
        }
    }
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
            way = Way::inPlace;
            outcome = writeInPlace(bytes);
        }
        const bool taken = way == Way::replace ? outcome.error == EAGAIN : outcome.error == EEXIST;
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
        return SaveOutcome::failed(errno);
    }
    const std::array<char, 32> procPath = procPathOf(file);
    const int folder = path.folder.get();
    // Should the unnamed file not take a name (without /proc, say), the bytes are written out.
    if (way == Way::create) {
        if (::linkat(AT_FDCWD, procPath.data(), folder, path.leaf.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            return {};
        }
        return errno == EEXIST ? SaveOutcome::failed(EEXIST) : writeTemporaryFile(bytes);
    }
    // What the old file has now, changed while the input was read or not, is what it keeps.
    if (const int error = keepMetadata(file, existing.get()); error != 0) {
        inPlaceInstead = error == EPERM;
        return SaveOutcome::failed(error);
    }
    std::optional<TemporaryFile> temporary;
    const int made = TemporaryFile::make(
        folder, baseName(), temporary, [&](const std::string& candidate, FileDescriptor&) {
            return ::linkat(AT_FDCWD, procPath.data(), folder, candidate.c_str(),
                            AT_SYMLINK_FOLLOW) == 0
                       ? 0
                       : errno;
        });
    if (made != 0) {
        return writeTemporaryFile(bytes);
    }
    if (const int error = temporary->replace(path.leaf, path.fileStatus); error != 0) {
        return failedWith(error, *temporary);
    }
    return {};
}

SaveOutcome FileReplacement::writeTemporaryFile(std::span<const std::byte> bytes)
{
    const int folder = path.folder.get();
    const bool replacing = way == Way::replace;
    std::optional<TemporaryFile> temporary;
    const int made = TemporaryFile::make(
        folder, baseName(), temporary, [&](const std::string& candidate, FileDescriptor& file) {
            // As the plain open would make a new file; a replacing one for its owner alone until
            // it has what the old one had.
            file = FileDescriptor(::openat(folder, candidate.c_str(),
                                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                           replacing ? 0600 : 0666));
            return file.isOpen() ? 0 : errno;
        });
    if (made != 0) {
        inPlaceInstead = refusedHere(made);
        return SaveOutcome::failed(made);
    }
    const int file = temporary->descriptor();
    if (replacing) {
        if (const int error = keepMetadata(file, existing.get()); error != 0) {
            inPlaceInstead = error == EPERM;
            return failedWith(error, *temporary);
        }
    }
    if (const int error = writeFully(file, bytes.data(), bytes.size()); error != 0) {
        return failedWith(error, *temporary);
    }
    if (replacing) {
        // Again, as the old file is now: a change made to it meanwhile is kept.
        if (const int error = keepMetadata(file, existing.get()); error != 0) {
            return failedWith(error, *temporary);
        }
    }
    if (const int error = temporary->close(); error != 0) {
        return failedWith(error, *temporary);
    }
    if (const int error = replacing ? temporary->replace(path.leaf, path.fileStatus)
                                    : temporary->takeFreeName(path.leaf);
        error != 0) {
        return failedWith(error, *temporary);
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
        return SaveOutcome::failed(errno);
    }
    // A full disk or a size limit fails here, before anything is made or overwritten. Only what
    // the file does not have yet is reserved, past its end, and what a reservation that failed
    // part way took is given back. A file system that cannot reserve room is written all the
    // same, as the plain open would be; should it fill up, the old bytes go back.
    const auto size = static_cast<off_t>(bytes.size());
    const off_t oldSize = status.st_size;
    if (size > oldSize && ::fallocate(file, FALLOC_FL_KEEP_SIZE, oldSize, size - oldSize) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        const int error = errno;
        static_cast<void>(::ftruncate(file, oldSize));
        return SaveOutcome::failed(error);
    }
    // The old bytes are kept before the first of them is overwritten, so that any failure from
    // here on, and an ending signal, can give them back.
    FileDescriptor reader(-1);
    KeptContent kept;
    int notKept = reopenFound(path, O_RDONLY | O_NONBLOCK, reader);
    if (notKept == 0) {
        notKept = kept.keep(reader.get(), path.folder.get(), oldSize);
    }
    if (notKept != 0) {
        static_cast<void>(::ftruncate(file, oldSize));
        SaveOutcome outcome = SaveOutcome::failed(notKept);
        outcome.oldBytesNotKept = true;
        return outcome;
    }
    static_cast<void>(reader.close());
    // A second descriptor outlives the close below, so that a close that fails can still be
    // undone, and a signal handler always has an open file to give the old bytes to.
    FileDescriptor restorable(::fcntl(file, F_DUPFD_CLOEXEC, 0));
    if (!restorable.isOpen()) {
        const int error = errno;
        static_cast<void>(::ftruncate(file, oldSize));
        return SaveOutcome::failed(error);
    }
    std::optional<CleanupOnSignal> restoration;
    {
        const EndingSignalsHeld held;
        restoration.emplace(restorable.get(), kept);
    }
    int error = restoration->isArmed() ? 0 : EBUSY;
    if (error == 0) {
        error = writeFully(file, bytes.data(), bytes.size());
    }
    if (error == 0 && ::ftruncate(file, size) != 0) {
        error = errno;
    }
    if (error == 0) {
        error = existing.close();
    }
    SaveOutcome outcome = SaveOutcome::failed(error);
    if (error != 0) {
        outcome.restoreError = kept.putBack(restorable.get());
    }
    {
        const EndingSignalsHeld held;
        restoration.reset();
    }
    return outcome;
}

SaveOutcome FileReplacement::writeNewFileInPlace(std::span<const std::byte> bytes) const
{
    // A folder that takes a name but lets no name go again: the file is filled unnamed and then
    // given its name, so that a failure leaves no name behind.
    const int folder = path.folder.get();
    FileDescriptor file(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (file.isOpen()) {
        int error = writeFully(file.get(), bytes.data(), bytes.size());
        if (error == 0) {
            // A close reports what a write left undone (on a network file system, say): a copy
            // of the descriptor is closed first, while the file has no name yet.
            error = FileDescriptor(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0)).close();
        }
        if (error == 0 && ::linkat(AT_FDCWD, procPathOf(file.get()).data(), folder,
                                   path.leaf.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            error = errno;
        }
        return SaveOutcome::failed(error);
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
        return SaveOutcome::failed(errno);
    }
    // No unnamed files here: the file is made under its name, and emptied should it fail.
    file = FileDescriptor(::openat(folder, path.leaf.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file.isOpen()) {
        return SaveOutcome::failed(errno);
    }
    int error = writeFully(file.get(), bytes.data(), bytes.size());
    if (error == 0) {
        error = FileDescriptor(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0)).close();
    }
    SaveOutcome outcome = SaveOutcome::failed(error);
    if (error != 0 && ::unlinkat(folder, path.leaf.c_str(), 0) != 0) {
        outcome.leftEmpty = ::ftruncate(file.get(), 0) == 0;
    }
    return outcome;
}

}  // namespace corvale
