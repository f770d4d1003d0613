#include "console.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace corvale {
namespace {

using test_support::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

// Reads made one after another on one input: 'N' a number, 'W' a word, 'R' the rest of the line,
// 'D' dropping the line. What each read gave is written down as "N:42", "N:-" (none), "W:abc",
// "R:<rest>", "D".
struct Reads {
    const char* name;
    std::string input;
    std::string calls;
    std::string results;
    ReadOutcome lastOutcome;
    // What the input still holds after the calls, as a word read next would take it.
    std::string nextWord;
};

class ConsoleTest : public ::testing::TestWithParam<Reads> {};

TEST_P(ConsoleTest, ReadsWhatWasTypedAndLeavesTheRest)
{
    std::istringstream in(GetParam().input);
    std::ostringstream out;
    Console console(in, out);
    std::string results;
    ReadOutcome outcome = ReadOutcome::typed;
    for (const char call : GetParam().calls) {
        results += results.empty() ? "" : " ";
        switch (call) {
        case 'N': {
            const std::optional<std::int32_t> number = console.readNumber("?");
            results += "N:" + (number ? std::to_string(*number) : "-");
            outcome = console.lastRead();
            break;
        }
        case 'W': {
            const std::optional<std::string> word = console.readWord("?");
            results += "W:" + word.value_or("-");
            outcome = console.lastRead();
            break;
        }
        case 'R':
            results += "R:" + console.restOfLine();
            break;
        default:
            console.dropLine();
            results += "D";
        }
    }
    EXPECT_EQ(results, GetParam().results);
    EXPECT_EQ(outcome, GetParam().lastOutcome);
    EXPECT_EQ(console.readWord("?").value_or(""), GetParam().nextWord);
}

const Reads reads[] = {
    {"NumberThenWord", "12 abc\n", "NW", "N:12 W:abc", ReadOutcome::typed, ""},
    {"SignedNumbers", "+7 -2147483648", "NN", "N:7 N:-2147483648", ReadOutcome::typed, ""},
    {"NumberTooLargeUsesItsDigits", "2147483648x", "N", "N:-", ReadOutcome::unfit, "x"},
    {"NotANumberStays", "abc def", "N", "N:-", ReadOutcome::unfit, "abc"},
    {"NumberEndsAtALetter", "3x\n", "N", "N:3", ReadOutcome::typed, "x"},
    {"WordSkipsBlankLines", "\n \t\r\nname rest\n", "W", "W:name", ReadOutcome::typed, "rest"},
    {"RestOfLineStays", "a b c\nd", "WRW", "W:a R: b c W:b", ReadOutcome::typed, "c"},
    {"DropLineGoesToTheNext", "a b c\nd", "WD", "W:a D", ReadOutcome::typed, "d"},
    {"RestOfTheLastLine", "a tail", "WR", "W:a R: tail", ReadOutcome::typed, "tail"},
    {"EndBeforeANumber", "  \n", "N", "N:-", ReadOutcome::ended, ""},
    {"EndBeforeAWord", "", "W", "W:-", ReadOutcome::ended, ""},
    {"BytesAbove127AreAWord", "caf\xc3\xa9 x", "W", "W:caf\xc3\xa9", ReadOutcome::typed, "x"},
};

INSTANTIATE_TEST_SUITE_P(Table, ConsoleTest, ::testing::ValuesIn(reads), test_support::rowName);

TEST(ConsoleOutputTest, ShowsEachPromptAndALineEndAfterEachRead)
{
    std::istringstream in("1\nname\n");
    std::ostringstream out;
    Console console(in, out);
    ASSERT_EQ(console.readNumber("Enter Selection:"), 1);
    ASSERT_EQ(console.readWord("Filename: "), "name");
    EXPECT_EQ(out.str(), "Enter Selection:\nFilename: \n");
}

TEST(ConsoleOutputTest, ReadsNothingOnceOutputHasFailed)
{
    std::istringstream in("1\n");
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    Console console(in, out);
    EXPECT_EQ(console.readNumber("Enter Selection:"), std::nullopt);
    EXPECT_EQ(console.lastRead(), ReadOutcome::outputFailed);
    EXPECT_EQ(in.tellg(), 0);
}

}  // namespace
}  // namespace corvale
