#include "main_program.h"

#include "screen_texts.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

namespace corvale {
namespace {

using testing::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

namespace fs = std::filesystem;
using testing::readFile;
using testing::ScratchDirectory;
using testing::writeFile;

using testing::banner;
using testing::inputEnded;
using testing::menu;
using testing::notANumber;
using testing::problem;
using testing::prompt;
using testing::report;

struct Dialogue {
    int status;
    std::string output;
};

Dialogue converse(const std::string& input)
{
    std::istringstream in(input);
    std::ostringstream out;
    MainProgram program;
    const int status = program.run(in, out);
    return {status, out.str()};
}

struct Case {
    const char* name;
    std::string input;
    int status;
    std::string output;
};

class DialogueTest : public ::testing::TestWithParam<Case> {
protected:
    ScratchDirectory scratch;
};

TEST_P(DialogueTest, PrintsExactly)
{
    writeFile("notes.txt", "ab\r\ncd\r\nef\r\n");
    const Dialogue dialogue = converse(GetParam().input);
    EXPECT_EQ(dialogue.output, GetParam().output);
    EXPECT_EQ(dialogue.status, GetParam().status);
}

const Case cases[] = {
    // The ordinary ways through.
    {"ExitAtOnce", "2\n", 0, banner + menu},
    {"WalkThrough", "1\nnotes.txt\n2\n", 0, banner + menu + prompt + report + menu},
    {"WrongNameThenRight", "1\nnotes\nnotes.txt\n2\n", 0,
     banner + menu + prompt + problem + prompt + report + menu},
    {"NameOnTheSameLine", "1 notes.txt 2", 0, banner + menu + prompt + report + menu},
    // Numbers that are no entry show the menu again and nothing else.
    {"OtherNumbers", "0\n3\n-1\n2\n", 0, banner + menu + menu + menu + menu},
    // Input that is no number is dropped up to the end of its line.
    {"Word", "abc def\n2\n", 0, banner + menu + notANumber + menu},
    {"TooLarge", "2147483648\n2\n", 0, banner + menu + notANumber + menu},
    {"NumberThenWord", "3x\n2\n", 0, banner + menu + menu + notANumber + menu},
    // The end of the input ends the program at either prompt.
    {"EndAtMenu", "", 1, banner + menu + inputEnded},
    {"EndAfterANumber", "3", 1, banner + menu + menu + inputEnded},
    {"EndAfterAWord", "abc", 1, banner + menu + notANumber + menu + inputEnded},
    {"EndAtFileName", "1\n", 1, banner + menu + prompt + inputEnded},
    {"EndAfterWrongName", "1\nnotes\n", 1, banner + menu + prompt + problem + prompt + inputEnded},
};

INSTANTIATE_TEST_SUITE_P(Table, DialogueTest, ::testing::ValuesIn(cases), testing::rowName);

// Names as people type them, blanks and all. Each file holds its own name and a CR LF.
struct NameCase {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string input;
    std::string output;
    std::string converted;
};

class NameDialogueTest : public ::testing::TestWithParam<NameCase> {
protected:
    ScratchDirectory scratch;
};

TEST_P(NameDialogueTest, FindsTheFileMeant)
{
    for (const std::string& file : GetParam().files) {
        writeFile(file, file + "\r\n");
    }
    for (const std::string& folder : GetParam().folders) {
        fs::create_directory(folder);
    }
    const Dialogue dialogue = converse(GetParam().input);
    EXPECT_EQ(dialogue.output, GetParam().output);
    EXPECT_EQ(dialogue.status, 0);
    EXPECT_EQ(readFile("LinText.txt"), GetParam().converted + "\n");
}

const NameCase nameCases[] = {
    {"OneBlank",
     {"my notes.txt"},
     {},
     "1\nmy notes.txt\n2\n",
     banner + menu + prompt + report + menu,
     "my notes.txt"},
    {"BlanksAndATabInside",
     {"New  Text\tDocument.txt"},
     {},
     "1\nNew  Text\tDocument.txt\n2\n",
     banner + menu + prompt + report + menu,
     "New  Text\tDocument.txt"},
    {"BlanksAndACarriageReturnAfter",
     {"my notes.txt"},
     {},
     "1\nmy notes.txt \t\r\n2\n",
     banner + menu + prompt + report + menu,
     "my notes.txt"},
    {"LeadingBlanksAreNotPartOfTheName",
     {"my notes.txt"},
     {},
     "1\n   my notes.txt\n2\n",
     banner + menu + prompt + report + menu,
     "my notes.txt"},
    // A first word that opens is taken at once; the rest of its line is read next.
    {"FirstWordOpensBesideALongerName",
     {"my", "my notes.txt"},
     {},
     "1\nmy notes.txt\n2\n",
     banner + menu + prompt + report + menu + notANumber + menu,
     "my"},
    // Where the whole line does not open either, its words are tried one by one, as ever.
    {"WordsAndWholeLineFail",
     {"notes.txt"},
     {},
     "1\nmy notes.txt\n2\n",
     banner + menu + prompt + problem + prompt + report + menu,
     "notes.txt"},
    {"FolderWithBlanks",
     {"notes.txt"},
     {"my folder"},
     "1\nmy folder\nnotes.txt\n2\n",
     banner + menu + prompt + problem + prompt + problem + prompt + report + menu,
     "notes.txt"},
    {"WrongNameThenNameWithBlanks",
     {"my notes.txt"},
     {},
     "1\nnotes\nmy notes.txt\n2\n",
     banner + menu + prompt + problem + prompt + report + menu,
     "my notes.txt"},
};

INSTANTIATE_TEST_SUITE_P(Table, NameDialogueTest, ::testing::ValuesIn(nameCases), testing::rowName);

class ConversionTest : public ::testing::Test {
protected:
    ScratchDirectory scratch;
};

TEST_F(ConversionTest, WritesTheConvertedBytesAndKeepsTheInput)
{
    writeFile("notes.txt", "ab\r\ncd\r\nef\r\n");
    EXPECT_EQ(converse("1\nnotes.txt\n2\n").status, 0);
    EXPECT_EQ(readFile("LinText.txt"), "ab\ncd\nef\n");
    EXPECT_EQ(readFile("notes.txt"), "ab\r\ncd\r\nef\r\n");
}

TEST_F(ConversionTest, EmptyFileGivesAnEmptyOutputAndTheReport)
{
    writeFile("empty.txt", "");
    const Dialogue dialogue = converse("1\nempty.txt\n2\n");
    EXPECT_EQ(dialogue.output, banner + menu + prompt + report + menu);
    EXPECT_TRUE(fs::exists("LinText.txt"));
    EXPECT_EQ(readFile("LinText.txt"), "");
}

TEST_F(ConversionTest, SecondConversionReplacesTheFirst)
{
    writeFile("first.txt", "a longer first file\r\n");
    writeFile("second.txt", "b\r\n");
    EXPECT_EQ(converse("1\nfirst.txt\n1\nsecond.txt\n2\n").status, 0);
    EXPECT_EQ(readFile("LinText.txt"), "b\n");
    EXPECT_EQ(readFile("first.txt"), "a longer first file\r\n");
}

TEST_F(ConversionTest, ConvertsTheOutputFileItselfInPlace)
{
    writeFile("LinText.txt", "x\r\ny\r\n");
    EXPECT_EQ(converse("1\nLinText.txt\n2\n").output, banner + menu + prompt + report + menu);
    EXPECT_EQ(readFile("LinText.txt"), "x\ny\n");
}

TEST_F(ConversionTest, UnsavableOutputIsReportedAndTheMenuComesBack)
{
    writeFile("notes.txt", "a\r\n");
    fs::create_directory("LinText.txt");
    EXPECT_EQ(converse("1\nnotes.txt\n2\n").output,
              banner + menu + prompt + "Could not save LinText.txt: Is a directory.\n" + menu);
    EXPECT_TRUE(fs::is_directory("LinText.txt"));
}

TEST_F(ConversionTest, UnloadableInputIsReportedAndNothingIsWritten)
{
    testing::makeSparseFile("huge.txt", off_t{1} << 31);
    EXPECT_EQ(converse("1\nhuge.txt\n2\n").output,
              banner + menu + prompt +
                  "Could not load huge.txt: files of 2 GiB or more are too large to convert. "
                  "Nothing was written.\n" +
                  menu);
    EXPECT_FALSE(fs::exists("LinText.txt"));
}

}  // namespace
}  // namespace corvale
