#include "corvale/conversion/line_ends.h"

#include "corvale/conversion/line_end_stream.h"

#include "conversion/line_end_kernels.h"
#include "line_ends_reference.h"
#include "test_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace corvale {
namespace {

using test_support::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

// Every way the conversion can run on this processor, and the one the program chooses; each must
// give the same bytes.
const std::vector<LineEndKernel> implementations = [] {
    std::vector<LineEndKernel> ways{{"chosen", convertLineEnds, runsAnywhere}};
    std::copy_if(lineEndKernels.begin(), lineEndKernels.end(), std::back_inserter(ways),
                 [](const LineEndKernel& kernel) { return kernel.runsHere(); });
    return ways;
}();

// A way this processor cannot run is not tested here: say so.
TEST(LineEndsImplementationsTest, EveryWayBuiltInRunsOnThisProcessor)
{
    for (const LineEndKernel& kernel : lineEndKernels) {
        if (!kernel.runsHere()) {
            GTEST_SKIP() << "this processor cannot run the " << kernel.name
                         << " way, which is not tested here";
        }
    }
    EXPECT_EQ(implementations.size(), lineEndKernels.size() + 1);
}

// Memory whose last byte is followed by a page that cannot be touched, so that any read or
// write past the end stops the test at once, with or without a sanitizer.
class GuardedBytes {
public:
    explicit GuardedBytes(const std::string& text)
        : pageSize(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))),
          mappedLength((text.size() + pageSize - 1) / pageSize * pageSize + pageSize)
    {
        void* mapped = ::mmap(nullptr, mappedLength, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            throw std::bad_alloc();
        }
        start = static_cast<std::byte*>(mapped);
        ::mprotect(start + mappedLength - pageSize, pageSize, PROT_NONE);
        bytes = std::span(start + mappedLength - pageSize - text.size(), text.size());
        std::copy(text.begin(), text.end(), reinterpret_cast<char*>(bytes.data()));
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    ~GuardedBytes() { ::munmap(start, mappedLength); }

    std::span<std::byte> bytes;

private:
    std::size_t pageSize;
    std::size_t mappedLength;
    std::byte* start = nullptr;
};

std::string converted(const std::string& text, LineEndConversion convert)
{
    GuardedBytes guarded(text);
    const std::size_t length = convert(guarded.bytes, textUnitOf(guarded.bytes));
    return {reinterpret_cast<const char*>(guarded.bytes.data()), length};
}

using test_support::referenceConversion;

// Enough CR LF pairs before a case that the bytes dropped open the widest gap any block-wise loop
// waits for, and enough text after it for that loop to reach the case.
const std::string droppedPairs = [] {
    std::string pairs;
    for (int pair = 0; pair < 40; ++pair) {
        pairs += "\r\n";
    }
    return pairs;
}();
const std::string before = droppedPairs + std::string(37, 'p');
const std::string beforeConverted = std::string(40, '\n') + std::string(37, 'p');
const std::string after(80, 'p');

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

class LineEndsTest : public ::testing::TestWithParam<Case> {};

TEST_P(LineEndsTest, ConvertsAsExpected)
{
    EXPECT_EQ(referenceConversion(GetParam().input), GetParam().expected);
    for (const LineEndKernel& implementation : implementations) {
        EXPECT_EQ(converted(GetParam().input, implementation.convert), GetParam().expected)
            << implementation.name;
        // The same input inside a longer text, so that every block-wise loop sees it too.
        EXPECT_EQ(converted(before + GetParam().input + after, implementation.convert),
                  beforeConverted + GetParam().expected + after)
            << implementation.name;
    }
}

