#include "conversion/line_end_kernels.h"

#if defined(__SSE2__)

#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace corvale {

namespace {

constexpr std::size_t width = sizeof(__m128i);
constexpr std::size_t pairWidth = 2 * width;

__m128i load(const std::byte* from) noexcept
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
}

void store(std::byte* to, __m128i block) noexcept
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
}

// One bit for each of the 16 bytes at `from` that equals `value`.
unsigned matches(const std::byte* from, __m128i value) noexcept
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(from), value)));
}

// One bit for each of the 32 bytes at `from` that equals `value`.
std::uint32_t pairMatches(const std::byte* from, __m128i value) noexcept
{
    return matches(from, value) | matches(from + width, value) << width;
}

// The 16 bytes at `from` with every CR turned into LF.
__m128i loadWithLineFeeds(const std::byte* from) noexcept
{
    const __m128i block = load(from);
    const __m128i carriageReturns = _mm_set1_epi8(static_cast<char>(carriageReturn));
    const __m128i crToLf = _mm_set1_epi8(static_cast<char>(carriageReturn ^ lineFeed));
    return _mm_xor_si128(block, _mm_and_si128(_mm_cmpeq_epi8(block, carriageReturns), crToLf));
}

// Copies 32 bytes, with every CR turned into LF when `turnCarriageReturns` is set; `to` may lie
// below `from` but not above it.
template <bool turnCarriageReturns> void copyPair(std::byte* to, const std::byte* from) noexcept
{
    const __m128i low = turnCarriageReturns ? loadWithLineFeeds(from) : load(from);
    const __m128i high = turnCarriageReturns ? loadWithLineFeeds(from + width) : load(from + width);
    store(to, low);
    store(to + width, high);
}

// Copies the 32 bytes at `from` to `to`, leaving out those marked in `dropped`, and returns how
// many were left out. Each is dropped by copying the bytes after it one place further down, over
// it. The first such copy is made even when nothing is dropped, so that ordinary text, with at
// most one line end in 32 bytes, takes no branch that depends on where its line ends fall; then
// the copy lands on the next pair's place, which the next round writes over again. The stores
// reach up to 64 bytes past `to`, the loads up to 65 bytes past `from`.
template <bool turnCarriageReturns>
std::size_t copyPairDropping(std::byte* to, const std::byte* from, std::uint32_t dropped) noexcept
{
    const auto first =
        static_cast<std::size_t>(__builtin_ctzll(dropped | std::uint64_t{1} << pairWidth));
    copyPair<turnCarriageReturns>(to, from);
    copyPair<turnCarriageReturns>(to + first, from + first + 1);
    // Counted as they go: a popcount instruction is not part of every x86-64.
    std::size_t droppedSoFar = dropped != 0 ? 1 : 0;
    for (dropped &= dropped - 1; dropped != 0; dropped &= dropped - 1) {
        const auto at = static_cast<std::size_t>(__builtin_ctz(dropped));
        copyPair<turnCarriageReturns>(to + at - droppedSoFar, from + at + 1);
        ++droppedSoFar;
    }
    return droppedSoFar;
}

