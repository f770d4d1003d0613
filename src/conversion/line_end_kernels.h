// The ways the conversion of line_ends.h can run, for the conversion itself and for the tests,
// the fuzz target and the benchmarks, which check and measure each of them; not for other code.
#pragma once

#include "corvale/conversion/line_ends.h"

#include <array>
#include <span>
#include <string_view>

namespace corvale {

// Converts the units at bytes[in..) into bytes[out..), where out <= in and `in` lies on a unit's
// start, one unit at a time, and returns the new length: the whole of the portable way, and the
// finish of the block-wise ways.
[[nodiscard]] std::size_t convertUnitsFrom(std::span<std::byte> bytes, TextUnit unit,
                                           std::size_t in, std::size_t out) noexcept;

// Whether the unit of `unit` at the start of `bytes` is the one holding `value`: its low byte
// that, every other byte 0.
[[nodiscard]] bool startsWithUnit(std::span<const std::byte> bytes, TextUnit unit,
                                  std::byte value) noexcept;

// The conversion one unit at a time, for any processor.
[[nodiscard]] std::size_t convertLineEndsPortable(std::span<std::byte> bytes,
                                                  TextUnit unit) noexcept;

#if defined(__SSE2__)
// Single bytes in two phases: sixteen at a time, a block without CR copied whole and one CR
// handled at a time, until the bytes dropped leave a gap of 32 between writing and reading; then
// 32 at a time wherever the CRs stand. UTF-16 eight units at a time up to each CR unit; UTF-32
// one unit at a time.
[[nodiscard]] std::size_t convertLineEndsSse2(std::span<std::byte> bytes, TextUnit unit) noexcept;
#endif

#if defined(__x86_64__)
// Whether this processor has AVX2 (and the popcount instruction, which every processor with it
// has).
[[nodiscard]] bool avx2Available() noexcept;

// Single bytes and UTF-16, 32 bytes at a time, wherever the CRs stand; UTF-32 one unit at a time.
// Only for a processor where avx2Available() holds.
[[nodiscard]] std::size_t convertLineEndsAvx2(std::span<std::byte> bytes, TextUnit unit) noexcept;
#endif

#if defined(CORVALE_AVX512_KERNEL)
// Whether this processor has the AVX-512 instructions that convertLineEndsAvx512 needs (the
// foundation, byte and word lanes, and the compression of bytes and words: VBMI2).
[[nodiscard]] bool avx512Available() noexcept;

// Every kind of unit, 64 bytes at a time, wherever the CRs stand. Only for a processor where
// avx512Available() holds.
[[nodiscard]] std::size_t convertLineEndsAvx512(std::span<std::byte> bytes, TextUnit unit) noexcept;
#endif

// A conversion as convertLineEnds makes it, of units of the kind given.
using LineEndConversion = std::size_t (*)(std::span<std::byte>, TextUnit) noexcept;

// One way of converting, and whether this processor can run it.
struct LineEndKernel {
    std::string_view name;
    LineEndConversion convert;
    bool (*runsHere)() noexcept;
};

[[nodiscard]] constexpr bool runsAnywhere() noexcept
{
    return true;
}

// Every way built into the program, slowest first; convertLineEnds takes the last that runs here.
inline constexpr std::array lineEndKernels
{
    LineEndKernel{"portable", convertLineEndsPortable, runsAnywhere},
#if defined(__SSE2__)
        LineEndKernel{"sse2", convertLineEndsSse2, runsAnywhere},
#endif
#if defined(__x86_64__)
        LineEndKernel{"avx2", convertLineEndsAvx2, avx2Available},
#endif
#if defined(CORVALE_AVX512_KERNEL)
        LineEndKernel{"avx512", convertLineEndsAvx512, avx512Available},
#endif
};

}  // namespace corvale
