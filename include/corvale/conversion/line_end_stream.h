// Converting the line ends of a text that comes in pieces (read a block at a time), as
// convertLineEnds converts the whole of it: a CR at the end of one piece and an LF at the start
// of the next, and a unit split between two pieces, come out as they would in one piece.
#pragma once

#include "corvale/conversion/line_ends.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace corvale {

// The most bytes a piece may leave for the next: part of a unit, after a CR unit kept back.
inline constexpr std::size_t mostCarried = 2 * longestMark;

class LineEndStream {
public:
    // A stream whose lone CRs are as `lone` says; where they are kept, a CR that ends a piece is
    // carried until the next unit tells whether it is half of a pair.
    explicit LineEndStream(LoneCarriageReturns lone = LoneCarriageReturns::converted) noexcept
        : loneCarriageReturns(lone)
    {
    }

    // Converts the next piece of the text in place and returns the converted bytes, which lie
    // within it. `bytes` holds first the bytes carried from the piece before (`carried()` of the
    // last call; they were left untouched at its end), then those that came since; `last` where
    // the text ends with them. The bytes of a unit cut short at the end, and the first bytes of a
    // text too short yet to tell its unit, are carried: left untouched at the end of `bytes` for
    // the next piece. Nothing is carried from the last piece: a unit cut short there is kept as
    // it is.
    [[nodiscard]] std::span<std::byte> convert(std::span<std::byte> bytes, bool last) noexcept;

    // How many bytes at the end of the last piece were left for the next one.
    [[nodiscard]] std::size_t carried() const noexcept { return carry; }

    // The unit the text's start told; single bytes until it is known.
    [[nodiscard]] TextUnit unit() const noexcept { return found.value_or(TextUnit::byte); }

private:
    LoneCarriageReturns loneCarriageReturns;
    std::optional<TextUnit> found;
    // Whether the last unit of the piece before was a CR, made an LF there: an LF starting this
    // piece is then the second half of its pair, and goes.
    bool afterCarriageReturn = false;
    std::size_t carry = 0;
};

// What a text that comes in pieces of any length holds, as contentOf finds it in the whole: a CR
// that ends one piece and an LF that starts the next are a pair, and a unit split between two
// pieces is read whole.
class ContentScan {
public:
    // How much a scan finds out.
    enum class Depth {
        // Every CR LF pair and lone CR, and the first NUL.
        everything,
        // Only what tells whether a text of single bytes looks binary and would change: its
        // first NUL and its first CR, each looked for until found, that CR counted as lone. A
        // text of wider units, which holds NUL bytes in its units, is not looked into.
        firstNulAndCarriageReturn,
    };

    explicit ContentScan(Depth wanted = Depth::everything) noexcept : depth(wanted) {}

    // Scans the next piece; `last` where the text ends with it. The first bytes of a text too
    // short yet to tell its unit, and those of a unit cut short at the end of a piece, are kept
    // for the next; a unit cut short at the very end holds nothing.
    void add(std::span<const std::byte> piece, bool last) noexcept;

    [[nodiscard]] const TextContent& content() const noexcept { return found; }
    // The unit the text's start told; single bytes until it is known.
    [[nodiscard]] TextUnit unit() const noexcept { return kind.value_or(TextUnit::byte); }

private:
    // Scans units that lie on unit boundaries of the text, `units.size()` a multiple of the
    // unit's width.
    void scanUnits(std::span<const std::byte> units) noexcept;
    // Whether the scan has found all it looks for.
    [[nodiscard]] bool finished() const noexcept;

    Depth depth;
    std::optional<TextUnit> kind;
    TextContent found;
    bool afterCarriageReturn = false;
    // How far into the text the next bytes scanned start.
    std::size_t offset = 0;
    // The bytes kept from the pieces before: the text's start until its unit is known, then the
    // start of a unit cut short.
    std::array<std::byte, longestMark> held{};
    std::size_t heldLength = 0;
};

}  // namespace corvale
