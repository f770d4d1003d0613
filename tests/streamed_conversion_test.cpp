// The conversion of a text read a block at a time, at the edges of its blocks: a CR that ends a
// block is judged by the unit that starts the next, whichever rule the lone CRs follow.
#include "dialogue/streamed_conversion.h"

#include "test_support.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvale {
namespace {

using test_support::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

struct BlockEdge {
    const char* name;
    // The bytes after enough "x" (of single bytes, or UTF-16 units after a mark) that the first
    // of them ends the first block.
    std::string tail;
    std::string keptTail;
    std::string convertedTail;
    bool utf16 = false;
};

class StreamedConversionTest : public ::testing::TestWithParam<BlockEdge> {
protected:
    // `text` converted a block of streamBlock bytes at a time, each read after the bytes the
    // last one carried, as the runs read files, with lone CRs as `lone` says.
    static std::string convertedInBlocks(const std::string& text, LoneCarriageReturns lone)
    {
        BlockConversion conversion(false, lone);
        std::vector<std::byte> buffer(streamBlock + mostCarried);
        std::string out;
        std::size_t carried = 0;
        for (std::size_t at = 0, last = 0; last == 0;) {
            const std::size_t got = std::min(streamBlock, text.size() - at);
            std::memcpy(buffer.data() + carried, text.data() + at, got);
            at += got;
            last = got < streamBlock ? 1 : 0;
            const Outcome<std::span<const std::byte>, StreamProblem> made =
                conversion.convert(std::span(buffer.data(), carried + got), last != 0);
            EXPECT_TRUE(made.ok());
            if (!made.ok()) {
                return out;
            }
            out.append(reinterpret_cast<const char*>(made.value().data()), made.value().size());
            const std::size_t next = conversion.carried();
            std::memmove(buffer.data(), buffer.data() + carried + got - next, next);
            carried = next;
        }
        return out;
    }
};

TEST_P(StreamedConversionTest, JudgesACarriageReturnThatEndsABlockByTheNextBlock)
{
    const auto widened = [utf16 = GetParam().utf16](const std::string& text) {
        return corvale::test_support::widenedToUtf16(text, utf16);
    };
    const std::string start = GetParam().utf16
                                  ? "\xff\xfe" + widened(std::string(streamBlock / 2 - 2, 'x'))
                                  : std::string(streamBlock - 1, 'x');
    const std::string text = start + widened(GetParam().tail);
    EXPECT_TRUE(convertedInBlocks(text, LoneCarriageReturns::kept) ==
                start + widened(GetParam().keptTail))
        << "kept differs";
    EXPECT_TRUE(convertedInBlocks(text, LoneCarriageReturns::converted) ==
                start + widened(GetParam().convertedTail))
        << "converted differs";
}

const BlockEdge blockEdges[] = {
    {"LoneCarriageReturnThenALetter", "\ry\r\n", "\ry\n", "\ny\n"},
    {"PairSplit", "\r\ny", "\ny", "\ny"},
    {"CarriageReturnEndsTheText", "\r", "\r", "\n"},
    {"CarriageReturnBeforeAPair", "\r\r\n", "\r\n", "\n\n"},
    {"EscapeAfterTheCarriageReturn",
     "\r\x1b"
     "3\r",
     "\r\x1b"
     "3\r",
     "\n\x1b"
     "3\n"},
    {"Utf16LoneCarriageReturnThenALetter", "\ry", "\ry", "\ny", true},
    {"Utf16PairSplit", "\r\ny", "\ny", "\ny", true},
};

INSTANTIATE_TEST_SUITE_P(Table, StreamedConversionTest, ::testing::ValuesIn(blockEdges),
                         test_support::rowName);

}  // namespace
}  // namespace corvale
