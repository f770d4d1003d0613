#include "corvale/system/byte_buffer.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace corvale {

namespace {

// Big buffers in memory are laid on huge pages where the system allows it, and all their pages
// are made at once: copying into memory on small pages, or faulting them in one by one, costs
// several times more than the copy itself (on virtual machines above all).
constexpr std::size_t hugePage = std::size_t{2} << 20;

// Buffers smaller than this are held in ordinary memory; a huge page would mostly stay unused.
constexpr std::size_t smallestOnHugePages = std::size_t{128} << 10;

// `size` rounded up to a whole number of `unit`s.
constexpr std::size_t roundedUp(std::size_t size, std::size_t unit)
{
    return (size + unit - 1) / unit * unit;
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

Outcome<ByteBuffer> ByteBuffer::mapForReading(int file, std::size_t size)
{
    if (size == 0) {
        return SystemError{EINVAL};
    }
    void* const mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file, 0);
    if (mapped == MAP_FAILED) {
        return SystemError{errno};
    }
    static_cast<void>(::madvise(mapped, size, MADV_SEQUENTIAL));
    ByteBuffer buffer;
    buffer.bytes = std::unique_ptr<std::byte, ReleaseBytes>(static_cast<std::byte*>(mapped),
                                                            ReleaseBytes{size});
    buffer.length = size;
    return buffer;
}

}  // namespace corvale
