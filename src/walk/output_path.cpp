#include "corvale/walk/output_path.h"

#include <array>
#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace corvale {

namespace {

// The kernel follows at most this many links in one walk.
constexpr int mostLinks = 40;

// The link protection: in a sticky folder that anyone may write, a link is followed only when it
// belongs to the one who follows it or to the folder's owner.
bool mayFollow(const struct stat& folder, const struct stat& link) noexcept
{
    constexpr mode_t stickyAndWorldWritable = S_ISVTX | S_IWOTH;
    return (folder.st_mode & stickyAndWorldWritable) != stickyAndWorldWritable ||
           link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// The names of a path, one after another; "." and empty ones left out, as they lead nowhere.
// A path that ends in a slash or in "." names a folder, and ends in "." here.
void pushNames(const std::string& path, std::deque<std::string>& names)
{
    std::deque<std::string> added;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (std::string part = path.substr(start, end - start); !part.empty() && part != ".") {
            added.push_back(std::move(part));
        }
        start = end + 1;
    }
    if (!path.empty() && (path.ends_with('/') || path.ends_with("/.") || path == ".")) {
        added.emplace_back(".");
    }
    names.insert(names.begin(), added.begin(), added.end());
}

// Whether `link` is a link of procfs, which the kernel follows to the object it stands for (a
// process's folder or open file) whatever its text says.
bool isProcLink(int link) noexcept
{
    struct statfs fileSystem {};
    return ::fstatfs(link, &fileSystem) == 0 && fileSystem.f_type == PROC_SUPER_MAGIC;
}

// Opens the folder `name` in `at` as the one the walk is in.
Outcome<void> openFolder(int at, const char* name, OutputPath& found)
{
    FileDescriptor folder(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen() || ::fstat(folder.get(), &found.folderStatus) != 0) {
        return SystemError{errno};
    }
    found.folder = std::move(folder);
    return {};
}

}  // namespace

Outcome<OutputPath> findOutputPath(const std::string& name)
{
    if (name.empty() || name.find('\0') != std::string::npos) {
        return SystemError{ENOENT};
    }
    OutputPath found;
    if (Outcome<void> opened = openFolder(AT_FDCWD, name.starts_with('/') ? "/" : ".", found);
        !opened.ok()) {
        return opened.problem();
    }
    std::deque<std::string> names;
    pushNames(name, names);
    int linksFollowed = 0;
    while (!names.empty()) {
        std::string next = std::move(names.front());
        names.pop_front();
        const bool last = names.empty();
        if (next == "." || next == "..") {
            if (last) {
                return SystemError{EISDIR};
            }
            if (Outcome<void> opened = openFolder(found.folder.get(), next.c_str(), found);
                !opened.ok()) {
                return opened.problem();
            }
            continue;
        }
        FileDescriptor step(
            ::openat(found.folder.get(), next.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (!step.isOpen()) {
            if (errno == ENOENT && last) {
                found.leaf = std::move(next);
                return found;
            }
            return SystemError{errno};
        }
        if (::fstat(step.get(), &status) != 0) {
            return SystemError{errno};
        }
        if (S_ISLNK(status.st_mode)) {
            // As the kernel, only the link the walk ends in is judged.
            if (last && !mayFollow(found.folderStatus, status)) {
                return SystemError{EACCES};
            }
            if (++linksFollowed > mostLinks) {
                return SystemError{ELOOP};
            }
            if (isProcLink(step.get())) {
                // Followed by the kernel itself, to what the link stands for.
                FileDescriptor object(
                    ::openat(found.folder.get(), next.c_str(), O_PATH | O_CLOEXEC));
                if (!object.isOpen() || ::fstat(object.get(), &status) != 0) {
                    return SystemError{errno};
                }
                if (S_ISDIR(status.st_mode)) {
                    if (last) {
                        return SystemError{EISDIR};
                    }
                    found.folder = std::move(object);
                    found.folderStatus = status;
                    continue;
                }
                if (!last) {
                    return SystemError{ENOTDIR};
                }
                found.leaf = std::move(next);
                found.file = std::move(object);
                found.fileStatus = status;
                found.reachedByObject = true;
                return found;
            }
            std::array<char, PATH_MAX> target{};
            const ssize_t length = ::readlinkat(step.get(), "", target.data(), target.size());
            if (length < 0) {
                return SystemError{errno};
            }
            if (length == 0) {
                return SystemError{ENOENT};
            }
            const std::string leadsTo(target.data(), static_cast<std::size_t>(length));
            if (leadsTo.starts_with('/')) {
                if (Outcome<void> opened = openFolder(AT_FDCWD, "/", found); !opened.ok()) {
                    return opened.problem();
                }
            }
            pushNames(leadsTo, names);
            continue;
        }
        if (last) {
            found.leaf = std::move(next);
            found.file = std::move(step);
            found.fileStatus = status;
            return found;
        }
        if (!S_ISDIR(status.st_mode)) {
            return SystemError{ENOTDIR};
        }
        found.folder = std::move(step);
        found.folderStatus = status;
    }
    return SystemError{EISDIR};
}

bool mayOpenWithCreate(const struct stat& folder, const struct stat& file) noexcept
{
    if ((folder.st_mode & S_ISVTX) == 0 || file.st_uid == folder.st_uid ||
        file.st_uid == ::geteuid()) {
        return true;
    }
    return (folder.st_mode & (S_IWOTH | S_IWGRP)) == 0;
}

Outcome<FileDescriptor> openFoundFile(const OutputPath& path, int flags, int through)
{
    flags |= O_NOCTTY | O_CLOEXEC;
    if (FileDescriptor opened(
            ::open(procPathOf(through >= 0 ? through : path.file.get()).data(), flags));
        opened.isOpen()) {
        return opened;
    }
    if (errno != ENOENT) {
        return SystemError{errno};
    }
    FileDescriptor opened(
        ::openat(path.folderDescriptor(), path.leaf.c_str(), flags | O_NOFOLLOW | O_NONBLOCK));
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

bool stillLeadsTo(const std::string& target, const OutputPath& path)
{
    const Outcome<OutputPath> found = findOutputPath(target);
    return found.ok() && found.value().file.isOpen() &&
           found.value().fileStatus.st_dev == path.fileStatus.st_dev &&
           found.value().fileStatus.st_ino == path.fileStatus.st_ino;
}

}  // namespace corvale
