#include "byte_buffer.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>

namespace corvale {

namespace {

// Big buffers in memory are laid on huge pages where the system allows it: touching fresh
// memory, and scanning it, then costs far fewer page faults and TLB misses.
constexpr std::size_t hugePage = std::size_t{2} << 20;

// From this size on, the bytes are read into an unnamed file mapped shared, which then becomes
// the saved file, so that they are never copied again. Below it, reading them into memory and
// writing them out is faster: a write fault on a shared file mapping costs more than copying the
// page.
constexpr std::size_t fileBackedFrom = std::size_t{512} << 20;

}  // namespace

void ReleaseBytes::operator()(std::byte* memory) const noexcept
{
    if (mappedLength > 0) {
        ::munmap(memory, mappedLength);
    } else {
        std::free(memory);
    }
}

std::optional<ByteBuffer> ByteBuffer::allocate(std::size_t size)
{
    ByteBuffer buffer;
    if (size >= hugePage) {
        const std::size_t rounded = (size + hugePage - 1) / hugePage * hugePage;
        buffer.bytes.reset(static_cast<std::byte*>(std::aligned_alloc(hugePage, rounded)));
        if (buffer.bytes != nullptr) {
            // Only advice: without huge pages the buffer works the same, only slower.
            static_cast<void>(::madvise(buffer.bytes.get(), rounded, MADV_HUGEPAGE));
        }
    } else {
        // Never empty, so that a buffer for an empty file is told apart from a failure.
        buffer.bytes.reset(static_cast<std::byte*>(std::malloc(size > 0 ? size : 1)));
    }
    if (buffer.bytes == nullptr) {
        return std::nullopt;
    }
    buffer.length = size;
    return buffer;
}

std::optional<ByteBuffer> ByteBuffer::allocateToSave(const std::string& directory, std::size_t size)
{
    std::optional<ByteBuffer> buffer;
    if (size >= fileBackedFrom) {
        buffer = allocateAsFile(directory, size);
    }
    return buffer ? std::move(buffer) : allocate(size);
}

std::optional<ByteBuffer> ByteBuffer::allocateAsFile(const std::string& directory, std::size_t size)
{
    if (size == 0) {
        return std::nullopt;
    }
    FileDescriptor file(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    // Reserving the room first turns a full disk or a file size limit into an error here,
    // where otherwise it would strike later as a fault on a page of the mapping.
    if (!file.isOpen() || ::fallocate(file.get(), 0, 0, static_cast<off_t>(size)) != 0) {
        return std::nullopt;
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
    if (mapped == MAP_FAILED) {
        return std::nullopt;
    }
    ByteBuffer buffer;
    buffer.bytes = std::unique_ptr<std::byte, ReleaseBytes>(static_cast<std::byte*>(mapped),
                                                            ReleaseBytes{size});
    buffer.length = size;
    buffer.backingFile = std::move(file);
    return buffer;
}

}  // namespace corvale
