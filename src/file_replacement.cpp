#include "file_replacement.h"

#include "kept_metadata.h"
#include "removal_on_signal.h"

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

// A name of its own for a temporary file: short whatever the target's length, and random, so
// that nobody can take it in advance.
std::string randomName()
{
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
    std::string name = "LinText.txt.partial-";
    for (const unsigned char byte : random) {
        name += letters[byte % letters.size()];
    }
    return name;
}

// A file of its own in a folder, under a temporary name while it exists: removed when it goes
// away without taking the final name, and by an ending signal meanwhile.
class TemporaryFile {
public:
    // Makes a file in `folder` by calling `makeUnder` with a free name and a descriptor to open
    // it in; `makeUnder` returns 0 or the errno value of its failure, EEXIST when the name was
    // taken, when another name is tried.
    template <typename Make>
    [[nodiscard]] static int make(int folder, std::optional<TemporaryFile>& made, Make makeUnder)
    {
        constexpr int attempts = 100;
        int error = EEXIST;
        for (int attempt = 0; attempt < attempts && error == EEXIST; ++attempt) {
            std::string candidate = randomName();
            const EndingSignalsHeld held;
            FileDescriptor file(-1);
            error = makeUnder(candidate, file);
            if (error == 0) {
                made.emplace(folder, std::move(candidate), std::move(file));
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
    [[nodiscard]] const std::string& temporaryName() const noexcept { return name; }

    // Closes the file; 0 or the errno value of the failure.
    [[nodiscard]] int close() noexcept { return file.close(); }

    // Gives the file the name `target` in its folder; in place of an earlier file of that name
    // unless `replacing` is false, when a name that was taken meanwhile gives EEXIST.
    [[nodiscard]] int rename(const std::string& target, bool replacing)
    {
        const EndingSignalsHeld held;
        int renamed = ::renameat2(folder, name.c_str(), folder, target.c_str(),
                                  replacing ? 0 : RENAME_NOREPLACE);
        if (renamed != 0 && errno == EINVAL && !replacing) {
            // The file system cannot tell a taken name, as FAT through FUSE.
            renamed = ::renameat(folder, name.c_str(), folder, target.c_str());
        }
        if (renamed != 0) {
            return errno;
        }
        live = false;
        removal.reset();
        return 0;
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
    int folder;
    std::string name;
    FileDescriptor file;
    bool live = true;
    std::optional<RemovalOnSignal> removal;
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

// Whether the folder takes new names and lets them go again: not append-only nor immutable,
// and writable for this process.
bool takesNames(int folder) noexcept
{
    struct statx status {};
    constexpr auto lockedNames = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_MODE, &status) == 0 &&
        (status.stx_attributes & status.stx_attributes_mask & lockedNames) != 0) {
        return false;
    }
    return ::faccessat(folder, "", W_OK | X_OK, AT_EMPTY_PATH | AT_EACCESS) == 0;
}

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

}  // namespace

SaveOutcome FileReplacement::prepare()
{
    prepared = false;
    existing = FileDescriptor(-1);
    unnamedFile = -1;
    if (const int error = findOutputPath(name, path); error != 0) {
        return SaveOutcome::failed(error);
    }
    const int folder = path.folder.get();
    if (!path.file.isOpen()) {
        way = takesNames(folder) ? Way::create : Way::inPlace;
        prepared = true;
        return {};
    }
    const struct stat& status = path.fileStatus;
    if (S_ISDIR(status.st_mode)) {
        return SaveOutcome::failed(EISDIR);
    }
    if (!S_ISREG(status.st_mode)) {
        SaveOutcome outcome;
        outcome.notRegularFile = true;
        return outcome;
    }
    if (!mayOpenWithCreate(path.folderStatus, status)) {
        return SaveOutcome::failed(EACCES);
    }
    // Opened for writing, as the plain open would, so that the kernel judges every permission,
    // immutable files and read-only file systems included.
    existing = FileDescriptor(
        ::openat(folder, path.leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!existing.isOpen() || ::fstat(existing.get(), &opened) != 0) {
        return SaveOutcome::failed(errno);
    }
    if (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino) {
        // The name was given to another file in the meantime.
        return SaveOutcome::failed(EAGAIN);
    }
    way = status.st_nlink > 1 || isMountPoint(path.file.get()) || !takesNames(folder) ||
                  !mayReplace(path.folderStatus, status)
              ? Way::inPlace
              : Way::replace;
    prepared = true;
    return {};
}

std::optional<ByteBuffer> FileReplacement::allocate(std::size_t size)
{
    if (size >= unnamedFileFrom && prepared && way != Way::inPlace) {
        // Made as the plain open would make a new file; a replacing one for its owner alone until
        // it has what the old one had.
        FileDescriptor file(::openat(path.folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC,
                                     way == Way::create ? 0666 : 0600));
        if (file.isOpen() && (way == Way::create ||
                              keepMetadata(file.get(), existing.get(), path.fileStatus) == 0)) {
            if (std::optional<ByteBuffer> buffer = ByteBuffer::mapFile(std::move(file), size)) {
                unnamedFile = buffer->file();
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
        } else if (buffer.file() >= 0 && buffer.file() == unnamedFile) {
            outcome = nameUnnamedFile(buffer.file(), bytes);
        } else {
            outcome = writeTemporaryFile(bytes);
        }
        if (outcome.error != EEXIST || way == Way::replace) {
            return outcome;
        }
        // Another file took the name meanwhile: what it is decides anew.
        prepared = false;
    }
    return outcome;
}

SaveOutcome FileReplacement::nameUnnamedFile(int file, std::span<const std::byte> bytes)
{
    if (::ftruncate(file, static_cast<off_t>(bytes.size())) != 0) {
        return SaveOutcome::failed(errno);
    }
    std::array<char, 32> procPath{};
    static_cast<void>(std::snprintf(procPath.data(), procPath.size(), "/proc/self/fd/%d", file));
    const int folder = path.folder.get();
    // Should the unnamed file not take a name (without /proc, say), the bytes are written out.
    if (way == Way::create) {
        if (::linkat(AT_FDCWD, procPath.data(), folder, path.leaf.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            return {};
        }
        return errno == EEXIST ? SaveOutcome::failed(EEXIST) : writeTemporaryFile(bytes);
    }
    std::optional<TemporaryFile> temporary;
    const int made =
        TemporaryFile::make(folder, temporary, [&](const std::string& candidate, FileDescriptor&) {
            return ::linkat(AT_FDCWD, procPath.data(), folder, candidate.c_str(),
                            AT_SYMLINK_FOLLOW) == 0
                       ? 0
                       : errno;
        });
    if (made != 0) {
        return writeTemporaryFile(bytes);
    }
    if (const int error = temporary->rename(path.leaf, true); error != 0) {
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
        folder, temporary, [&](const std::string& candidate, FileDescriptor& file) {
            // As the plain open would make a new file; a replacing one for its owner alone until
            // it has what the old one had.
            file = FileDescriptor(::openat(folder, candidate.c_str(),
                                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                           replacing ? 0600 : 0666));
            return file.isOpen() ? 0 : errno;
        });
    if (made != 0) {
        return SaveOutcome::failed(made);
    }
    const int file = temporary->descriptor();
    if (replacing) {
        if (const int error = keepMetadata(file, existing.get(), path.fileStatus); error != 0) {
            return failedWith(error, *temporary);
        }
    }
    if (const int error = writeFully(file, bytes.data(), bytes.size()); error != 0) {
        return failedWith(error, *temporary);
    }
    if (const int error = temporary->close(); error != 0) {
        return failedWith(error, *temporary);
    }
    if (const int error = temporary->rename(path.leaf, replacing); error != 0) {
        return failedWith(error, *temporary);
    }
    return {};
}

SaveOutcome FileReplacement::writeInPlace(std::span<const std::byte> bytes)
{
    if (!existing.isOpen()) {
        // A folder that takes a name but lets no name go again: the file is made under its own.
        existing =
            FileDescriptor(::openat(path.folder.get(), path.leaf.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!existing.isOpen()) {
            return SaveOutcome::failed(errno);
        }
    }
    const int file = existing.get();
    const auto size = static_cast<off_t>(bytes.size());
    // A full disk or a size limit fails here, before an old byte is overwritten; a file system
    // that cannot reserve room is written all the same, as the plain open would be.
    if (size > 0 && ::fallocate(file, 0, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        return SaveOutcome::failed(errno);
    }
    if (const int error = writeFully(file, bytes.data(), bytes.size()); error != 0) {
        return SaveOutcome::failed(error);
    }
    if (::ftruncate(file, size) != 0) {
        return SaveOutcome::failed(errno);
    }
    if (const int error = existing.close(); error != 0) {
        return SaveOutcome::failed(error);
    }
    return {};
}

}  // namespace corvale
