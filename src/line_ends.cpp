#include "line_ends.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvale {

namespace {

// Converts bytes[in..) into bytes[out..), where out <= in, and returns the final length.
std::size_t convertTail(std::span<std::byte> bytes, std::size_t in, std::size_t out) noexcept
{
    const std::size_t size = bytes.size();
    for (; in < size; ++in) {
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

}  // namespace

std::size_t convertLineEndsPortable(std::span<std::byte> bytes) noexcept
{
    // The write position never passes the read position, so the buffer is compacted in place.
    return convertTail(bytes, 0, 0);
}

#if defined(__SSE2__)

std::size_t convertLineEndsSse2(std::span<std::byte> bytes) noexcept
{
    constexpr std::size_t width = sizeof(__m128i);
    std::byte* const data = bytes.data();
    const std::size_t size = bytes.size();
    const __m128i carriageReturns = _mm_set1_epi8(static_cast<char>(carriageReturn));
    const __m128i lineFeeds = _mm_set1_epi8(static_cast<char>(lineFeed));

    std::size_t in = 0;
    std::size_t out = 0;
    while (in + width <= size) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + in));
        const auto crMask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, carriageReturns)));
        if (crMask == 0) {
            // Out trails in, so this store only overwrites bytes that were already read.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(data + out), block);
            in += width;
            out += width;
            continue;
        }
        const auto before = static_cast<std::size_t>(__builtin_ctz(crMask));
        const auto lfMask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lineFeeds)));
        const bool lineFeedFollows = before + 1 < width
                                         ? ((lfMask >> (before + 1)) & 1U) != 0
                                         : in + width < size && data[in + width] == lineFeed;
        // A whole-block store would overwrite bytes after the CR that are still to be read
        // when out trails in by less than a block.
        if (in == out || in - out >= width) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(data + out), block);
        } else {
            std::memmove(data + out, data + in, before);
        }
        out += before;
        data[out++] = lineFeed;
        in += before + (lineFeedFollows ? 2 : 1);
    }
    return convertTail(bytes, in, out);
}

#endif

std::size_t convertLineEnds(std::span<std::byte> bytes) noexcept
{
#if defined(__SSE2__)
    return convertLineEndsSse2(bytes);
#else
    return convertLineEndsPortable(bytes);
#endif
}

}  // namespace corvale
