#include "save/temporary_file.h"

#include "save/temporary_folder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace corvale {

namespace {

// The names and values of the `user.*` attributes of a file, in name order, as `list` and `get`
// (flistxattr and fgetxattr, or their forms by name) read them; none where its file system has no
// attributes. Fails where they cannot be read.
template <typename List, typename Get>
Outcome<std::vector<std::pair<std::string, std::string>>> userAttributes(List list, Get get)
{
    std::vector<std::pair<std::string, std::string>> found;
    // Read into a buffer of the size asked first, again where they grew meanwhile (ERANGE).
    const auto readAll = [](auto read, std::string& into) -> Outcome<void> {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const ssize_t size = read(nullptr, 0);
            if (size < 0) {
                return SystemError{errno};
            }
            into.resize(static_cast<std::size_t>(size));
            if (size == 0) {
                return {};
            }
            const ssize_t got = read(into.data(), into.size());
            if (got >= 0) {
                into.resize(static_cast<std::size_t>(got));
                return {};
            }
            if (errno != ERANGE) {
                return SystemError{errno};
            }
        }
        return SystemError{ERANGE};
    };
    std::string names;
    if (const Outcome<void> listed = readAll(list, names); !listed.ok()) {
        if (listed.error() == ENOTSUP) {
            return found;
        }
        return listed.problem();
    }
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        if (!name.starts_with("user.")) {
            continue;
        }
        std::string value;
        const Outcome<void> got = readAll(
            [&get, &name](char* into, std::size_t size) { return get(name.c_str(), into, size); },
            value);
        if (!got.ok()) {
            return got.problem();
        }
        found.emplace_back(name, std::move(value));
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

bool sameUserAttributes(int oldFile, int folder, const std::string& newName, bool newHasNone)
{
    const auto old = userAttributes(
        [oldFile](char* into, std::size_t size) { return ::flistxattr(oldFile, into, size); },
        [oldFile](const char* name, char* into, std::size_t size) {
            return ::fgetxattr(oldFile, name, into, size);
        });
    if (!old.ok()) {
        return false;
    }
    if (newHasNone && old.value().empty()) {
        return true;
    }
    // The new file by its name in the folder, never following a link there.
    const std::string newPath = std::string(procPathOf(folder).data()) + "/" + newName;
    auto made = userAttributes(
        [&newPath](char* into, std::size_t size) {
            return ::llistxattr(newPath.c_str(), into, size);
        },
        [&newPath](const char* name, char* into, std::size_t size) {
            return ::lgetxattr(newPath.c_str(), name, into, size);
        });
    if (!made.ok() && made.error() == ENOENT) {
        // No /proc to name it by: opened from the folder instead.
        const FileDescriptor opened(
            ::openat(folder, newName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        const int file = opened.get();
        made = userAttributes(
            [file](char* into, std::size_t size) { return ::flistxattr(file, into, size); },
            [file](const char* name, char* into, std::size_t size) {
                return ::fgetxattr(file, name, into, size);
            });
    }
    return made.ok() && old.value() == made.value();
}

std::string randomName(std::string_view base)
{
    RandomNames::Bytes random{};
    // No randomness to be had: the name is less random, O_EXCL still keeps it unique.
    static_cast<void>(drawRandom(random.data(), random.size()));
    return randomName(base, random);
}

std::string randomName(std::string_view base, const RandomNames::Bytes& random)
{
    constexpr std::size_t longestStart = 64;
    constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = std::string(base.substr(0, longestStart)) + ".partial-";
    for (const unsigned char byte : random) {
        name += letters[byte % letters.size()];
    }
    return name;
}

TemporaryFile::TemporaryFile(int inFolder, std::string madeName) noexcept
    : folder(inFolder), name(std::move(madeName)), file(-1), removal(std::in_place, folder, name)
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

Outcome<std::optional<LeftBehind>> TemporaryFile::replace(const std::string& target,
                                                          const struct stat& expected,
                                                          const struct timespec& keptAt,
                                                          int oldFile, bool newHasNone)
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
        const std::string aside = randomName(target);
        Outcome<void> moved = SystemError{EBUSY};
        {
            const CleanupStep step(*removal);
            moved = replaceMovingAside(target, expected, aside);
        }
        if (!moved.ok()) {
            return moved.problem();
        }
        named();
        return std::optional<LeftBehind>();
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
    const bool asPrepared =
        ::fstatat(folder, name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
        replaced.st_dev == expected.st_dev && replaced.st_ino == expected.st_ino &&
        replaced.st_nlink <= expected.st_nlink &&
        ::fstatat(folder, target.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 &&
        taken.st_uid == replaced.st_uid && taken.st_gid == replaced.st_gid &&
        (taken.st_mode & keptBits) == (replaced.st_mode & keptBits) &&
        (oldFile < 0 || sameUserAttributes(oldFile, folder, target, newHasNone));
    const Outcome<void> removed =
        asPrepared ? fromCall(::unlinkat(folder, name.c_str(), 0)) : SystemError{EAGAIN};
    if (removed.ok()) {
        named();
        return std::optional<LeftBehind>();
    }
    if (::renameat2(folder, name.c_str(), folder, target.c_str(), RENAME_EXCHANGE) != 0) {
        // The new file keeps the name, whole; what had it is left under the temporary one,
        // and is not this save's to remove unseen.
        const LeftBehind left{name, asPrepared ? removed.error() : errno};
        named();
        return std::optional<LeftBehind>(left);
    }
    return removed.problem();
}

Outcome<void> TemporaryFile::replaceMovingAside(const std::string& target,
                                                const struct stat& expected,
                                                const std::string& aside)
{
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
