#include "dialogue/file_name_question.h"

#include "screen_texts.h"
#include "test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace corvale
