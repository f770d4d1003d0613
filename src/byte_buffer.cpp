#include "byte_buffer.h"

#include <cstdlib>
#include <sys/mman.h>

namespace corvale {

namespace {

// Big buffers are laid on huge pages where the system allows it: touching fresh memory, and
// scanning it, then costs far fewer page faults and TLB misses.
constexpr std::size_t hugePage = std::size_t{2} << 20;

}  // namespace

void ByteBuffer::Release::operator()(std::byte* memory) const noexcept
{
    std::free(memory);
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

}  // namespace corvale
