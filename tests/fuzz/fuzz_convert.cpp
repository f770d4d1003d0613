// Fuzzes the line-end conversion: every way of running it must agree with a plain statement of
// the rule, and the result must keep the rule's invariants.
#include "conversion/line_end_kernels.h"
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