const Case cases[] = {
    // Ordinary Windows text.
    {"TwoLines", "ab\r\ncd\r\n", "ab\ncd\n"},
    {"WalkThrough", "ab\r\ncd\r\nef\r\n", "ab\ncd\nef\n"},
    {"LastLineUnterminated", "a\r\nb", "a\nb"},
    {"OnlyLineEnds", "\r\n\r\n", "\n\n"},
    {"Empty", "", ""},
    // Text that holds no CR is left alone.
    {"NoCarriageReturn", "plain text\twith tabs", "plain text\twith tabs"},
    {"LoneLineFeed", "a\n", "a\n"},
    {"LineFeedsOnly", "\n\n\n", "\n\n\n"},
    // A CR without its LF becomes a line end and keeps the byte after it.
    {"CarriageReturnLast", "a\r", "a\n"},
    {"CarriageReturnOnly", "\r", "\n"},
    {"CarriageReturnBeforeLetter", "a\rb\r\n", "a\nb\n"},
    {"CarriageReturnTwice", "\r\r\n", "\n\n"},
    {"LineFeedBeforeCarriageReturn", "\n\r", "\n\n"},
    {"CarriageReturnsInARow", "\r\r\r", "\n\n\n"},
    // Bytes of any value pass through unchanged.
    {"HighAndNulBytes", std::string("\xff\x00\r\n\x80", 5), std::string("\xff\x00\n\x80", 4)},
    // Only a mark of UTF-16 or UTF-32 at the very start makes the units wider.
    {"Utf8Mark", "\xEF\xBB\xBF\x61\r\n", "\xEF\xBB\xBF\x61\n"},
    {"MarkNotAtStart", std::string("a\xFF\xFE\r\0\n\0", 7), std::string("a\xFF\xFE\n\0\n\0", 7)},
};

INSTANTIATE_TEST_SUITE_P(Table, LineEndsTest, ::testing::ValuesIn(cases), test_support::rowName);

TEST(LineEndsLinesTest, MatchesTheReferenceOnLinesOfText)
{
    // Lines of any length up to a few blocks, mostly ended by CR LF, at times by CR or LF alone.
    std::mt19937 random(56);
    std::uniform_int_distribution<int> lineLength(0, 90);
    std::uniform_int_distribution<int> ending(0, 9);
    std::uniform_int_distribution<std::size_t> textLength(0, 4000);
    const char* const endings[] = {"\r\n", "\r\n", "\r\n", "\r\n", "\r\n",
                                   "\r\n", "\r\n", "\r\n", "\r",   "\n"};
    for (int round = 0; round < 2000; ++round) {
        std::string input;
        const std::size_t length = textLength(random);
        while (input.size() < length) {
            input.append(static_cast<std::size_t>(lineLength(random)), 'x');
            input += endings[ending(random)];
        }
        input.resize(length);
        const std::string expected = referenceConversion(input);
        for (const LineEndKernel& implementation : implementations) {
            ASSERT_EQ(converted(input, implementation.convert), expected)
                << implementation.name << ", round " << round;
        }
    }
}

struct Mix {
    const char* name;
    std::string alphabet;
    std::size_t longest;
};

class LineEndsRandomTest : public ::testing::TestWithParam<Mix> {};

TEST_P(LineEndsRandomTest, MatchesTheReference)
{
    std::mt19937 random(20261215);
    const std::string& alphabet = GetParam().alphabet;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, GetParam().longest);
    for (int round = 0; round < 2000; ++round) {
        std::string input(length(random), '\0');
        for (char& byte : input) {
            byte = alphabet[pick(random)];
        }
        const std::string expected = referenceConversion(input);
        for (const LineEndKernel& implementation : implementations) {
            ASSERT_EQ(converted(input, implementation.convert), expected)
                << implementation.name << ", round " << round;
        }
    }
}

const Mix mixes[] = {
    // Every neighbourhood of CR and LF turns up often.
    {"DenseLineEnds", "\r\n\r\nab\x0d\xff", 300},
    // Long runs without a CR, as in ordinary text.
    {"SparseLineEnds", std::string(60, 'a') + "\r\n\n\r", 3000},
    // Old Mac text, where a CR stands alone.
    {"LoneCarriageReturns", "abcdefgh\r", 1000},
};

INSTANTIATE_TEST_SUITE_P(Mixes, LineEndsRandomTest, ::testing::ValuesIn(mixes),
                         test_support::rowName);

