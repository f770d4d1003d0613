#include "corvale/system/byte_buffer.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace corvale {

namespace {

// Big buffers in memory are laid on huge pages where the system allows it, and all their pages
// are made at once: copying into memory on small pages, or faulting them in one by one, costs
// several times more than the copy itself (on virtual machines above all).
constexpr std::size_t hugePage = std::size_t{2} << 20;

// Files smaller than this are held in ordinary memory; a huge page would mostly stay unused.
constexpr std::size_t smallestOnHugePages = std::size_t{128} << 10;

// `size` rounded up to a whole number of `unit`s.
constexpr std::size_t roundedUp(std::size_t size, std::size_t unit)
{
    return (size + unit - 1) / unit * unit;
}

// Maps `size` bytes of `file` shared, starting at an address that is a multiple of a huge
// page, so that the kernel can give the mapping whole huge pages of the file's cache: on small
// pages, reading into the mapping and converting there took two and a half times as long.
Outcome<void*> mapOnHugePageBoundary(int file, std::size_t size)
{
    const std::size_t reserved = size + hugePage;
    void* area = ::mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        return SystemError{errno};
    }
    auto* const start = static_cast<std::byte*>(area);
    const std::size_t pastBoundary = reinterpret_cast<std::uintptr_t>(start) % hugePage;
    std::byte* const aligned = start + (pastBoundary == 0 ? 0 : hugePage - pastBoundary);
    void* mapped = ::mmap(aligned, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, file, 0);
    if (mapped == MAP_FAILED) {
        const int error = errno;
        ::munmap(area, reserved);
        return SystemError{error};
    }
    // What is left of the reservation before and after the mapping is given back.
    const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::byte* const end = aligned + roundedUp(size, pageSize);
    if (aligned > start) {
        ::munmap(start, static_cast<std::size_t>(aligned - start));
    }
    if (start + reserved > end) {
        ::munmap(end, static_cast<std::size_t>(start + reserved - end));
    }
    return mapped;
}

}  // namespace

void ReleaseBytes::operator()(std::byte* memory) const noexcept
{
    if (mappedLength > 0) {
        ::munmap(memory, mappedLength);
    } else {
        std::free(memory);
    }
}

Outcome<ByteBuffer> ByteBuffer::allocate(std::size_t size)
{
    ByteBuffer buffer;
    if (size >= smallestOnHugePages) {
        const std::size_t rounded = roundedUp(size, hugePage);
        buffer.bytes.reset(static_cast<std::byte*>(std::aligned_alloc(hugePage, rounded)));
        if (buffer.bytes != nullptr) {
            // Only advice: without huge pages, or on a kernel that cannot populate ahead, the
            // buffer works the same, only slower.
            static_cast<void>(::madvise(buffer.bytes.get(), rounded, MADV_HUGEPAGE));
            static_cast<void>(::madvise(buffer.bytes.get(), rounded, MADV_POPULATE_WRITE));
        }
    } else {
        // Never empty, so that a buffer for an empty file is told apart from a failure.
        buffer.bytes.reset(static_cast<std::byte*>(std::malloc(size > 0 ? size : 1)));
    }
    if (buffer.bytes == nullptr) {
        return SystemError{ENOMEM};
    }
    buffer.length = size;
    return buffer;
}

Outcome<void> ByteBuffer::resize(std::size_t size)
{
    if (backingFile.isOpen()) {
        return SystemError{EINVAL};
    }
    // Big blocks are moved by remapping their pages, not by copying them.
    void* const resized = std::realloc(bytes.get(), size > 0 ? size : 1);
    if (resized == nullptr) {
        return SystemError{ENOMEM};
    }
    static_cast<void>(bytes.release());
    bytes.reset(static_cast<std::byte*>(resized));
    length = size;
    return {};
}

ByteBuffer ByteBuffer::ownMapping(void* mapped, std::size_t size, FileDescriptor file) noexcept
{
    ByteBuffer buffer;
    buffer.bytes = std::unique_ptr<std::byte, ReleaseBytes>(static_cast<std::byte*>(mapped),
                                                            ReleaseBytes{size});
    buffer.length = size;
    buffer.backingFile = std::move(file);
    return buffer;
}

Outcome<ByteBuffer> ByteBuffer::mapForReading(FileDescriptor file, std::size_t size)
{
    if (size == 0) {
        return SystemError{EINVAL};
    }
    void* const mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file.get(), 0);
    if (mapped == MAP_FAILED) {
        return SystemError{errno};
    }
    static_cast<void>(::madvise(mapped, size, MADV_SEQUENTIAL));
    return ownMapping(mapped, size, std::move(file));
}

Outcome<ByteBuffer> ByteBuffer::mapFile(FileDescriptor file, std::size_t size)
{
    if (size == 0) {
        return SystemError{EINVAL};
    }
    // Reserving the room first turns a full disk or a file size limit into an error here,
    // where otherwise it would strike later as a fault on a page of the mapping.
    if (::fallocate(file.get(), 0, 0, static_cast<off_t>(size)) != 0) {
        return SystemError{errno};
    }
    const Outcome<void*> mapping = mapOnHugePageBoundary(file.get(), size);
    if (!mapping.ok()) {
        return mapping.problem();
    }
    void* const mapped = mapping.value();
    // As with memory: huge pages where the file system offers them, all made at once. Both
    // only advice, as above.
    static_cast<void>(::madvise(mapped, size, MADV_HUGEPAGE));
    // Making the pages writable at once asks the file system for them now: where it has no room
    // for them (copy-on-write, short of space), the bytes go to memory instead of faulting later.
    if (::madvise(mapped, size, MADV_POPULATE_WRITE) != 0 && errno != EINVAL) {
        const int error = errno;
        ::munmap(mapped, size);
        return SystemError{error};
    }
    return ownMapping(mapped, size, std::move(file));
}

}  // namespace corvale
