#include "conversion/line_end_kernels.h"

#if defined(__x86_64__)

#include <array>
#include <cstdint>
#include <immintrin.h>

// Only the functions below use these instructions; the rest of the program runs on any x86-64,
// and the conversion picks this way only where the processor has them.
#define CORVALE_AVX2 __attribute__((target("avx2,popcnt")))

namespace corvale {

namespace {

constexpr std::size_t blockWidth = sizeof(__m256i);

// For each set of 8 units to keep (a bit each), the byte shuffle that moves the units of 16 bytes
// that are kept together at the start, for units of `unitWidth` bytes (1: the low 8 bytes hold the
// units). What follows them is zero.
template <std::size_t unitWidth> constexpr std::array<std::array<std::uint8_t, 16>, 256> shuffles()
{
    std::array<std::array<std::uint8_t, 16>, 256> table{};
    for (std::size_t kept = 0; kept < table.size(); ++kept) {
        std::array<std::uint8_t, 16>& shuffle = table.at(kept);
        shuffle.fill(0x80);
        std::size_t to = 0;
        for (std::size_t unit = 0; unit < 8; ++unit) {
            if ((kept >> unit & 1U) != 0) {
                for (std::size_t byte = 0; byte < unitWidth; ++byte) {
                    shuffle.at(to++) = static_cast<std::uint8_t>(unit * unitWidth + byte);
                }
            }
        }
    }
    return table;
}

constexpr auto byteShuffles = shuffles<1>();
constexpr auto utf16Shuffles = shuffles<2>();

// Stores the units of `group` marked in the 8 bits of `kept` at `to`, together, and returns the
// bytes they take; up to 16 bytes at `to` are written.
template <std::size_t unitWidth>
CORVALE_AVX2 std::size_t storeKept(std::byte* to, __m128i group, unsigned kept) noexcept
{
    const auto& table = unitWidth == 1 ? byteShuffles : utf16Shuffles;
    const __m128i shuffle =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.at(kept).data()));
    const __m128i moved = _mm_shuffle_epi8(group, shuffle);
    if constexpr (unitWidth == 1) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), moved);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), moved);
    }
    return static_cast<std::size_t>(__builtin_popcount(kept)) * unitWidth;
}

// A block of 32 bytes at a time: each CR before an LF is left out and every other CR becomes an
// LF, which depends only on each unit and the one after it, so no block waits for the one before.
// The block is read, together with the block one unit further on, before its units are stored,
// always at or below where they were read and never past the block's end; so no store reaches a
// unit that is still to be read. Units of one byte, or UTF-16 in the given byte order.
template <std::size_t unitWidth, bool bigEndian>
CORVALE_AVX2 std::size_t convertBlocks(std::span<std::byte> bytes, TextUnit unit) noexcept
{
    constexpr auto laneOf = [](std::byte byte) {
        const auto value = std::to_integer<std::uint16_t>(byte);
        return static_cast<std::uint16_t>(bigEndian ? value << 8U : value);
    };
    const __m256i carriageReturns =
        unitWidth == 1 ? _mm256_set1_epi8(static_cast<char>(carriageReturn))
                       : _mm256_set1_epi16(static_cast<short>(laneOf(carriageReturn)));
    const __m256i lineFeeds = unitWidth == 1
                                  ? _mm256_set1_epi8(static_cast<char>(lineFeed))
                                  : _mm256_set1_epi16(static_cast<short>(laneOf(lineFeed)));
    const __m256i crToLf = _mm256_xor_si256(carriageReturns, lineFeeds);
    std::byte* const data = bytes.data();
    std::size_t in = 0;
    // Up to the first CR nothing moves, so nothing is stored: text without CR is only read.
    while (in + blockWidth <= bytes.size()) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + in));
        const __m256i carriageReturnAt = unitWidth == 1
                                             ? _mm256_cmpeq_epi8(block, carriageReturns)
                                             : _mm256_cmpeq_epi16(block, carriageReturns);
        if (_mm256_testz_si256(carriageReturnAt, carriageReturnAt) == 0) {
            break;
        }
        in += blockWidth;
    }
    std::size_t out = in;
    for (; in + blockWidth + unitWidth <= bytes.size(); in += blockWidth) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + in));
        const __m256i next =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + in + unitWidth));
        const __m256i carriageReturnAt = unitWidth == 1
                                             ? _mm256_cmpeq_epi8(block, carriageReturns)
                                             : _mm256_cmpeq_epi16(block, carriageReturns);
        const __m256i lineFeedNext = unitWidth == 1 ? _mm256_cmpeq_epi8(next, lineFeeds)
                                                    : _mm256_cmpeq_epi16(next, lineFeeds);
        const __m256i turned = _mm256_xor_si256(
            block, _mm256_and_si256(_mm256_andnot_si256(lineFeedNext, carriageReturnAt), crToLf));
        __m256i dropped = _mm256_and_si256(carriageReturnAt, lineFeedNext);
        if constexpr (unitWidth == 2) {
            // A byte for each unit: units 0-7 in bytes 0-7, units 8-15 in bytes 16-23.
            dropped = _mm256_packs_epi16(dropped, _mm256_setzero_si256());
        }
        const auto kept = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(dropped));
        const __m128i low = _mm256_castsi256_si128(turned);
        const __m128i high = _mm256_extracti128_si256(turned, 1);
        if constexpr (unitWidth == 1) {
            out += storeKept<1>(data + out, low, kept & 0xFFU);
            out += storeKept<1>(data + out, _mm_srli_si128(low, 8), kept >> 8U & 0xFFU);
            out += storeKept<1>(data + out, high, kept >> 16U & 0xFFU);
            out += storeKept<1>(data + out, _mm_srli_si128(high, 8), kept >> 24U);
        } else {
            out += storeKept<2>(data + out, low, kept & 0xFFU);
            out += storeKept<2>(data + out, high, kept >> 16U & 0xFFU);
        }
    }
    return convertUnitsFrom(bytes, unit, in, out);
}

}  // namespace

bool avx2Available() noexcept
{
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

std::size_t convertLineEndsAvx2(std::span<std::byte> bytes, TextUnit unit) noexcept
{
    switch (unit) {
    case TextUnit::byte:
        break;
    case TextUnit::utf16LittleEndian:
        return convertBlocks<2, false>(bytes, unit);
    case TextUnit::utf16BigEndian:
        return convertBlocks<2, true>(bytes, unit);
    case TextUnit::utf32LittleEndian:
    case TextUnit::utf32BigEndian:
        return convertUnitsFrom(bytes, unit, 0, 0);
    }
    return convertBlocks<1, false>(bytes, unit);
}

}  // namespace corvale

#endif
