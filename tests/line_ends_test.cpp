#include "line_ends.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace corvale {
namespace {

using testing::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

using Conversion = std::size_t (*)(std::span<std::byte>) noexcept;

struct Implementation {
    const char* name;
    Conversion convert;
};

// Every way the conversion can run here; each must give the same bytes.
const Implementation implementations[] = {
    {"chosen", convertLineEnds},
    {"portable", convertLineEndsPortable},
#if defined(__SSE2__)
    {"sse2", convertLineEndsSse2},
#endif
};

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

std::string converted(const std::string& text, Conversion convert)
{
    GuardedBytes guarded(text);
    const std::size_t length = convert(guarded.bytes);
    return {reinterpret_cast<const char*>(guarded.bytes.data()), length};
}

// The rule stated as plainly as possible, to check the real conversion against.
std::string reference(const std::string& text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            result += text[i];
            continue;
        }
        result += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        }
    }
    return result;
}

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

class LineEndsTest : public ::testing::TestWithParam<Case> {};

TEST_P(LineEndsTest, ConvertsAsExpected)
{
    EXPECT_EQ(reference(GetParam().input), GetParam().expected);
    for (const Implementation& implementation : implementations) {
        EXPECT_EQ(converted(GetParam().input, implementation.convert), GetParam().expected)
            << implementation.name;
        // The same input inside a longer text, so that the block-wise paths see it too.
        const std::string padding(37, 'p');
        EXPECT_EQ(converted(padding + GetParam().input + padding, implementation.convert),
                  padding + GetParam().expected + padding)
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
};

INSTANTIATE_TEST_SUITE_P(Table, LineEndsTest, ::testing::ValuesIn(cases), testing::rowName);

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
        const std::string expected = reference(input);
        for (const Implementation& implementation : implementations) {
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
        const std::string expected = reference(input);
        for (const Implementation& implementation : implementations) {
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

INSTANTIATE_TEST_SUITE_P(Mixes, LineEndsRandomTest, ::testing::ValuesIn(mixes), testing::rowName);

}  // namespace
}  // namespace corvale
