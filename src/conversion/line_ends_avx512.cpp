#include "conversion/line_end_kernels.h"

#if defined(CORVALE_AVX512_KERNEL)

#include <cstdint>
#include <immintrin.h>

// Only the functions below use these instructions; the rest of the program runs on any x86-64,
// and the conversion picks this way only where the processor has them.
#define CORVALE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt")))

namespace corvale {

namespace {

constexpr std::size_t blockWidth = sizeof(__m512i);

// The lanes of one kind of unit: 64 bytes, 32 UTF-16 units or 16 UTF-32 units to a block. The
// units are read as lanes, which on this processor are little-endian, so the values of CR and LF
// in a big-endian unit are the bytes swapped.
template <typename Lane, bool bigEndian> struct Lanes {
    static constexpr std::size_t unitWidth = sizeof(Lane);

    static constexpr Lane valueOf(std::byte byte)
    {
        const auto value = std::to_integer<Lane>(byte);
        return bigEndian ? static_cast<Lane>(value << (8 * (sizeof(Lane) - 1))) : value;
    }
    static constexpr Lane carriageReturnLane = valueOf(carriageReturn);
    static constexpr Lane lineFeedLane = valueOf(lineFeed);

    CORVALE_AVX512 static __m512i all(Lane value)
    {
        if constexpr (sizeof(Lane) == 1) {
            return _mm512_set1_epi8(static_cast<char>(value));
        } else if constexpr (sizeof(Lane) == 2) {
            return _mm512_set1_epi16(static_cast<short>(value));
        } else {
            return _mm512_set1_epi32(static_cast<int>(value));
        }
    }

    // One bit for each lane of `block` that equals the same lane of `value`.
    CORVALE_AVX512 static std::uint64_t equal(__m512i block, __m512i value)
    {
        if constexpr (sizeof(Lane) == 1) {
            return _mm512_cmpeq_epi8_mask(block, value);
        } else if constexpr (sizeof(Lane) == 2) {
            return _mm512_cmpeq_epi16_mask(block, value);
        } else {
            return _mm512_cmpeq_epi32_mask(block, value);
        }
    }

    // `block` with the lanes marked in `chosen` replaced by those of `value`.
    CORVALE_AVX512 static __m512i replace(__m512i block, std::uint64_t chosen, __m512i value)
    {
        if constexpr (sizeof(Lane) == 1) {
            return _mm512_mask_mov_epi8(block, chosen, value);
        } else if constexpr (sizeof(Lane) == 2) {
            return _mm512_mask_mov_epi16(block, static_cast<__mmask32>(chosen), value);
        } else {
            return _mm512_mask_mov_epi32(block, static_cast<__mmask16>(chosen), value);
        }
    }

    // The lanes of `block` marked in `kept`, moved together at its start.
    CORVALE_AVX512 static __m512i compress(__m512i block, std::uint64_t kept)
    {
        if constexpr (sizeof(Lane) == 1) {
            return _mm512_maskz_compress_epi8(kept, block);
        } else if constexpr (sizeof(Lane) == 2) {
            return _mm512_maskz_compress_epi16(static_cast<__mmask32>(kept), block);
        } else {
            return _mm512_maskz_compress_epi32(static_cast<__mmask16>(kept), block);
        }
    }
};

// A block at a time: each CR before an LF is left out and every other CR becomes an LF, which
// depends only on each unit and the one after it, so no block waits for the one before. The
// block is read, together with the block one unit further on, before its units are stored,
// always at or below where it was read; so the store reaches no unit that is still to be read.
template <typename Lane, bool bigEndian>
CORVALE_AVX512 std::size_t convertBlocks(std::span<std::byte> bytes, TextUnit unit) noexcept
{
    using Kind = Lanes<Lane, bigEndian>;
    constexpr std::size_t lanes = blockWidth / Kind::unitWidth;
    constexpr std::uint64_t allLanes =
        lanes == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << lanes) - 1;
    std::byte* const data = bytes.data();
    const __m512i carriageReturns = Kind::all(Kind::carriageReturnLane);
    const __m512i lineFeeds = Kind::all(Kind::lineFeedLane);
    std::size_t in = 0;
    std::size_t out = 0;
    for (; in + blockWidth + Kind::unitWidth <= bytes.size(); in += blockWidth) {
        const __m512i block = _mm512_loadu_si512(data + in);
        const __m512i next = _mm512_loadu_si512(data + in + Kind::unitWidth);
        const std::uint64_t carriageReturnAt = Kind::equal(block, carriageReturns);
        const std::uint64_t lineFeedNext = Kind::equal(next, lineFeeds);
        const std::uint64_t kept = ~(carriageReturnAt & lineFeedNext) & allLanes;
        const __m512i turned = Kind::replace(block, carriageReturnAt & ~lineFeedNext, lineFeeds);
        _mm512_storeu_si512(data + out, Kind::compress(turned, kept));
        out += static_cast<std::size_t>(__builtin_popcountll(kept)) * Kind::unitWidth;
    }
    return convertUnitsFrom(bytes, unit, in, out);
}

}  // namespace

bool avx512Available() noexcept
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
}

std::size_t convertLineEndsAvx512(std::span<std::byte> bytes, TextUnit unit) noexcept
{
    switch (unit) {
    case TextUnit::byte:
        break;
    case TextUnit::utf16LittleEndian:
        return convertBlocks<std::uint16_t, false>(bytes, unit);
    case TextUnit::utf16BigEndian:
        return convertBlocks<std::uint16_t, true>(bytes, unit);
    case TextUnit::utf32LittleEndian:
        return convertBlocks<std::uint32_t, false>(bytes, unit);
    case TextUnit::utf32BigEndian:
        return convertBlocks<std::uint32_t, true>(bytes, unit);
    }
    return convertBlocks<std::uint8_t, false>(bytes, unit);
}

}  // namespace corvale

#endif
