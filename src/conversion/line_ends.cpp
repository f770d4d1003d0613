#include "corvale/conversion/line_ends.h"

#include "conversion/line_end_kernels.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace corvale {

namespace {

// Converts the bytes at bytes[in..) into bytes[out..), where out <= in, and returns the new
// length. Written without a branch on the bytes' values, which in text dense with CR would be
// mispredicted half the time.
std::size_t convertBytesFrom(std::span<std::byte> bytes, std::size_t in, std::size_t out) noexcept
{
    for (; in < bytes.size(); ++in) {
        const std::byte current = bytes[in];
        const bool isCarriageReturn = current == carriageReturn;
        const bool lineFeedFollows = in + 1 < bytes.size() && bytes[in + 1] == lineFeed;
        bytes[out] = isCarriageReturn ? lineFeed : current;
        // A CR before an LF is dropped and the LF kept, which is the same as the other way round.
        out += (isCarriageReturn && lineFeedFollows) ? 0 : 1;
    }
    return out;
}

// The same for units of `width` bytes in the given byte order; the bytes of a partial unit at
// the end are copied as they are.
template <std::size_t width, bool bigEndian>
std::size_t convertWideUnitsFrom(std::span<std::byte> bytes, std::size_t in,
                                 std::size_t out) noexcept
{
    const std::size_t whole = bytes.size() - bytes.size() % width;
    const auto valueAt = [bytes](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < width; ++k) {
            value = value << 8U |
                    std::to_integer<std::uint32_t>(bytes[at + (bigEndian ? k : width - 1 - k)]);
        }
        return value;
    };
    std::array<std::byte, width> lineFeedUnit{};
    lineFeedUnit[bigEndian ? width - 1 : 0] = lineFeed;

    for (; in < whole; in += width) {
        if (valueAt(in) != std::to_integer<std::uint32_t>(carriageReturn)) {
            std::memmove(bytes.data() + out, bytes.data() + in, width);
        } else {
            std::memcpy(bytes.data() + out, lineFeedUnit.data(), width);
            if (in + 2 * width <= whole &&
                valueAt(in + width) == std::to_integer<std::uint32_t>(lineFeed)) {
                in += width;
            }
        }
        out += width;
    }
    const std::size_t partial = bytes.size() - std::max(in, whole);
    std::memmove(bytes.data() + out, bytes.data() + bytes.size() - partial, partial);
    return out + partial;
}

}  // namespace

TextUnit textUnitOf(std::span<const std::byte> bytes) noexcept
{
    const auto startsWith = [bytes](std::initializer_list<unsigned char> mark) {
        return bytes.size() >= mark.size() &&
               std::equal(mark.begin(), mark.end(), bytes.begin(),
                          [](unsigned char expected, std::byte actual) {
                              return std::byte{expected} == actual;
                          });
    };
    if (startsWith({0xFF, 0xFE, 0x00, 0x00})) {
        return TextUnit::utf32LittleEndian;
    }
    if (startsWith({0x00, 0x00, 0xFE, 0xFF})) {
        return TextUnit::utf32BigEndian;
    }
    if (startsWith({0xFF, 0xFE})) {
        return TextUnit::utf16LittleEndian;
    }
    if (startsWith({0xFE, 0xFF})) {
        return TextUnit::utf16BigEndian;
    }
    return TextUnit::byte;
}

std::size_t convertUnitsFrom(std::span<std::byte> bytes, TextUnit unit, std::size_t in,
                             std::size_t out) noexcept
{
    switch (unit) {
    case TextUnit::byte:
        break;
    case TextUnit::utf16LittleEndian:
        return convertWideUnitsFrom<2, false>(bytes, in, out);
    case TextUnit::utf16BigEndian:
        return convertWideUnitsFrom<2, true>(bytes, in, out);
    case TextUnit::utf32LittleEndian:
        return convertWideUnitsFrom<4, false>(bytes, in, out);
    case TextUnit::utf32BigEndian:
        return convertWideUnitsFrom<4, true>(bytes, in, out);
    }
    return convertBytesFrom(bytes, in, out);
}

bool startsWithUnit(std::span<const std::byte> bytes, TextUnit unit, std::byte value) noexcept
{
    const std::size_t width = widthOf(unit);
    if (bytes.size() < width) {
        return false;
    }
    const bool bigEndian = unit == TextUnit::utf16BigEndian || unit == TextUnit::utf32BigEndian;
    const std::size_t low = bigEndian ? width - 1 : 0;
    for (std::size_t part = 0; part < width; ++part) {
        if (bytes[part] != (part == low ? value : std::byte{0})) {
            return false;
        }
    }
    return true;
}

