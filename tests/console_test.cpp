#include "dialogue/console.h"

#include "test_support.h"

#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <streambuf>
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
    std::istringstream in(GetParam().input);
    std::ostringstream out;
    std::ostringstream errors;
    Console console(in, out, errors);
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
    std::ostringstream errors;
    Console console(in, out, errors);
    ASSERT_EQ(console.readNumber("Enter Selection:"), 1);
    ASSERT_EQ(console.readWord("Filename: "), "name");
    EXPECT_EQ(out.str(), "Enter Selection:\nFilename: \n");
}

TEST(ConsoleOutputTest, ReadsNothingOnceOutputHasFailed)
{
    std::istringstream in("1\n");
    std::ostringstream out;
    std::ostringstream errors;
    out.setstate(std::ios::badbit);
    Console console(in, out, errors);
    EXPECT_EQ(console.readNumber("Enter Selection:"), std::nullopt);
    EXPECT_EQ(console.lastRead(), ReadOutcome::outputFailed);
    EXPECT_EQ(in.tellg(), 0);
}

// Input that never ends and never has a blank: as much as is read, that much more is typed.
class EndlessInput : public std::streambuf {
public:
    EndlessInput() { setg(letters.data(), letters.data(), letters.data() + letters.size()); }

protected:
    int_type underflow() override
    {
        setg(letters.data(), letters.data(), letters.data() + letters.size());
        return traits_type::to_int_type(letters[0]);
    }

private:
    std::array<char, 4096> letters = [] {
        std::array<char, 4096> filled{};
        filled.fill('x');
        return filled;
    }();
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
        EndlessInput endless;
        std::istream in(&endless);
        std::ostringstream out;
        std::ostringstream errors;
        Console console(in, out, errors);
        // What the process already uses, and 16 MiB more.
        std::ifstream statm("/proc/self/statm");
        rlim_t pages = 0;
        statm >> pages;
        const rlim_t room = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (16 << 20);
        const rlimit limit{room, room};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            return false;
        }
        if (read == 'W') {
            static_cast<void>(console.readWord("Filename: "));
        } else {
            static_cast<void>(console.restOfLine());
        }
        return console.failure() == "there is not enough memory to hold what was typed";
    }));
}

INSTANTIATE_TEST_SUITE_P(Reads, ConsoleMemoryTest, ::testing::Values('W', 'R'),
                         [](const auto& row) { return row.param == 'W' ? "Word" : "RestOfLine"; });

}  // namespace
}  // namespace corvale
