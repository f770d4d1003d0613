#include "save/kept_content.h"

#include "save/temporary_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <new>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

// Copies the `length` bytes at `offset` of `from` to the same offset of `to`, by the kernel where
// it can, else through a buffer on the stack (no allocation: a signal handler may be the caller).
// The number of bytes copied, fewer where the source ended first.
Outcome<off_t> copyRange(int from, int to, off_t offset, off_t length) noexcept
{
    off_t copied = 0;
    bool byKernel = true;
    std::array<std::byte, stepSize> step;
    while (copied < length) {
        const auto wanted = static_cast<std::size_t>(std::min<off_t>(length - copied, 1 << 30));
        if (byKernel) {
            loff_t in = offset + copied;
            loff_t out = offset + copied;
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
        const ssize_t got =
            ::pread(from, step.data(), std::min(wanted, step.size()), offset + copied);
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
                writeAllAt(to, step.data(), static_cast<std::size_t>(got), offset + copied);
            !written.ok()) {
            return written.problem();
        }
        copied += got;
    }
    return copied;
}

// Makes the `length` bytes at `offset` of `target` read as zeros: a hole punched, which frees
// room rather than taking it; zeros written where the file system has no holes.
Outcome<void> clearRange(int target, off_t offset, off_t length) noexcept
{
    if (length <= 0 ||
        ::fallocate(target, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) == 0) {
        return {};
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        return SystemError{errno};
    }
    static constexpr std::array<std::byte, stepSize> zeros{};
    for (off_t done = 0; done < length;) {
        const auto size = static_cast<std::size_t>(std::min<off_t>(length - done, stepSize));
        if (const Outcome<void> written = writeAllAt(target, zeros.data(), size, offset + done);
            !written.ok()) {
            return written;
        }
        done += static_cast<off_t>(size);
    }
    return {};
}