// Single bytes: first one CR at a time, then 32 bytes at a time once the bytes dropped leave room.
std::size_t convertBytesSse2(std::span<std::byte> bytes) noexcept
{
    std::byte* const data = bytes.data();
    const std::size_t size = bytes.size();
    const __m128i carriageReturns = _mm_set1_epi8(static_cast<char>(carriageReturn));
    const __m128i lineFeeds = _mm_set1_epi8(static_cast<char>(lineFeed));
    std::size_t in = 0;
    std::size_t out = 0;

    // First, one CR at a time, until the bytes dropped put a whole pair of blocks between the
    // write and the read position; text without CR LF never gets past this loop.
    while (in + width <= size && in - out < pairWidth) {
        const __m128i block = load(data + in);
        const auto crMask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, carriageReturns)));
        if (crMask == 0) {
            // Out trails in, so this store only overwrites bytes that were already read.
            store(data + out, block);
            in += width;
            out += width;
            continue;
        }
        const auto before = static_cast<std::size_t>(__builtin_ctz(crMask));
        const bool lineFeedFollows = in + before + 1 < size && data[in + before + 1] == lineFeed;
        // A whole-block store would overwrite bytes after the CR that are still to be read.
        if (in == out) {
            store(data + out, block);
        } else {
            std::memmove(data + out, data + in, before);
        }
        out += before;
        data[out++] = lineFeed;
        in += before + (lineFeedFollows ? 2 : 1);
    }

    // Then 32 bytes at a time: each CR of a CR LF is dropped, and every other CR becomes an LF.
    // The gap keeps the stores below the next pair to be read.
    while (in - out >= pairWidth && in + 2 * pairWidth + 1 <= size) {
        const std::uint32_t crMask = pairMatches(data + in, carriageReturns);
        const std::uint32_t nextIsLineFeed = pairMatches(data + in + 1, lineFeeds);
        const std::uint32_t dropped = crMask & nextIsLineFeed;
        const bool loneCarriageReturn = (crMask & ~nextIsLineFeed) != 0;
        const std::size_t droppedCount =
            loneCarriageReturn ? copyPairDropping<true>(data + out, data + in, dropped)
                               : copyPairDropping<false>(data + out, data + in, dropped);
        in += pairWidth;
        out += pairWidth - droppedCount;
    }
    return convertUnitsFrom(bytes, TextUnit::byte, in, out);
}

// UTF-16 in the given byte order, eight units at a time until the next CR unit. The units are
// read as 16-bit lanes, which on this processor are little-endian.
template <bool bigEndian> std::size_t convertUtf16Sse2(std::span<std::byte> bytes) noexcept
{
    constexpr std::size_t unitWidth = 2;
    constexpr std::uint16_t carriageReturnLane = bigEndian ? 0x0D00 : 0x000D;
    constexpr std::byte lineFeedFirst = bigEndian ? std::byte{0} : lineFeed;
    constexpr std::byte lineFeedSecond = bigEndian ? lineFeed : std::byte{0};
    std::byte* const data = bytes.data();
    const std::size_t size = bytes.size();
    const __m128i carriageReturns = _mm_set1_epi16(static_cast<short>(carriageReturnLane));
    std::size_t in = 0;
    std::size_t out = 0;
    while (in + width <= size) {
        const __m128i block = load(data + in);
        const auto crMask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(block, carriageReturns)));
        // Out trails in, so a whole-block store only overwrites bytes that were already read;
        // once a block's width lies between them, it cannot reach those after the CR either.
        if (crMask == 0) {
            store(data + out, block);
            in += width;
            out += width;
            continue;
        }
        const auto before = static_cast<std::size_t>(__builtin_ctz(crMask));
        if (in - out >= width) {
            store(data + out, block);
        } else {
            std::memmove(data + out, data + in, before);
        }
        out += before;
        data[out] = lineFeedFirst;
        data[out + 1] = lineFeedSecond;
        out += unitWidth;
        in += before + unitWidth;
        if (in + unitWidth <= size && data[in] == lineFeedFirst && data[in + 1] == lineFeedSecond) {
            in += unitWidth;
        }
    }
    return convertUnitsFrom(
        bytes, bigEndian ? TextUnit::utf16BigEndian : TextUnit::utf16LittleEndian, in, out);
}

}  // namespace

std::size_t convertLineEndsSse2(std::span<std::byte> bytes, TextUnit unit) noexcept
{
    switch (unit) {
    case TextUnit::byte:
        return convertBytesSse2(bytes);
    case TextUnit::utf16LittleEndian:
        return convertUtf16Sse2<false>(bytes);
    case TextUnit::utf16BigEndian:
        return convertUtf16Sse2<true>(bytes);
    case TextUnit::utf32LittleEndian:
    case TextUnit::utf32BigEndian:
        break;
    }
    return convertUnitsFrom(bytes, unit, 0, 0);
}

}  // namespace corvale

#endif
