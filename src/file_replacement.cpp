#include "file_replacement.h"

#include "file_descriptor.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace corvale {

namespace {

constexpr std::array endingSignals{SIGINT, SIGHUP, SIGTERM};

// What the signal handler must see: the name of the temporary file that exists at the moment, if
// any. Kept as plain characters, as the handler may neither allocate nor take locks.
struct PendingTemporary {
    std::array<char, PATH_MAX> path{};
    volatile std::sig_atomic_t exists = 0;
};

PendingTemporary pending;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

extern "C" void removeTemporaryAndEnd(int received)
{
    if (pending.exists != 0) {
        ::unlink(pending.path.data());
    }
    // The signal is held back until the handler returns; then it ends the program as it would
    // have without the handler.
    static_cast<void>(::signal(received, SIG_DFL));
    static_cast<void>(::raise(received));
}

// Holds the ending signals back while it lives, so that a temporary file and the record of it
// come and go together.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() noexcept
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : endingSignals) {
            sigaddset(&held, signal);
        }
        ::sigprocmask(SIG_BLOCK, &held, &previous);
    }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
    ~EndingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }

private:
    sigset_t previous{};
};

// A file beside the one to replace, under a name of its own while it exists: removed again when
// it goes away without taking the final name, and by the ending signals meanwhile.
class TemporaryFile {
public:
    // Makes the file by calling `create` with free names beside `target`; `create` returns 0 or
    // the errno value of its failure, EEXIST when the name was taken.
    template <typename Create>
    [[nodiscard]] static int make(const std::string& target, std::optional<TemporaryFile>& made,
                                  Create create)
    {
        constexpr int attempts = 100;
        int error = EEXIST;
        for (int attempt = 0; attempt < attempts && error == EEXIST; ++attempt) {
            std::string name =
                target + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
            if (name.size() >= pending.path.size()) {
                return ENAMETOOLONG;
            }
            const EndingSignalsHeld held;
            error = create(name);
            if (error == 0) {
                made.emplace(std::move(name));
            }
        }
        return error;
    }

    explicit TemporaryFile(std::string created) : name(std::move(created))
    {
        std::memcpy(pending.path.data(), name.c_str(), name.size() + 1);
        pending.exists = 1;
        for (std::size_t i = 0; i < endingSignals.size(); ++i) {
            struct sigaction handler {};
            handler.sa_handler = removeTemporaryAndEnd;
            sigemptyset(&handler.sa_mask);
            ::sigaction(endingSignals[i], nullptr, &previousActions[i]);
            // A signal that was ignored, as under nohup, stays ignored.
            if (previousActions[i].sa_handler != SIG_IGN) {
                ::sigaction(endingSignals[i], &handler, nullptr);
            }
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        const EndingSignalsHeld held;
        if (live) {
            ::unlink(name.c_str());
            forget();
        }
    }

    // Gives the file the name `target` in place of any earlier file of that name.
    [[nodiscard]] int rename(const std::string& target)
    {
        const EndingSignalsHeld held;
        if (::rename(name.c_str(), target.c_str()) != 0) {
            return errno;
        }
        forget();
        return 0;
    }

private:
    void forget() noexcept
    {
        live = false;
        pending.exists = 0;
        for (std::size_t i = 0; i < endingSignals.size(); ++i) {
            ::sigaction(endingSignals[i], &previousActions[i], nullptr);
        }
    }

    std::string name;
    bool live = true;
    std::array<struct sigaction, endingSignals.size()> previousActions{};
};

// The file that `name` leads to through symbolic links; it need not exist yet.
int followLinks(std::string& path)
{
    constexpr int mostLinks = 40;
    for (int link = 0; link < mostLinks; ++link) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            // A name that does not lead on is where the file goes; any other problem with it is
            // reported when the file is made.
            return 0;
        }
        std::array<char, PATH_MAX> target{};
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) {
            return errno;
        }
        const std::string next(target.data(), static_cast<std::size_t>(length));
        const std::size_t slash = path.rfind('/');
        path = next.starts_with('/') || slash == std::string::npos
                   ? next
                   : path.substr(0, slash + 1) + next;
    }
    return ELOOP;
}

// Gives `file` what the existing file `old` had: its owner and group where that is allowed, and
// its permission bits, less those that would let others in when the owner or group changed.
int keepWhatTheOldFileHad(int file, const std::optional<struct stat>& old)
{
    if (!old) {
        return 0;
    }
    struct stat now {};
    if (::fstat(file, &now) != 0) {
        return errno;
    }
    mode_t mode = old->st_mode & 07777;
    if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
        ::fchown(file, old->st_uid, old->st_gid) != 0) {
        mode &= ~mode_t{S_ISUID};
        if (::fchown(file, static_cast<uid_t>(-1), old->st_gid) != 0) {
            mode &= ~mode_t{S_ISGID | S_IRWXG};
        }
    }
    if (::fchmod(file, mode) != 0) {
        // Some file systems (FAT, for one) have no permission bits of their own to set.
        const int error = errno;
        return ::fstat(file, &now) == 0 && (now.st_mode & 07777) == mode ? 0 : error;
    }
    return 0;
}

// Names the unnamed file beside the target, then gives it the target's name.
int nameUnnamedFile(int file, std::size_t size, const std::string& target,
                    const std::optional<struct stat>& old)
{
    if (::ftruncate(file, static_cast<off_t>(size)) != 0) {
        return errno;
    }
    if (const int error = keepWhatTheOldFileHad(file, old); error != 0) {
        return error;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(file);
    std::optional<TemporaryFile> temporary;
    const int error = TemporaryFile::make(target, temporary, [&path](const std::string& candidate) {
        return ::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0
                   ? 0
                   : errno;
    });
    return error != 0 ? error : temporary->rename(target);
}

// Writes the bytes into a new file beside the target, then gives it the target's name.
int writeNewFile(std::span<const std::byte> bytes, const std::string& target,
                 const std::optional<struct stat>& old)
{
    std::optional<FileDescriptor> file;
    std::optional<TemporaryFile> temporary;
    if (const int error = TemporaryFile::make(
            target, temporary,
            [&file](const std::string& candidate) {
                file.emplace(
                    ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
                return file->isOpen() ? 0 : errno;
            });
        error != 0) {
        return error;
    }
    if (const int error = writeFully(file->get(), bytes.data(), bytes.size()); error != 0) {
        return error;
    }
    if (const int error = keepWhatTheOldFileHad(file->get(), old); error != 0) {
        return error;
    }
    if (!file->close()) {
        return errno;
    }
    return temporary->rename(target);
}

}  // namespace

int replaceFile(const std::string& name, NewContent content)
{
    std::string target = name;
    if (const int error = followLinks(target); error != 0) {
        return error;
    }
    std::optional<struct stat> old;
    if (struct stat status{}; ::stat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        old = status;
    }
    // Should the unnamed file not take the name (say, when the target lies on another file
    // system), writing the bytes out gives the reason, if there is one.
    if (content.unnamedFile >= 0 &&
        nameUnnamedFile(content.unnamedFile, content.bytes.size(), target, old) == 0) {
        return 0;
    }
    return writeNewFile(content.bytes, target, old);
}

}  // namespace corvale