TEST(TextUnitTest, TheMarkAtTheStartChoosesTheUnit)
{
    const struct {
        std::string start;
        TextUnit unit;
    } starts[] = {
        {std::string("\xFF\xFE\0\0", 4), TextUnit::utf32LittleEndian},
        {std::string("\0\0\xFE\xFF", 4), TextUnit::utf32BigEndian},
        {"\xFF\xFE", TextUnit::utf16LittleEndian},
        {std::string("\xFF\xFE\0", 3), TextUnit::utf16LittleEndian},
        {std::string("\xFF\xFE\0a", 4), TextUnit::utf16LittleEndian},
        {"\xFE\xFF", TextUnit::utf16BigEndian},
        {"\xEF\xBB\xBF", TextUnit::byte},
        {"\xFF", TextUnit::byte},
        {"a\xFF\xFE", TextUnit::byte},
        {"", TextUnit::byte},
    };
    for (const auto& [start, unit] : starts) {
        EXPECT_EQ(textUnitOf(std::as_bytes(std::span(start))), unit)
            << ::testing::PrintToString(start);
    }
}

// The forms of Unicode text with wider units, each written with its mark.
struct Form {
    const char* name;
    std::size_t width;
    bool bigEndian;
};

const Form forms[] = {
    {"Utf16LittleEndian", 2, false},
    {"Utf16BigEndian", 2, true},
    {"Utf32LittleEndian", 4, false},
    {"Utf32BigEndian", 4, true},
};

// The bytes of the code points `text` in `form`; UTF-16 takes a surrogate pair above U+FFFF.
std::string encoded(const std::u32string& text, const Form& form)
{
    std::string bytes;
    const auto putUnit = [&](std::uint32_t unit) {
        for (std::size_t k = 0; k < form.width; ++k) {
            const std::size_t shift = 8 * (form.bigEndian ? form.width - 1 - k : k);
            bytes += static_cast<char>(unit >> shift & 0xFFU);
        }
    };
    for (const char32_t point : text) {
        if (form.width == 2 && point > 0xFFFF) {
            putUnit(0xD800 + ((point - 0x10000) >> 10U));
            putUnit(0xDC00 + ((point - 0x10000) & 0x3FFU));
        } else {
            putUnit(point);
        }
    }
    return bytes;
}

struct WideCase {
    const char* name;
    std::u32string input;
    std::u32string expected;
    // Bytes after the last whole unit, kept as they are.
    std::string partialUnit;
};

class WideLineEndsTest : public ::testing::TestWithParam<WideCase> {};

TEST_P(WideLineEndsTest, ConvertsInUnitsOfEachForm)
{
    const std::u32string mark = U"\uFEFF";
    // The byte table's padding, one unit for each of its bytes.
    const auto widened = [](const std::string& text) {
        return std::u32string(text.begin(), text.end());
    };
    const std::u32string wideBefore = widened(before);
    const std::u32string wideBeforeConverted = widened(beforeConverted);
    const std::u32string wideAfter = widened(after);
    const std::string& partial = GetParam().partialUnit;
    for (const Form& form : forms) {
        const std::string input = encoded(mark + GetParam().input, form) + partial;
        const std::string expected = encoded(mark + GetParam().expected, form) + partial;
        EXPECT_EQ(referenceConversion(input), expected) << form.name;
        // The same behind enough dropped pairs to reach the block-wise loops.
        const std::string padded = encoded(mark + wideBefore + GetParam().input, form) +
                                   (partial.empty() ? encoded(wideAfter, form) : partial);
        const std::string paddedExpected =
            encoded(mark + wideBeforeConverted + GetParam().expected, form) +
            (partial.empty() ? encoded(wideAfter, form) : partial);
        for (const LineEndKernel& implementation : implementations) {
            EXPECT_EQ(converted(input, implementation.convert), expected)
                << form.name << ", " << implementation.name;
            EXPECT_EQ(converted(padded, implementation.convert), paddedExpected)
                << form.name << ", " << implementation.name << ", padded";
        }
    }
}

