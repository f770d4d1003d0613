#include "corvale/conversion/line_end_stream.h"

namespace corvale {

namespace {

// The longest byte-order mark, which textUnitOf must see whole.
constexpr std::size_t longestMark = 4;

// Whether the unit at the start of `bytes` is the one holding `value`.
bool startsWithUnit(std::span<const std::byte> bytes, TextUnit unit, std::byte value) noexcept
{
    const std::size_t width = widthOf(unit);
    if (bytes.size() < width) {
        return false;
    }
    const bool bigEndian = unit == TextUnit::utf16BigEndian || unit == TextUnit::utf32BigEndian;
    for (std::size_t part = 0; part < width; ++part) {
        const std::size_t low = bigEndian ? width - 1 : 0;
        if (bytes[part] != (part == low ? value : std::byte{0})) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::span<std::byte> LineEndStream::convert(std::span<std::byte> bytes, bool last) noexcept
{
    if (!found) {
        if (bytes.size() < longestMark && !last) {
            carry = bytes.size();
            return bytes.first(0);
        }
        found = textUnitOf(bytes);
    }
    const TextUnit kind = *found;
    const std::size_t width = widthOf(kind);
    carry = last ? 0 : bytes.size() % width;
    std::span<std::byte> piece = bytes.first(bytes.size() - carry);
    if (piece.empty()) {
        return piece;
    }
    if (afterCarriageReturn && startsWithUnit(piece, kind, lineFeed)) {
        piece = piece.subspan(width);
    }
    const std::size_t whole = piece.size() - piece.size() % width;
    afterCarriageReturn =
        whole > 0 && startsWithUnit(piece.subspan(whole - width), kind, carriageReturn);
    return piece.first(convertLineEnds(piece, kind));
}

void ContentScan::add(std::span<const std::byte> piece) noexcept
{
    if (piece.empty()) {
        return;
    }
    if (!kind) {
        kind = textUnitOf(piece);
    }
    const TextContent here = contentOf(piece, *kind);
    // The CR that ended the piece before was counted alone; with this LF it is a pair.
    if (afterCarriageReturn && startsWithUnit(piece, *kind, lineFeed)) {
        --found.loneCarriageReturns;
        ++found.crLfPairs;
    }
    found.crLfPairs += here.crLfPairs;
    found.loneCarriageReturns += here.loneCarriageReturns;
    if (found.firstNul < 0 && here.firstNul >= 0) {
        found.firstNul = static_cast<std::ptrdiff_t>(offset) + here.firstNul;
    }
    const std::size_t width = widthOf(*kind);
    const std::size_t whole = piece.size() - piece.size() % width;
    afterCarriageReturn =
        whole > 0 && startsWithUnit(piece.subspan(whole - width), *kind, carriageReturn);
    offset += piece.size();
}

}  // namespace corvale
