#include "dialogue/console.h"

#include "test_support.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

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
    test_support::StringInput in(GetParam().input);
    test_support::StringOutput out;
    test_support::StringOutput errors;
    Console console(in, out, errors);
    std::string results;
    ReadOutcome outcome = ReadOutcome::typed;
    for (const char call : GetParam().calls) {
        results += results.empty() ? "" : " ";
        switch (call) {
        case 'N': {
            const Reply<std::int32_t> number = console.readNumber("?");
            results += "N:" + (number.value ? std::to_string(*number.value) : "-");
            outcome = number.outcome;
            break;
        }
        case 'W': {
            const Reply<std::string> word = console.readWord("?");
            results += "W:" + word.value.value_or("-");
            outcome = word.outcome;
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
    EXPECT_EQ(console.readWord("?").value.value_or(""), GetParam().nextWord);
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
    test_support::StringInput in("1\nname\n");
    test_support::StringOutput out;
    test_support::StringOutput errors;
    Console console(in, out, errors);
    ASSERT_EQ(console.readNumber("Enter Selection:").value, 1);
    ASSERT_EQ(console.readWord("Filename: ").value, "name");
    EXPECT_EQ(out.text(), "Enter Selection:\nFilename: \n");
}

TEST(ConsoleOutputTest, ReadsNothingOnceOutputHasFailed)
{
    test_support::StringInput in("1\n");
    test_support::StringOutput out(EIO);
    test_support::StringOutput errors;
    Console console(in, out, errors);
    const Reply<std::int32_t> reply = console.readNumber("Enter Selection:");
    EXPECT_EQ(reply.value, std::nullopt);
    EXPECT_EQ(reply.outcome, ReadOutcome::outputFailed);
    EXPECT_EQ(in.rest(), "1\n");
}

// Input that never ends and never has a blank: as much as is read, that much more is typed.
class EndlessInput : public ByteSource {
public:
    [[nodiscard]] Outcome<std::size_t> readInto(std::string& typed) override
    {
        constexpr std::size_t chunk = 4096;
        typed.append(chunk, 'x');
        return chunk;
    }
};

// Reads of a word, or of the rest of a line, that grow past the memory this process may have.
class ConsoleMemoryTest : public ::testing::TestWithParam<char> {};

TEST_P(ConsoleMemoryTest, ReportsWhatWasTypedAsTooLongToHold)
{
    if (test_support::underAddressSanitizer || test_support::underEmulator) {
        GTEST_SKIP() << "the sanitizer or the emulator needs more address space than any limit";
    }
    const char read = GetParam();
    EXPECT_TRUE(test_support::passesInChild([read] {
        EndlessInput in;
        test_support::StringOutput out;
        test_support::StringOutput errors;
        Console console(in, out, errors);
        if (!test_support::limitAddressSpaceTo(std::size_t{16} << 20)) {
            return false;
        }
        // A line that could not be held is told of by the read that wanted it, or the next one.
        if (read == 'R') {
            static_cast<void>(console.restOfLine());
        }
        const Reply<std::string> word = console.readWord("Filename: ");
        return word.outcome == ReadOutcome::failed && word.failure.error == ENOMEM;
    }));
}

INSTANTIATE_TEST_SUITE_P(Reads, ConsoleMemoryTest, ::testing::Values('W', 'R'),
                         [](const auto& row) { return row.param == 'W' ? "Word" : "RestOfLine"; });

}  // namespace
}  // namespace corvale
