#include "line_ends.h"

namespace corvale {

std::size_t convertLineEnds(std::span<std::byte> bytes) noexcept
{
    const std::size_t size = bytes.size();
    std::size_t out = 0;
    // The write position never passes the read position, so the buffer is compacted in place.
    for (std::size_t in = 0; in < size; ++in) {
        const std::byte current = bytes[in];
        if (current != carriageReturn) {
            bytes[out++] = current;
            continue;
        }
        bytes[out++] = lineFeed;
        if (in + 1 < size && bytes[in + 1] == lineFeed) {
            ++in;
        }
    }
    return out;
}

}  // namespace corvale