const WideCase wideCases[] = {
    {"CrLf", U"ab\r\ncd\r\n", U"ab\ncd\n", ""},
    {"LoneCarriageReturn", U"a\rb\r\n", U"a\nb\n", ""},
    {"CarriageReturnLast", U"a\r", U"a\n", ""},
    {"CarriageReturnBeforeAPartialUnit", U"a\r", U"a\n", "\n"},
    {"PartialCarriageReturnAfterACarriageReturn", U"a\r", U"a\n", "\r"},
    {"MarkAlone", U"", U"", ""},
    {"LineFeedsAlone", U"\n\n", U"\n\n", ""},
    // Letters whose units hold a byte 0x0D or 0x0A are letters, not line ends.
    {"CWithCaron", U"\u010D\r\n\u010D", U"\u010D\n\u010D", ""},
    {"Malayalam", U"\u0D0A\u0D0D\r\n", U"\u0D0A\u0D0D\n", ""},
    {"Gurmukhi", U"\u0A0D\u0A0A\r\n", U"\u0A0D\u0A0A\n", ""},
    {"LetterAfterCarriageReturn", U"\r\u0A0D", U"\n\u0A0D", ""},
    {"SurrogatePair", U"\U0001F600\r\n\U00010D0A\r", U"\U0001F600\n\U00010D0A\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, WideLineEndsTest, ::testing::ValuesIn(wideCases),
                         test_support::rowName);

// A text converted as pieces of it come, each piece read after the bytes the last one carried,
// as a reader of blocks does; `cuts` are where the pieces end, in order.
std::string streamed(const std::string& text, const std::vector<std::size_t>& cuts,
                     LoneCarriageReturns lone = LoneCarriageReturns::converted)
{
    LineEndStream stream(lone);
    std::string out;
    std::vector<std::byte> buffer;
    std::size_t at = 0;
    for (std::size_t piece = 0; piece <= cuts.size(); ++piece) {
        const std::size_t end =
            piece < cuts.size() ? std::clamp(cuts[piece], at, text.size()) : text.size();
        const auto* first = reinterpret_cast<const std::byte*>(text.data());
        buffer.insert(buffer.end(), first + at, first + end);
        at = end;
        const std::span<std::byte> converted = stream.convert(buffer, piece == cuts.size());
        out.append(reinterpret_cast<const char*>(converted.data()), converted.size());
        buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(stream.carried()));
    }
    EXPECT_EQ(buffer.size(), 0U) << "bytes carried past the end";
    return out;
}

struct StreamCase {
    std::string name;
    std::string text;
};

class LineEndStreamTest : public ::testing::TestWithParam<StreamCase> {};

// Cut anywhere, once or into pieces of any small size, a text converts as it does whole.
TEST_P(LineEndStreamTest, ConvertsPiecesAsTheWholeText)
{
    const std::string& text = GetParam().text;
    const std::string whole = converted(text, convertLineEnds);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        EXPECT_EQ(streamed(text, {cut}), whole) << "cut at " << cut;
    }
    for (std::size_t size = 1; size <= 9; ++size) {
        std::vector<std::size_t> cuts;
        for (std::size_t cut = size; cut < text.size(); cut += size) {
            cuts.push_back(cut);
        }
        EXPECT_EQ(streamed(text, cuts), whole) << "pieces of " << size;
    }
    // Pieces that bring nothing new, between others.
    EXPECT_EQ(streamed(text, {0, 1, 1, text.size() / 2, text.size() / 2, text.size()}), whole);
}

