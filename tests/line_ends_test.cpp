#include "line_ends.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace corvale {
namespace {

std::string converted(std::string text)
{
    auto* first = reinterpret_cast<std::byte*>(text.data());
    text.resize(convertLineEnds(std::span(first, text.size())));
    return text;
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

// Rows are named in the output by their name alone.
void PrintTo(const Case& row, std::ostream* out)
{
    *out << row.name;
}

class LineEndsTest : public ::testing::TestWithParam<Case> {};

TEST_P(LineEndsTest, ConvertsAsExpected)
{
    EXPECT_EQ(converted(GetParam().input), GetParam().expected);
    EXPECT_EQ(reference(GetParam().input), GetParam().expected);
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

INSTANTIATE_TEST_SUITE_P(Table, LineEndsTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& row) { return row.param.name; });

TEST(LineEndsRandomTest, MatchesTheReference)
{
    std::mt19937 random(20261215);
    // Mostly line-end bytes, so that every neighbourhood of CR and LF turns up often.
    const std::string alphabet = "\r\n\r\nab\x0d\xff";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 300);
    for (int round = 0; round < 5000; ++round) {
        std::string input(length(random), '\0');
        for (char& byte : input) {
            byte = alphabet[pick(random)];
        }
        ASSERT_EQ(converted(input), reference(input)) << "round " << round;
    }
}

}  // namespace
}  // namespace corvale