TextContent contentOf(std::span<const std::byte> bytes) noexcept
{
    return contentOf(bytes, textUnitOf(bytes));
}

TextContent contentOf(std::span<const std::byte> bytes, TextUnit unit) noexcept
{
    TextContent content;
    // An empty text may have no memory at all, which memchr must not be given.
    if (bytes.empty()) {
        return content;
    }
    const std::size_t width = widthOf(unit);
    // Whether the unit at `at` is `value`.
    const auto unitIs = [bytes, unit](std::size_t at, std::byte value) {
        return at <= bytes.size() && startsWithUnit(bytes.subspan(at), unit, value);
    };
    if (unit == TextUnit::byte) {
        const void* const nul = std::memchr(bytes.data(), 0, bytes.size());
        if (nul != nullptr) {
            content.firstNul = static_cast<const std::byte*>(nul) - bytes.data();
        }
        for (const void* found = std::memchr(bytes.data(), 13, bytes.size()); found != nullptr;) {
            const auto at =
                static_cast<std::size_t>(static_cast<const std::byte*>(found) - bytes.data());
            if (unitIs(at + 1, lineFeed)) {
                ++content.crLfPairs;
            } else {
                ++content.loneCarriageReturns;
            }
            found = std::memchr(bytes.data() + at + 1, 13, bytes.size() - at - 1);
        }
        return content;
    }
    for (std::size_t at = 0; at + width <= bytes.size(); at += width) {
        if (!unitIs(at, carriageReturn)) {
            continue;
        }
        if (unitIs(at + width, lineFeed)) {
            ++content.crLfPairs;
            at += width;
        } else {
            ++content.loneCarriageReturns;
        }
    }
    return content;
}

std::size_t convertLineEndsPortable(std::span<std::byte> bytes, TextUnit unit) noexcept
{
    // The write position never passes the read position, so the buffer is compacted in place.
    return convertUnitsFrom(bytes, unit, 0, 0);
}

std::size_t convertLineEnds(std::span<std::byte> bytes) noexcept
{
    return convertLineEnds(bytes, textUnitOf(bytes));
}

std::size_t convertLineEnds(std::span<std::byte> bytes, TextUnit unit) noexcept
{
    const auto fastest =
        std::find_if(lineEndKernels.rbegin(), lineEndKernels.rend(),
                     [](const LineEndKernel& kernel) { return kernel.runsHere(); });
    return fastest->convert(bytes, unit);
}

std::size_t convertCrLfPairs(std::span<std::byte> bytes) noexcept
{
    return convertCrLfPairs(bytes, textUnitOf(bytes));
}

std::size_t convertCrLfPairs(std::span<std::byte> bytes, TextUnit unit) noexcept
{
    // An empty text may have no memory at all, which memchr must not be given.
    if (bytes.empty()) {
        return 0;
    }
    const std::size_t width = widthOf(unit);
    // The bytes from `from` on are still to be moved down to `out`; each pair found moves those
    // before its CR and drops the CR.
    std::size_t out = 0;
    std::size_t from = 0;
    const auto dropAt = [&](std::size_t at) {
        std::memmove(bytes.data() + out, bytes.data() + from, at - from);
        out += at - from;
        from = at + width;
    };
    if (unit == TextUnit::byte) {
        for (const void* found = std::memchr(bytes.data(), 13, bytes.size()); found != nullptr;) {
            const auto at =
                static_cast<std::size_t>(static_cast<const std::byte*>(found) - bytes.data());
            if (at + 1 < bytes.size() && bytes[at + 1] == lineFeed) {
                dropAt(at);
            }
            found = std::memchr(bytes.data() + at + 1, 13, bytes.size() - at - 1);
        }
    } else {
        for (std::size_t at = 0; at + 2 * width <= bytes.size(); at += width) {
            if (startsWithUnit(bytes.subspan(at), unit, carriageReturn) &&
                startsWithUnit(bytes.subspan(at + width), unit, lineFeed)) {
                dropAt(at);
                at += width;
            }
        }
    }
    std::memmove(bytes.data() + out, bytes.data() + from, bytes.size() - from);
    return out + bytes.size() - from;
}

std::size_t convertLineEnds(std::span<std::byte> bytes, TextUnit unit,
                            LoneCarriageReturns lone) noexcept
{
    return lone == LoneCarriageReturns::kept ? convertCrLfPairs(bytes, unit)
                                             : convertLineEnds(bytes, unit);
}

}  // namespace corvale