const std::vector<StreamCase> streamCases = [] {
    std::vector<StreamCase> rows{
        {"Bytes", "a\r\nb\r\rc\r\n\r\n\n\r"},
        {"CarriageReturnAlone", "\r"},
        {"PairAlone", "\r\n"},
        {"PairsOnly", "\r\n\r\n\r\n"},
        {"Empty", ""},
        // Starts that look like a mark until the text ends.
        {"Utf16MarkAlone", "\xff\xfe"},
        {"Utf16MarkAndAByte", "\xff\xfe\x0d"},
        {"Utf8Mark", "\xef\xbb\xbf\r\n"},
        {"NulLater", std::string("abc\r\ndefg\r\nhi\0j\r", 16)},
        {"NulFirst", std::string("\0a\r\n", 4)},
        {"NulAfterTheOnlyCarriageReturn", std::string("ab\rcdefg\0", 9)},
        {"NulWithoutCarriageReturn", std::string("abcde\0\0f\n", 9)},
    };
    for (const Form& form : forms) {
        const std::string partial = form.width == 2 ? std::string("\r") : std::string("\r\0\0", 3);
        rows.push_back({form.name, encoded(U"\uFEFFab\r\n\r\r\n\u0D0A\u010D\r", form)});
        rows.push_back(
            {std::string(form.name) + "CutShort", encoded(U"\uFEFF\r\n\r", form) + partial});
    }
    return rows;
}();

INSTANTIATE_TEST_SUITE_P(Table, LineEndStreamTest, ::testing::ValuesIn(streamCases),
                         test_support::rowName);

// What a text holds as a scan of `depth` finds it in pieces; `cuts` are where the pieces end, in
// order.
ContentScan scanned(const std::string& text, const std::vector<std::size_t>& cuts,
                    ContentScan::Depth depth)
{
    const auto bytes = std::as_bytes(std::span(text));
    ContentScan scan(depth);
    std::size_t at = 0;
    for (std::size_t piece = 0; piece <= cuts.size(); ++piece) {
        const std::size_t end =
            piece < cuts.size() ? std::clamp(cuts[piece], at, text.size()) : text.size();
        scan.add(bytes.subspan(at, end - at), piece == cuts.size());
        at = end;
    }
    return scan;
}

// Every way of cutting a text that ConvertsPiecesAsTheWholeText tries.
std::vector<std::vector<std::size_t>> cutsOf(const std::string& text)
{
    std::vector<std::vector<std::size_t>> ways;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        ways.push_back({cut});
    }
    for (std::size_t size = 1; size <= 9; ++size) {
        std::vector<std::size_t> cuts;
        for (std::size_t cut = size; cut < text.size(); cut += size) {
            cuts.push_back(cut);
        }
        ways.push_back(cuts);
    }
    ways.push_back({0, 1, 1, text.size() / 2, text.size() / 2, text.size()});
    return ways;
}

std::string described(const std::vector<std::size_t>& cuts)
{
    std::string said = "cut at";
    for (const std::size_t cut : cuts) {
        said += ' ';
        said += std::to_string(cut);
    }
    return said;
}

// Cut anywhere, a text holds what it holds whole.
TEST_P(LineEndStreamTest, CountsWhatPiecesHoldAsTheWholeText)
{
    const std::string& text = GetParam().text;
    const auto bytes = std::as_bytes(std::span(text));
    const TextContent whole = contentOf(bytes);
    for (const std::vector<std::size_t>& cuts : cutsOf(text)) {
        const ContentScan scan = scanned(text, cuts, ContentScan::Depth::everything);
        EXPECT_EQ(scan.content().crLfPairs, whole.crLfPairs) << described(cuts);
        EXPECT_EQ(scan.content().loneCarriageReturns, whole.loneCarriageReturns) << described(cuts);
        EXPECT_EQ(scan.content().firstNul, whole.firstNul) << described(cuts);
        EXPECT_EQ(scan.unit(), textUnitOf(bytes)) << described(cuts);
    }
}

// Cut anywhere, a text of single bytes has its first NUL where it has it whole, and a CR where it
// has one whole.
TEST_P(LineEndStreamTest, FindsTheFirstNulAndCarriageReturnAsInTheWholeText)
{
    const std::string& text = GetParam().text;
    const auto bytes = std::as_bytes(std::span(text));
    const TextContent whole = contentOf(bytes);
    for (const std::vector<std::size_t>& cuts : cutsOf(text)) {
        const ContentScan scan = scanned(text, cuts, ContentScan::Depth::firstNulAndCarriageReturn);
        EXPECT_EQ(scan.unit(), textUnitOf(bytes)) << described(cuts);
        EXPECT_EQ(scan.content().firstNul, whole.firstNul) << described(cuts);
        if (scan.unit() == TextUnit::byte) {
            EXPECT_EQ(scan.content().hasCarriageReturn(), whole.hasCarriageReturn())
                << described(cuts);
        }
    }
}

