// Fuzzes the line-end conversion: every way of running it must agree with a plain statement of
// the rule, and the result must keep the rule's invariants.
#include "conversion/line_end_kernels.h"
#include "corvale/conversion/line_end_stream.h"
#include "corvale/conversion/line_ends.h"
#include "fuzz_support.h"
#include "line_ends_reference.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using corvale::fuzz_support::check;

using corvale::carriageReturn;
using corvale::lineFeed;

std::vector<std::byte> converted(std::vector<std::byte> bytes, corvale::LineEndConversion convert)
{
    bytes.resize(convert(bytes, corvale::textUnitOf(bytes)));
    return bytes;
}

// The length of the next piece, from 1 to `most` bytes: chosen by the input's own bytes, taken in
// turn, so that the fuzzer steers where the text is split.
std::size_t nextPieceLength(const std::vector<std::byte>& input, std::size_t& choice,
                            std::size_t most)
{
    if (input.empty()) {
        return 0;
    }
    return 1 + std::to_integer<std::size_t>(input[choice++ % input.size()]) % most;
}

// The conversion of `input` as it runs on a text read a block at a time: split at the points the
// input chooses, each piece after the bytes the one before carried.
std::vector<std::byte> streamed(const std::vector<std::byte>& input)
{
    corvale::LineEndStream stream;
    std::vector<std::byte> out;
    std::vector<std::byte> piece;
    std::size_t at = 0;
    std::size_t choice = 0;
    while (true) {
        const std::size_t length = std::min(nextPieceLength(input, choice, 64), input.size() - at);
        piece.insert(piece.end(), input.begin() + static_cast<std::ptrdiff_t>(at),
                     input.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        const bool last = at == input.size();
        const std::span<std::byte> done = stream.convert(piece, last);
        out.insert(out.end(), done.begin(), done.end());
        if (last) {
            check(stream.carried() == 0);
            return out;
        }
        piece.erase(piece.begin(), piece.end() - static_cast<std::ptrdiff_t>(stream.carried()));
    }
}

// What `input` holds as a scan of `depth` finds it a piece at a time, split at the points the
// input chooses.
corvale::ContentScan scannedInPieces(const std::vector<std::byte>& input,
                                     corvale::ContentScan::Depth depth)
{
    corvale::ContentScan scan(depth);
    std::size_t choice = 0;
    std::size_t at = 0;
    do {
        const std::size_t length = std::min(nextPieceLength(input, choice, 64), input.size() - at);
        scan.add(std::span(input).subspan(at, length), at + length == input.size());
        at += length;
    } while (at < input.size());
    return scan;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* first = reinterpret_cast<const std::byte*>(data);
    const std::vector<std::byte> input(first, first + size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string reference = corvale::test_support::referenceConversion(text);
    const auto* referenceBytes = reinterpret_cast<const std::byte*>(reference.data());
    const std::vector<std::byte> expected(referenceBytes, referenceBytes + reference.size());

    check(converted(input, corvale::convertLineEnds) == expected);
    check(streamed(input) == expected);
    const corvale::TextContent whole = corvale::contentOf(input);
    const corvale::TextContent pieces =
        scannedInPieces(input, corvale::ContentScan::Depth::everything).content();
    check(pieces.crLfPairs == whole.crLfPairs &&
          pieces.loneCarriageReturns == whole.loneCarriageReturns &&
          pieces.firstNul == whole.firstNul);
    const corvale::ContentScan looked =
        scannedInPieces(input, corvale::ContentScan::Depth::firstNulAndCarriageReturn);
    check(looked.content().firstNul == whole.firstNul);
    check(looked.unit() != corvale::TextUnit::byte ||
          looked.content().hasCarriageReturn() == whole.hasCarriageReturn());
    for (const corvale::LineEndKernel& kernel : corvale::lineEndKernels) {
        if (kernel.runsHere()) {
            check(converted(input, kernel.convert) == expected);
        }
    }

    // Whole units are dropped or kept, never split.
    const std::size_t width = corvale::widthOf(corvale::textUnitOf(input));
    check(expected.size() <= size && (size - expected.size()) % width == 0);
    if (width != 1) {
        return 0;
    }
    std::size_t pairs = 0;
    for (std::size_t i = 0; i + 1 < size; ++i) {
        pairs += input[i] == carriageReturn && input[i + 1] == lineFeed ? 1 : 0;
    }
    const auto count = [](const std::vector<std::byte>& bytes, std::byte value) {
        return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), value));
    };
    check(count(expected, carriageReturn) == 0);
    check(expected.size() == size - pairs);
    check(count(expected, lineFeed) ==
          count(input, lineFeed) + count(input, carriageReturn) - pairs);
    return 0;
}
