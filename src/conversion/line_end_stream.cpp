/*
 * Converts or examines a text that arrives in pieces, giving the result the whole text would give
 * although a mark, a unit or a CR LF pair may be split between two pieces. Both classes settle the
 * kind of unit once, from the first bytes, and keep it for the rest. The converter works in place
 * and reports in `carry` how many bytes at the end it left alone, which must head the next call's
 * bytes; the scan copies its leftovers into `held` instead. Pieces must come in order, with `last`
 * set on the final one.
 */
#include "corvale/conversion/line_end_stream.h"

#include "conversion/line_end_kernels.h"

#include <algorithm>
#include <cstring>

namespace corvale {

std::span<std::byte> LineEndStream::convert(std::span<std::byte> bytes, bool last) noexcept
{
    if (!found) {
        // Too few bytes can mislead: FF FE alone reads as UTF-16, but followed by 00 00 it is the
        // UTF-32 mark.
        if (bytes.size() < longestMark && !last) {
            carry = bytes.size();
            return bytes.first(0);
        }
        found = textUnitOf(bytes);
    }
    const TextUnit kind = *found;
    const std::size_t width = widthOf(kind);
    // At the end nothing can complete a partial unit, so it stays in the piece and is passed
    // through unchanged.
    carry = last ? 0 : bytes.size() % width;
    std::span<std::byte> piece = bytes.first(bytes.size() - carry);
    if (loneCarriageReturns == LoneCarriageReturns::kept) {
        // Short of the last piece, the piece holds whole units.
        if (!last && piece.size() >= width &&
            startsWithUnit(piece.last(width), kind, carriageReturn)) {
            // The LF of this CR may open the next piece, so the CR waits with any partial unit: 7
            // bytes of UTF-16 whose third unit is CR give a carry of 1 + 2 = 3.
            carry += width;
            piece = piece.first(piece.size() - width);
        }
        return piece.first(convertCrLfPairs(piece, kind));
    }
    // Returns before `afterCarriageReturn` is set anew, so a CR seen earlier is still remembered
    // when no whole unit has come.
    if (piece.empty()) {
        return piece;
    }
    // That CR already went out as an LF: "a CR" then "LF b" gives "a LF" and "b". The span
    // returned then starts one unit into `bytes`.
    if (afterCarriageReturn && startsWithUnit(piece, kind, lineFeed)) {
        piece = piece.subspan(width);
    }
    const std::size_t whole = piece.size() - piece.size() % width;
    // Must be read before the conversion below, which overwrites the CR in place.
    afterCarriageReturn =
        whole > 0 && startsWithUnit(piece.subspan(whole - width), kind, carriageReturn);
    return piece.first(convertLineEnds(piece, kind));
}

void ContentScan::add(std::span<const std::byte> piece, bool last) noexcept
{
    if (finished()) {
        return;
    }
    if (!kind) {
        if (heldLength == 0 && (piece.size() >= longestMark || last)) {
            kind = textUnitOf(piece);
        } else {
            const std::size_t taken = std::min(longestMark - heldLength, piece.size());
            std::copy_n(piece.begin(), taken,
                        held.begin() + static_cast<std::ptrdiff_t>(heldLength));
            heldLength += taken;
            piece = piece.subspan(taken);
            if (heldLength < longestMark && !last) {
                return;
            }
            // The whole mark's length is whole units of any width; a shorter text ends here.
            const std::span<const std::byte> start(held.data(), heldLength);
            heldLength = 0;
            kind = textUnitOf(start);
            scanUnits(start.first(start.size() - start.size() % widthOf(*kind)));
        }
    }
    const std::size_t width = widthOf(*kind);
    if (heldLength > 0) {
        const std::size_t taken = std::min(width - heldLength, piece.size());
        std::copy_n(piece.begin(), taken, held.begin() + static_cast<std::ptrdiff_t>(heldLength));
        heldLength += taken;
        piece = piece.subspan(taken);
        // Pieces may be shorter than a unit, so filling one can take several calls.
        if (heldLength < width) {
            return;
        }
        heldLength = 0;
        scanUnits(std::span(held.data(), width));
    }
    const std::size_t whole = piece.size() - piece.size() % width;
    scanUnits(piece.first(whole));
    if (!last) {
        heldLength = piece.size() - whole;
        std::copy(piece.begin() + static_cast<std::ptrdiff_t>(whole), piece.end(), held.begin());
    }
}

bool ContentScan::finished() const noexcept
{
    // At this depth wider units need no scan at all, while single bytes are done once both a NUL
    // and a CR were seen.
    return depth == Depth::firstNulAndCarriageReturn && kind &&
           (*kind != TextUnit::byte || (found.firstNul >= 0 && found.hasCarriageReturn()));
}

void ContentScan::scanUnits(std::span<const std::byte> units) noexcept
{
    // An empty span would make the subtraction at the end of this function wrap round.
    if (units.empty() || finished()) {
        return;
    }
    if (depth == Depth::firstNulAndCarriageReturn) {
        // Single bytes only: memchr finds each where a text has it, at the speed of memory.
        if (found.firstNul < 0) {
            if (const void* nul = std::memchr(units.data(), 0, units.size())) {
                // `offset` counts the bytes of earlier calls: a NUL at 10 after 4096 bytes is at
                // 4106.
                found.firstNul = static_cast<std::ptrdiff_t>(offset) +
                                 (static_cast<const std::byte*>(nul) - units.data());
            }
        }
        if (!found.hasCarriageReturn() && std::memchr(units.data(), 13, units.size()) != nullptr) {
            // Only a sign that some CR exists, not a count: it is set for the CR of a pair too.
            found.loneCarriageReturns = 1;
        }
        offset += units.size();
        return;
    }
    const TextContent here = contentOf(units, *kind);
    // The CR that ended the units before was counted alone; with this LF it is a pair.
    if (afterCarriageReturn && startsWithUnit(units, *kind, lineFeed)) {
        --found.loneCarriageReturns;
        ++found.crLfPairs;
    }
    found.crLfPairs += here.crLfPairs;
    found.loneCarriageReturns += here.loneCarriageReturns;
    if (found.firstNul < 0 && here.firstNul >= 0) {
        found.firstNul = static_cast<std::ptrdiff_t>(offset) + here.firstNul;
    }
    afterCarriageReturn =
        startsWithUnit(units.subspan(units.size() - widthOf(*kind)), *kind, carriageReturn);
    offset += units.size();
}

}  // namespace corvale