// Reads up to `size` bytes at `offset`; fewer only where the file ends first.
Outcome<std::size_t> readAllAt(int file, std::byte* into, std::size_t size, off_t offset) noexcept
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(file, into + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return SystemError{errno};
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Whether the `length` bytes at `offset` of `file` are those `expected` puts into a buffer for
// each step of them, given the step's offset and size.
template <typename Expected>
Outcome<bool> rangeHolds(int file, off_t offset, off_t length, Expected expected)
{
    std::array<std::byte, stepSize> found;
    std::array<std::byte, stepSize> wanted;
    for (off_t done = 0; done < length;) {
        const auto size = static_cast<std::size_t>(std::min<off_t>(length - done, stepSize));
        const Outcome<std::size_t> got = readAllAt(file, found.data(), size, offset + done);
        if (!got.ok()) {
            return got.problem();
        }
        if (const Outcome<void> filled = expected(wanted.data(), size, offset + done);
            !filled.ok()) {
            return filled.problem();
        }
        if (got.value() != size ||
            !std::equal(found.begin(), found.begin() + size, wanted.begin())) {
            return false;
        }
        done += static_cast<off_t>(size);
    }
    return true;
}

// An unnamed file for this process alone in `folder`; not open where none can be made there.
FileDescriptor unnamedFileIn(int folder, const char* name)
{
    return FileDescriptor(::openat(folder, name, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
}

}  // namespace

Outcome<void> KeptContent::findExtents(int reader, off_t length)
{
    extents.clear();
    try {
        for (off_t at = 0; at < length;) {
            const off_t data = ::lseek(reader, at, SEEK_DATA);
            if (data < 0 && errno == ENXIO) {
                break;
            }
            if (data < 0 && at == 0 && (errno == EINVAL || errno == EOPNOTSUPP)) {
                // Holes cannot be told here: all of it is data.
                extents.push_back({0, length});
                break;
            }
            if (data < 0) {
                return SystemError{errno};
            }
            if (data >= length) {
                break;
            }
            const off_t hole = ::lseek(reader, data, SEEK_HOLE);
            if (hole < 0) {
                return SystemError{errno};
            }
            const off_t end = std::min(hole, length);
            extents.push_back({data, end - data});
            at = end;
        }
    } catch (const std::bad_alloc&) {
        return SystemError{ENOMEM};
    }
    return {};
}

Outcome<void> KeptContent::keep(int reader, int folder, off_t length, std::size_t inFileFrom,
                                Sharing sharing)
{
    keptLength = length;
    extents.clear();
    memory = ByteBuffer();
    copy = FileDescriptor(-1);
    cloned = false;
    // Before the first read, which may set the access time.
    struct stat status {};
    if (::fstat(reader, &status) != 0) {
        return SystemError{errno};
    }
    times = {status.st_atim, status.st_mtim};
    if (length == 0) {
        return {};
    }
    if (const Outcome<void> found = findExtents(reader, length); !found.ok()) {
        return found;
    }
    // A clone shares the old extents: no room is taken, and putting them back needs none either,
    // which is what a copy-on-write file system short of room needs. Whether the file system can
    // share them is told by trying.
    if (FileDescriptor clone =
            sharing == Sharing::allowed ? unnamedFileIn(folder, ".") : FileDescriptor(-1);
        clone.isOpen()) {
        if (::ioctl(clone.get(), FICLONE, reader) == 0) {
            copy = std::move(clone);
            cloned = true;
            return {};
        }
    }
    off_t data = 0;
    for (const Extent& extent : extents) {
        data += extent.length;
    }
    if (static_cast<std::size_t>(data) >= inFileFrom) {
        FileDescriptor elsewhere = unnamedTemporaryFile();
        // Each extent where the old file has it, so that the copy is no bigger than its data.
        bool copied = elsewhere.isOpen();
        for (std::size_t index = 0; copied && index < extents.size(); ++index) {
            const Extent& extent = extents[index];
            const Outcome<off_t> got =
                copyRange(reader, elsewhere.get(), extent.offset, extent.length);
            copied = got.ok();
            if (copied && got.value() < extent.length) {
                endAt(index, got.value());
            }
        }
        if (copied) {
            copy = std::move(elsewhere);
            return {};
        }
    }
    Outcome<ByteBuffer> buffer = ByteBuffer::allocate(static_cast<std::size_t>(data));
    if (!buffer.ok()) {
        return buffer.problem();
    }
    ByteBuffer& bytes = buffer.value();
    std::size_t held = 0;
    for (std::size_t index = 0; index < extents.size(); ++index) {
        const Extent& extent = extents[index];
        const std::span<std::byte> into(bytes.data() + held,
                                        static_cast<std::size_t>(extent.length));
        const Outcome<std::size_t> taken =
            readAllAt(reader, into.data(), into.size(), extent.offset);
        if (!taken.ok()) {
            return taken.problem();
        }
        const auto got = static_cast<off_t>(taken.value());
        held += taken.value();
        if (got < extent.length) {
            endAt(index, got);
            break;
        }
    }
    memory = std::move(bytes);
    return {};
}

void KeptContent::endAt(std::size_t index, off_t got)
{
    // A file that shrank meanwhile is kept as it was when read.
    extents[index].length = got;
    keptLength = extents[index].offset + got;
    extents.resize(index + 1);
}

Outcome<void> KeptContent::putBack(int target) const noexcept
{
    const Outcome<void> restored = putBackBytes(target);
    if (restored.ok()) {
        putBackTimes(target);
    }
    return restored;
}

Outcome<bool> KeptContent::isHeldBy(int file) const
{
    struct stat status {};
    if (::fstat(file, &status) != 0) {
        return SystemError{errno};
    }
    if (status.st_size != keptLength) {
        return false;
    }
    const auto zeros = [](std::byte* into, std::size_t size, off_t) -> Outcome<void> {
        std::fill_n(into, size, std::byte{0});
        return {};
    };
    // The kept file has each extent where the old file had it, and reads as zeros past its end.
    const auto fromCopy = [this](std::byte* into, std::size_t size, off_t at) -> Outcome<void> {
        const Outcome<std::size_t> got = readAllAt(copy.get(), into, size, at);
        if (!got.ok()) {
            return got.problem();
        }
        std::fill_n(into + got.value(), size - got.value(), std::byte{0});
        return {};
    };
    off_t end = 0;
    std::size_t held = 0;
    for (const Extent& extent : extents) {
        const auto fromMemory = [this, held, origin = extent.offset](
                                    std::byte* into, std::size_t size, off_t at) -> Outcome<void> {
            std::copy_n(memory.data() + held + static_cast<std::size_t>(at - origin), size, into);
            return {};
        };
        Outcome<bool> same = rangeHolds(file, end, extent.offset - end, zeros);
        if (same.ok() && same.value()) {
            same = copy.isOpen() ? rangeHolds(file, extent.offset, extent.length, fromCopy)
                                 : rangeHolds(file, extent.offset, extent.length, fromMemory);
        }
        if (!same.ok() || !same.value()) {
            return same;
        }
        end = extent.offset + extent.length;
        held += static_cast<std::size_t>(extent.length);
    }
    return rangeHolds(file, end, keptLength - end, zeros);
}

void KeptContent::putBackTimes(int target) const noexcept
{
    static_cast<void>(::futimens(target, times.data()));
}

Outcome<void> KeptContent::putBackBytes(int target) const noexcept
{
    // Cut first: a clone of a last partial block must end where the file ends.
    if (::ftruncate(target, keptLength) != 0) {
        return SystemError{errno};
    }
    if (cloned && ::ioctl(target, FICLONE, copy.get()) == 0) {
        return fromCall(::ftruncate(target, keptLength));
    }
    // The holes first, which gives room back before the data takes any.
    off_t end = 0;
    for (const Extent& extent : extents) {
        if (const Outcome<void> cleared = clearRange(target, end, extent.offset - end);
            !cleared.ok()) {
            return cleared;
        }
        end = extent.offset + extent.length;
    }
    if (const Outcome<void> cleared = clearRange(target, end, keptLength - end); !cleared.ok()) {
        return cleared;
    }
    std::size_t held = 0;
    for (const Extent& extent : extents) {
        if (copy.isOpen()) {
            if (const Outcome<off_t> copied =
                    copyRange(copy.get(), target, extent.offset, extent.length);
                !copied.ok()) {
                return copied.problem();
            }
        } else if (const Outcome<void> written =
                       writeAllAt(target, memory.data() + held,
                                  static_cast<std::size_t>(extent.length), extent.offset);
                   !written.ok()) {
            return written;
        }
        held += static_cast<std::size_t>(extent.length);
    }
    return fromCall(::ftruncate(target, keptLength));
}

}  // namespace corvale
