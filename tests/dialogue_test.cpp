#include "main_program.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace corvale {
namespace {

using testing::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

namespace fs = std::filesystem;
using testing::readFile;
using testing::ScratchDirectory;
using testing::writeFile;

const std::string banner =
    "########################\n"
    "#Corvale  TXT Converter#\n"
    "#~~~~~Version: 0.1~~~~~#\n"
    "#----------------------#\n"
    "This program will attempt to convert your windows format TXT files to Linux format.\n"
    "\n";
const std::string menu = "####################################\n"
                         "#Corvale  TXT Converter - Main Menu#\n"
                         "------------------------------------\n"
                         "# 1 - Convert txt to Linux\n"
                         "# 2 - Exit Corvale  TXT Converter\n"
                         "------------------------------------\n"
                         "Enter Selection:\n";
const std::string prompt =
    "Please type name of file to load.\nNOTE:Please include the extension!\nFilename: \n";
const std::string problem = "There was a problem opening the file you specified!\n"
                            "Please check your spelling and try again!\n";
const std::string report = "Conversion complete!\nFile saved as LinText.txt.\n";
const std::string notANumber = "Please type the number of a menu entry.\n";
const std::string inputEnded = "Input ended.\n";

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