// Where lone CRs are kept, cut anywhere, a text converts as convertCrLfPairs converts it whole:
// a CR that ends a piece waits for the next to tell whether an LF follows it.
TEST_P(LineEndStreamTest, KeepsLoneCarriageReturnsAcrossPiecesAsTheWholeText)
{
    const std::string& text = GetParam().text;
    const std::string whole = converted(text, convertCrLfPairs);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        EXPECT_EQ(streamed(text, {cut}, LoneCarriageReturns::kept), whole) << "cut at " << cut;
    }
    for (std::size_t size = 1; size <= 9; ++size) {
        std::vector<std::size_t> cuts;
        for (std::size_t cut = size; cut < text.size(); cut += size) {
            cuts.push_back(cut);
        }
        EXPECT_EQ(streamed(text, cuts, LoneCarriageReturns::kept), whole) << "pieces of " << size;
    }
    EXPECT_EQ(streamed(text, {0, 1, 1, text.size() / 2, text.size() / 2, text.size()},
                       LoneCarriageReturns::kept),
              whole);
}

// Only CR LF is a line end: each pair becomes LF, every other CR stays where it is.
struct KeptCase {
    const char* name;
    std::string input;
    std::string expected;
};

class KeptLoneCarriageReturnsTest : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptLoneCarriageReturnsTest, ConvertsOnlyPairs)
{
    EXPECT_EQ(converted(GetParam().input, convertCrLfPairs), GetParam().expected);
    const TextContent content = contentOf(std::as_bytes(std::span(GetParam().input)));
    EXPECT_EQ(content.changesWith(LoneCarriageReturns::kept),
              GetParam().expected != GetParam().input);
}

const KeptCase keptCases[] = {
    {"OnlyLoneCarriageReturns", "old\rmac\rtext\r", "old\rmac\rtext\r"},
    {"OneCarriageReturnInsideALine", "a\r\nb\rc\r\nd\r\n", "a\nb\rc\nd\n"},
    {"TerminalSequence",
     "\r\x1b"
     "3\r",
     "\r\x1b"
     "3\r"},
    {"CarriageReturnBeforeAPair", "\r\r\n", "\r\n"},
    {"PairAtTheEnd", "x\r\n", "x\n"},
    {"CarriageReturnLast", "x\r\ny\r", "x\ny\r"},
    {"Empty", "", ""},
    {"NoCarriageReturn", "a\nb", "a\nb"},
    {"Utf16OneCarriageReturnInsideALine",
     std::string("\xff\xfe"
                 "a\0\r\0b\0\r\0\n\0",
                 12),
     std::string("\xff\xfe"
                 "a\0\r\0b\0\n\0",
                 10)},
    // A byte 13 that is half of another unit is no CR, and a pair's LF must be a whole unit.
    {"Utf16UnitsHoldingThirteen",
     std::string("\xff\xfe"
                 "\r\x01\r\0\n\x01",
                 8),
     std::string("\xff\xfe"
                 "\r\x01\r\0\n\x01",
                 8)},
    {"Utf32BigEndianPair",
     std::string("\0\0\xfe\xff"
                 "\0\0\0\r\0\0\0\n\0\0\0\r",
                 16),
     std::string("\0\0\xfe\xff"
                 "\0\0\0\n\0\0\0\r",
                 12)},
};

INSTANTIATE_TEST_SUITE_P(Table, KeptLoneCarriageReturnsTest, ::testing::ValuesIn(keptCases),
                         test_support::rowName);

