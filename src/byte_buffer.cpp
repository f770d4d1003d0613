#include "byte_buffer.h"

#include <new>

namespace corvale {

std::optional<ByteBuffer> ByteBuffer::allocate(std::size_t size)
{
    ByteBuffer buffer;
    // Default-initialised on purpose: every byte is overwritten by the read that follows.
    buffer.bytes.reset(new (std::nothrow) std::byte[size]);
    if (buffer.bytes == nullptr) {
        return std::nullopt;
    }
    buffer.length = size;
    return buffer;
}

}  // namespace corvale
