#include "corvale/conversion/line_end_stream.h"

#include "conversion/line_end_kernels.h"

namespace corvale {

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
    if (loneCarriageReturns == LoneCarriageReturns::kept) {
        // Short of the last piece, the piece holds whole units.
        if (!last && piece.size() >= width &&
            startsWithUnit(piece.last(width), kind, carriageReturn)) {
            carry += width;
            piece = piece.first(piece.size() - width);
        }
        return piece.first(convertCrLfPairs(piece, kind));
    }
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
