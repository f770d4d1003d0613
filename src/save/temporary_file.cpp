#include "save/temporary_file.h"

#include "save/temporary_folder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace corvale {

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

TemporaryFile::TemporaryFile(int inFolder, std::string madeName, FileDescriptor madeFile) noexcept
    : folder(inFolder), name(std::move(madeName)), file(std::move(madeFile)),
      removal(std::in_place, folder, name)
{
}

TemporaryFile::~TemporaryFile()
{
    static_cast<void>(remove());
}

Outcome<void> TemporaryFile::takeFreeName(const std::string& target)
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

Outcome<void> TemporaryFile::replace(const std::string& target, const struct stat& expected,
                                     const struct timespec& keptAt, std::optional<LeftBehind>& left)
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
    // So would a mode or an owner given to the old file between the check above and the
    // exchange: the new one must still have what the old one has.
    struct stat replaced {};
    struct stat taken {};
    constexpr mode_t keptBits = S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX;
    const bool asPrepared = ::fstatat(folder, name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
                            replaced.st_dev == expected.st_dev &&
                            replaced.st_ino == expected.st_ino &&
                            replaced.st_nlink <= expected.st_nlink &&
                            ::fstatat(folder, target.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 &&
                            taken.st_uid == replaced.st_uid && taken.st_gid == replaced.st_gid &&
                            (taken.st_mode & keptBits) == (replaced.st_mode & keptBits);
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

Outcome<void> TemporaryFile::replaceMovingAside(const std::string& target,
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

Outcome<void> TemporaryFile::remove() noexcept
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

SaveProblem TemporaryFile::failedWith(const Outcome<void>& failure)
{
    SaveProblem problem = failure.problem();
    if (const Outcome<void> removed = remove(); !removed.ok()) {
        problem.leftBehind = name;
        problem.removalError = removed.error();
    }
    return problem;
}

void TemporaryFile::named() noexcept
{
    live = false;
    removal.reset();
}

FileDescriptor unnamedTemporaryFile() noexcept
{
    return FileDescriptor(::open(temporaryFolder(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
}

}  // namespace corvale