// Random texts of every form, dense with CR and LF, against the plain statement of the rule.
TEST(KeptLoneCarriageReturnsRandomTest, MatchesTheReference)
{
    const std::string alphabet("\r\n\r\nab\r\0", 8);
    std::mt19937 random(20261218);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 200);
    const std::string marks[] = {"", "\xff\xfe", "\xfe\xff", std::string("\xff\xfe\0\0", 4),
                                 std::string("\0\0\xfe\xff", 4)};
    for (int round = 0; round < 4000; ++round) {
        std::string text = marks[static_cast<std::size_t>(round) % std::size(marks)];
        for (std::size_t at = length(random); at > 0; --at) {
            text += alphabet[pick(random)];
        }
        ASSERT_EQ(converted(text, convertCrLfPairs), test_support::referenceConversion(text, true))
            << "round " << round;
    }
}

class WideLineEndsRandomTest : public ::testing::TestWithParam<Form> {};

TEST_P(WideLineEndsRandomTest, MatchesTheReference)
{
    // Units that are line ends, and letters whose bytes look like them.
    const std::u32string alphabet = U"\r\n\r\nab\u010D\u0D0A\u0A0D\u0D0D\u0D00\u000D";
    std::mt19937 random(20261216);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 300);
    std::uniform_int_distribution<std::size_t> partial(0, GetParam().width - 1);
    for (int round = 0; round < 2000; ++round) {
        std::u32string text = U"\uFEFF";
        for (std::size_t unit = length(random); unit > 0; --unit) {
            text += alphabet[pick(random)];
        }
        const std::string input = encoded(text, GetParam()) + std::string(partial(random), '\r');
        const std::string expected = referenceConversion(input);
        for (const LineEndKernel& implementation : implementations) {
            ASSERT_EQ(converted(input, implementation.convert), expected)
                << implementation.name << ", round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, WideLineEndsRandomTest, ::testing::ValuesIn(forms),
                         test_support::rowName);

// What a text holds: its CR LF pairs and lone CRs counted in its units, and where a NUL byte
// makes a text of single bytes look binary.
struct ContentCase {
    const char* name;
    std::string text;
    std::size_t crLfPairs;
    std::size_t loneCarriageReturns;
    std::ptrdiff_t firstNul;
};

class TextContentTest : public ::testing::TestWithParam<ContentCase> {};

TEST_P(TextContentTest, CountsTheLineEndsToChangeAndFindsANul)
{
    const std::string& text = GetParam().text;
    const TextContent content =
        contentOf({reinterpret_cast<const std::byte*>(text.data()), text.size()});
    EXPECT_EQ(content.crLfPairs, GetParam().crLfPairs);
    EXPECT_EQ(content.loneCarriageReturns, GetParam().loneCarriageReturns);
    EXPECT_EQ(content.firstNul, GetParam().firstNul);
    EXPECT_EQ(content.hasCarriageReturn(),
              GetParam().crLfPairs + GetParam().loneCarriageReturns > 0);
}

using namespace std::string_literals;

const ContentCase contentCases[] = {
    {"Linux", "a\nb\n", 0, 0, -1},
    {"Windows", "a\r\nb\r\n", 2, 0, -1},
    {"LoneAndPaired", "a\r\rb\r", 0, 3, -1},
    {"CrBeforeCrLf", "\r\r\n", 1, 1, -1},
    {"Binary", "PNG\r\n\x1a\n\0\0"s, 1, 0, 7},
    {"Utf16LittleEndian",
     "\xff\xfe"
     "a\0\r\0\n\0\r\0"s,
     1, 1, -1},
    {"Utf16BigEndian",
     "\xfe\xff"
     "\0a\0\r\0\n"s,
     1, 0, -1},
    // A byte 13 that is half of another unit is no CR.
    {"Utf16UnitWithAThirteen",
     "\xff\xfe"
     "\r\x01\n\0"s,
     0, 0, -1},
    {"Utf32LittleEndian",
     "\xff\xfe\0\0"
     "\r\0\0\0\n\0\0\0"s,
     1, 0, -1},
};

INSTANTIATE_TEST_SUITE_P(Table, TextContentTest, ::testing::ValuesIn(contentCases),
                         test_support::rowName);

}  // namespace
}  // namespace corvale
