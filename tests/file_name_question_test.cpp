#include "dialogue/file_name_question.h"

#include "corvale/dialogue/file_operand.h"

#include "screen_texts.h"
#include "test_support.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <utility>

namespace corvale {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDirectory;
using test_support::writeFile;

using test_support::problem;
using test_support::prompt;

class FileNameQuestionTest : public ::testing::Test {
protected:
    struct Asked {
        std::optional<std::string> name;
        std::string output;
        std::string rest;
    };

    static Asked ask(const std::string& input)
    {
        test_support::StringInput in(input);
        test_support::StringOutput out;
        test_support::StringOutput errors;
        Console console(in, out, errors);
        std::optional<OpenedFile> opened = askFileName(console).value;
        Asked asked{opened ? std::optional(opened->name) : std::nullopt, out.text(), {}};
        // What the next read would see of the line the name was on.
        asked.rest = console.restOfLine();
        return asked;
    }

    ScratchDirectory scratch;
};

TEST_F(FileNameQuestionTest, AcceptsAnExistingFile)
{
    writeFile("notes.txt", "x");
    const Asked asked = ask("notes.txt\n");
    EXPECT_EQ(asked.name, "notes.txt");
    EXPECT_EQ(asked.output, prompt);
    EXPECT_EQ(asked.rest, "");
}

TEST_F(FileNameQuestionTest, AsksAgainAfterAWrongName)
{
    writeFile("notes.txt", "x");
    const Asked asked = ask("notes\nnotes.txt\n");
    EXPECT_EQ(asked.name, "notes.txt");
    EXPECT_EQ(asked.output, prompt + problem + prompt);
}

TEST_F(FileNameQuestionTest, SkipsLeadingWhitespaceAndStopsAtABlank)
{
    writeFile("my", "x");
    const Asked asked = ask("\n  \t my notes.txt\n");
    EXPECT_EQ(asked.name, "my");
    EXPECT_EQ(asked.rest, " notes.txt");
}

TEST_F(FileNameQuestionTest, KeepsBytesAbove127InTheName)
{
    writeFile("caf\xc3\xa9.txt", "x");
    EXPECT_EQ(ask("caf\xc3\xa9.txt\n").name, "caf\xc3\xa9.txt");
}

TEST_F(FileNameQuestionTest, TurnsDownANameWithANulByte)
{
    // The system would read the name only up to the NUL, and open another file than the one typed.
    writeFile("a", "x");
    const Asked asked = ask(std::string("a\0b\na\n", 6));
    EXPECT_EQ(asked.name, "a");
    EXPECT_EQ(asked.output, prompt + problem + prompt);
}

TEST_F(FileNameQuestionTest, FollowsSymbolicLinksToRegularFiles)
{
    writeFile("target.txt", "x");
    fs::create_symlink("target.txt", "link.txt");
    fs::create_symlink("missing.txt", "dangling.txt");
    const Asked asked = ask("dangling.txt\nlink.txt");
    EXPECT_EQ(asked.name, "link.txt");
    EXPECT_EQ(asked.output, prompt + problem + prompt);
}

TEST_F(FileNameQuestionTest, TurnsDownWhatIsNotARegularFileWithoutBlocking)
{
    fs::create_directory("folder");
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    writeFile("notes.txt", "x");
    const Asked asked = ask("folder\npipe\n/dev/null\nnotes.txt\n");
    EXPECT_EQ(asked.name, "notes.txt");
    EXPECT_EQ(asked.output, prompt + problem + prompt + problem + prompt + problem + prompt);
}

TEST_F(FileNameQuestionTest, ReturnsNothingWhenTheInputEnds)
{
    const Asked asked = ask("missing.txt\n   ");
    EXPECT_FALSE(asked.name.has_value());
    EXPECT_EQ(asked.output, prompt + problem + prompt);
}

// A name whose open fails for another reason than its being missing or not a regular file: the
// line on standard error gives the reason that open gave, in the dialogue and for the file
// operand alike.
class OpenFailureTest : public ::testing::TestWithParam<int> {
protected:
    // Runs `work` with the first open of notes.txt failing with the row's errno value; false
    // where a thread cannot be stopped at its system calls here, and `work` did not run.
    [[nodiscard]] bool failFirstOpen(const std::function<void()>& work)
    {
        constexpr std::array opens{long{__NR_openat}};
        return test_support::answerCallsOf(
            work, opens, [this](const test_support::AnnouncedCall& call) {
                // The stopped thread is one of this process: its argument is an address
                // here.
                const auto* path = reinterpret_cast<const char*>(  // NOLINT
                    call.arguments[1]);
                return std::string_view(path) == "notes.txt" && !std::exchange(failed, true)
                           ? GetParam()
                           : 0;
            });
    }

    [[nodiscard]] static std::string reasonOfRow()
    {
        return std::system_category().message(GetParam());
    }

    bool failed = false;
    ScratchDirectory scratch;
};

TEST_P(OpenFailureTest, IsToldInTheDialogue)
{
    writeFile("notes.txt", "x");
    test_support::StringInput in("notes.txt\n");
    test_support::StringOutput out;
    test_support::StringOutput errors;
    if (!failFirstOpen([&] {
            Console console(in, out, errors);
            static_cast<void>(askFileName(console));
        })) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(errors.text(), "corvale-txt: 'notes.txt': " + reasonOfRow() + "\n");
}

TEST_P(OpenFailureTest, IsToldForTheFileOperand)
{
    writeFile("notes.txt", "x");
    test_support::StringOutput errors;
    int status = 0;
    if (!failFirstOpen([&] { status = convertFileOperand({"notes.txt", "out.txt"}, errors); })) {
        GTEST_SKIP() << "a thread cannot be stopped at its system calls here";
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors.text(), "corvale-txt: notes.txt: " + reasonOfRow() + "\n");
    EXPECT_FALSE(fs::exists("out.txt"));
}

INSTANTIATE_TEST_SUITE_P(Errors, OpenFailureTest, ::testing::Values(EIO, ENOSPC, EACCES),
                         [](const auto& row) {
                             return std::string(row.param == EIO      ? "InputOutputError"
                                                : row.param == ENOSPC ? "NoSpace"
                                                                      : "PermissionDenied");
                         });

}  // namespace
}  // namespace corvale
