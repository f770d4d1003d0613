#include "save/kept_content.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace corvale {

namespace {

// Bytes moved in one step where the kernel cannot copy from file to file itself.
constexpr std::size_t stepSize = std::size_t{64} << 10;

// Writes all of `from` at `offset`.
Outcome<void> writeAllAt(int file, const std::byte* from, std::size_t size, off_t offset) noexcept
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put =
            ::pwrite(file, from + done, size - done, offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return SystemError{put < 0 ? errno : EIO};
        }
        done += static_cast<std::size_t>(put);
    }
    return {};
}

// Copies `length` bytes from the start of `from` to the start of `to`, by the kernel where it
// can, else through a buffer on the stack (no allocation: a signal handler may be the caller).
// The number of bytes copied, fewer where the source ended first.
Outcome<off_t> copyBytes(int from, int to, off_t length) noexcept
{
    off_t copied = 0;
    bool byKernel = true;
    std::array<std::byte, stepSize> step;
    while (copied < length) {
        const auto wanted = static_cast<std::size_t>(std::min<off_t>(length - copied, 1 << 30));
        if (byKernel) {
            loff_t in = copied;
            loff_t out = copied;
            const ssize_t moved = ::copy_file_range(from, &in, to, &out, wanted, 0);
            if (moved > 0) {
                copied += moved;
                continue;
            }
            if (moved == 0) {
                return copied;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS) {
                return SystemError{errno};
            }
            byKernel = false;
        }
        const ssize_t got = ::pread(from, step.data(), std::min(wanted, step.size()), copied);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return SystemError{errno};
        }
        if (got == 0) {
            return copied;
        }
        if (Outcome<void> written =
                writeAllAt(to, step.data(), static_cast<std::size_t>(got), copied);
            !written.ok()) {
            return written.problem();
        }
        copied += got;
    }
    return copied;
}

// An unnamed file for this process alone in `folder`; not open where none can be made there.
FileDescriptor unnamedFileIn(int folder, const char* name)
{
    return FileDescriptor(::openat(folder, name, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
}

// Whether the file system of `file` can share extents between files (FICLONE): those that can
// are told by their magic number, as nothing cheaper than trying tells it.
bool sharesExtents(int file) noexcept
{
    struct statfs fileSystem {};
    if (::fstatfs(file, &fileSystem) != 0) {
        return true;
    }
    switch (fileSystem.f_type) {
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case OCFS2_SUPER_MAGIC:
    case NFS_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

}  // namespace

Outcome<void> KeptContent::keep(int reader, int folder, off_t length, std::size_t inFileFrom)
{
    keptLength = length;
    if (length == 0) {
        return {};
    }
    // A clone shares the old extents: no room is taken, and putting them back needs none either,
    // which is what a copy-on-write file system short of room needs. Only where the file system
    // can share them: elsewhere making the file to clone into costs more than a small copy.
    if (FileDescriptor clone =
            sharesExtents(reader) ? unnamedFileIn(folder, ".") : FileDescriptor(-1);
        clone.isOpen()) {
        if (::ioctl(clone.get(), FICLONE, reader) == 0) {
            copy = std::move(clone);
            return {};
        }
    }
    if (static_cast<std::size_t>(length) >= inFileFrom) {
        const char* temporaryFolder = std::getenv("TMPDIR");
        FileDescriptor elsewhere = unnamedFileIn(
            AT_FDCWD,
            temporaryFolder != nullptr && *temporaryFolder != '\0' ? temporaryFolder : "/tmp");
        if (elsewhere.isOpen()) {
            if (const Outcome<off_t> copied = copyBytes(reader, elsewhere.get(), length);
                copied.ok()) {
                keptLength = copied.value();
                copy = std::move(elsewhere);
                return {};
            }
        }
    }
    Outcome<ByteBuffer> buffer = ByteBuffer::allocate(static_cast<std::size_t>(length));
    if (!buffer.ok()) {
        return buffer.problem();
    }
    ByteBuffer& bytes = buffer.value();
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t more =
            ::pread(reader, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (more < 0 && errno == EINTR) {
            continue;
        }
        if (more < 0) {
            return SystemError{errno};
        }
        if (more == 0) {
            break;
        }
        got += static_cast<std::size_t>(more);
    }
    // A file that shrank meanwhile is kept as it was when read.
    keptLength = static_cast<off_t>(got);
    memory = std::move(bytes);
    return {};
}

Outcome<void> KeptContent::putBack(int target) const noexcept
{
    // Cut first: a clone of a last partial block must end where the file ends.
    if (::ftruncate(target, keptLength) != 0) {
        return SystemError{errno};
    }
    if (copy.isOpen()) {
        if (::ioctl(target, FICLONE, copy.get()) != 0) {
            if (const Outcome<off_t> copied = copyBytes(copy.get(), target, keptLength);
                !copied.ok()) {
                return copied.problem();
            }
        }
    } else if (Outcome<void> written =
                   writeAllAt(target, memory.data(), static_cast<std::size_t>(keptLength), 0);
               !written.ok()) {
        return written;
    }
    return fromCall(::ftruncate(target, keptLength));
}

}  // namespace corvale
