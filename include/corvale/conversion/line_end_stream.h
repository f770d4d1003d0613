// Converting the line ends of a text that comes in pieces (read a block at a time), as
// convertLineEnds converts the whole of it: a CR at the end of one piece and an LF at the start
// of the next, and a unit split between two pieces, come out as they would in one piece.
#pragma once

#include "corvale/conversion/line_ends.h"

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

// What a text that comes in pieces holds, as contentOf finds it in the whole: a CR that ends one
// piece and an LF that starts the next are a pair. Every piece but the last must hold whole units
// of any form (a multiple of 4 bytes), and the first at least 4 bytes unless it is the only one.
class ContentScan {
public:
    void add(std::span<const std::byte> piece) noexcept;

    [[nodiscard]] const TextContent& content() const noexcept { return found; }
    // The unit the text's start told; single bytes before the first piece.
    [[nodiscard]] TextUnit unit() const noexcept { return kind.value_or(TextUnit::byte); }

private:
    std::optional<TextUnit> kind;
    TextContent found;
    bool afterCarriageReturn = false;
    // How far into the text the next piece starts.
    std::size_t offset = 0;
};

}  // namespace corvale
