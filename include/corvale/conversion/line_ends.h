// Rewriting Windows line ends (CR LF) as Linux line ends (LF) in a buffer of bytes.
#pragma once

#include <cstddef>
#include <span>

namespace corvale {

inline constexpr std::byte carriageReturn{13};
inline constexpr std::byte lineFeed{10};

// What a text is made of: single bytes, or the 2- and 4-byte units of UTF-16 and UTF-32 in
// either byte order.
enum class TextUnit { byte, utf16LittleEndian, utf16BigEndian, utf32LittleEndian, utf32BigEndian };

// The unit that a byte-order mark at the start of `bytes` tells (FF FE 00 00, 00 00 FE FF, FF FE,
// FE FF, checked in that order); single bytes for any other start, UTF-8's mark included.
[[nodiscard]] TextUnit textUnitOf(std::span<const std::byte> bytes) noexcept;

// The bytes of the longest mark: a text's unit is known once this many bytes of it have come, or
// all of it.
inline constexpr std::size_t longestMark = 4;

// The number of bytes in one unit.
[[nodiscard]] constexpr std::size_t widthOf(TextUnit unit) noexcept
{
    switch (unit) {
    case TextUnit::byte:
        return 1;
    case TextUnit::utf16LittleEndian:
    case TextUnit::utf16BigEndian:
        return 2;
    case TextUnit::utf32LittleEndian:
    case TextUnit::utf32BigEndian:
        return 4;
    }
    return 1;
}

// What becomes of a CR not followed by LF. The dialogue and a file named alone make it a line end,
// as the user asked of that one file; a run over many files keeps it, since there a lone CR is far
// more often data (terminal sequences, binary tables, macros) than an old Mac line end.
enum class LoneCarriageReturns { converted, kept };

// What a text holds that decides what to do with it.
struct TextContent {
    // The CR LF pairs, and the CRs followed by anything else or by nothing, which the conversion
    // changes: where there are none, nothing changes.
    std::size_t crLfPairs = 0;
    std::size_t loneCarriageReturns = 0;
    // The offset of the first NUL byte of a text of single bytes, which makes it look binary;
    // -1 for none, and for UTF-16 and UTF-32, whose units hold NUL bytes.
    std::ptrdiff_t firstNul = -1;

    [[nodiscard]] bool hasCarriageReturn() const noexcept
    {
        return crLfPairs + loneCarriageReturns > 0;
    }

    // Whether converting the text with lone CRs `lone` changes it.
    [[nodiscard]] bool changesWith(LoneCarriageReturns lone) const noexcept
    {
        return crLfPairs > 0 || (lone == LoneCarriageReturns::converted && loneCarriageReturns > 0);
    }
};

[[nodiscard]] TextContent contentOf(std::span<const std::byte> bytes) noexcept;
// The same for bytes read as units of `unit` from their start: a piece of a longer text.
[[nodiscard]] TextContent contentOf(std::span<const std::byte> bytes, TextUnit unit) noexcept;

// Rewrites `bytes` in place and returns the new length, never more than the old one, working on
// the units that `textUnitOf` finds. A CR LF pair becomes one LF; a CR followed by anything else,
// or at the very end, becomes one LF and the unit after it is kept. Every other unit, the mark
// included, is kept as it is, in order, and so are the bytes of a partial unit at the very end.
// Uses the fastest way that this processor has.
[[nodiscard]] std::size_t convertLineEnds(std::span<std::byte> bytes) noexcept;
// The same for bytes read as units of `unit` from their start, whatever they start with: a piece
// of a longer text, whose unit its start told.
[[nodiscard]] std::size_t convertLineEnds(std::span<std::byte> bytes, TextUnit unit) noexcept;

// Rewrites `bytes` in place as convertLineEnds does, except that a CR not followed by LF is kept
// as it is: only CR LF pairs become one LF.
[[nodiscard]] std::size_t convertCrLfPairs(std::span<std::byte> bytes) noexcept;
// The same for bytes read as units of `unit` from their start.
[[nodiscard]] std::size_t convertCrLfPairs(std::span<std::byte> bytes, TextUnit unit) noexcept;

// The conversion of units of `unit` that keeps or converts lone CRs as `lone` says.
[[nodiscard]] std::size_t convertLineEnds(std::span<std::byte> bytes, TextUnit unit,
                                          LoneCarriageReturns lone) noexcept;

}  // namespace corvale
