#include "corvale/dialogue/main_program.h"
#include "screen_texts.h"
#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

namespace corvale {
namespace {

using test_support::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

namespace fs = std::filesystem;
using test_support::readFile;
using test_support::ScratchDirectory;
using test_support::writeFile;

using test_support::banner;
using test_support::inputEnded;
using test_support::menu;
using test_support::notANumber;
using test_support::problem;
using test_support::prompt;
using test_support::report;

struct Dialogue {
    int status;
    std::string output;
    // What went to standard error.
    std::string errors{};
};

Dialogue converse(const std::string& input)
{
    test_support::StringInput in(input);
    test_support::StringOutput out;
    test_support::StringOutput errors;
    MainProgram program;
    const int status = program.run(in, out, errors);
    return {status, out.text(), errors.text()};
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

INSTANTIATE_TEST_SUITE_P(Table, DialogueTest, ::testing::ValuesIn(cases), test_support::rowName);

// Names as people type them, blanks and all. Each file holds its own name and a CR LF.
struct NameCase {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string input;
    std::string output;
    std::string converted;
    // What goes to standard error.
    std::string errors{};
};

class NameDialogueTest : public ::testing::TestWithParam<NameCase> {
protected:
    void SetUp() override
    {
        fs::create_directory("home");
        const char* previous = std::getenv("HOME");
        previousHome = previous != nullptr ? previous : "";
        ::setenv("HOME", (scratch.path() / "home").c_str(), 1);
    }
    void TearDown() override { ::setenv("HOME", previousHome.c_str(), 1); }

    ScratchDirectory scratch;
    std::string previousHome;
};

// `text` with every "@" replaced by `path`.
std::string placed(std::string text, const std::string& path)
{
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, path);
        at += path.size();
    }
    return text;
}

TEST_P(NameDialogueTest, FindsTheFileMeant)
{
    for (const std::string& folder : GetParam().folders) {
        fs::create_directory(folder);
    }
    // A name that starts with "~/" is made in the home folder.
    for (const std::string& file : GetParam().files) {
        writeFile(file.starts_with("~/") ? "home/" + file.substr(2) : file, file + "\r\n");
    }
    const Dialogue dialogue = converse(placed(GetParam().input, scratch.path().string()));
    EXPECT_EQ(dialogue.output, GetParam().output);
    EXPECT_EQ(dialogue.errors, GetParam().errors);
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
    // The whole line is tried before its first word.
    {"WholeLineBeforeItsFirstWord",
     {"New", "New Text Document.txt"},
     {},
     "1\nNew Text Document.txt\n2\n",
     banner + menu + prompt + report + menu,
     "New Text Document.txt"},
    {"WholeLineBeforeAShorterFileName",
     {"report.txt", "report.txt v2.txt"},
     {},
     "1\nreport.txt v2.txt\n2\n",
     banner + menu + prompt + report + menu,
     "report.txt v2.txt"},
    // A first word that opens is taken when the line does not; the rest is read next.
    {"FirstWordWhereTheLineDoesNotOpen",
     {"a.txt", "b.txt"},
     {},
     "1\na.txt b.txt\n2\n",
     banner + menu + prompt + report + menu + notANumber + menu,
     "a.txt",
     "corvale-txt: converted 'a.txt', the first word of the line; ' b.txt' is read next\n"},
    // Where nothing of the line opens, a later word of it is never taken as the file.
    {"NoLaterWordOfALine",
     {"notes.txt"},
     {},
     "1\nCopy of notes.txt\nnotes.txt\n2\n",
     banner + menu + prompt + problem + prompt + report + menu,
     "notes.txt",
     "corvale-txt: 'Copy of notes.txt': No such file or directory\n"},
    {"FolderWithBlanks",
     {"notes.txt"},
     {"my folder"},
     "1\nmy folder\nnotes.txt\n2\n",
     banner + menu + prompt + problem + prompt + report + menu,
     "notes.txt",
     "corvale-txt: 'my folder': is a folder\n"},
    {"WrongNameThenNameWithBlanks",
     {"my notes.txt"},
     {},
     "1\nnotes\nmy notes.txt\n2\n",
     banner + menu + prompt + problem + prompt + report + menu,
     "my notes.txt",
     "corvale-txt: 'notes': No such file or directory\n"},
    // Names as file managers, terminals and shells paste them.
    {"InDoubleQuotes",
     {"New Text Document.txt"},
     {},
     "1\n\"New Text Document.txt\"\n2\n",
     banner + menu + prompt + report + menu,
     "New Text Document.txt"},
    {"InSingleQuotes",
     {"New Text Document.txt"},
     {},
     "1\n'New Text Document.txt'\n2\n",
     banner + menu + prompt + report + menu,
     "New Text Document.txt"},
    {"ShellEscapes",
     {"New Text Document.txt"},
     {},
     "1\nNew\\ Text\\ Document.txt\n2\n",
     banner + menu + prompt + report + menu,
     "New Text Document.txt"},
    {"HomeFolder",
     {"~/home-notes.txt"},
     {},
     "1\n~/home-notes.txt\n2\n",
     banner + menu + prompt + report + menu,
     "~/home-notes.txt"},
    {"FileUri",
     {"New Text Document.txt"},
     {},
     "1\nfile://@/New%20Text%20Document.txt\n2\n",
     banner + menu + prompt + report + menu,
     "New Text Document.txt"},
    // A backslash is taken away only before a character that a shell escapes: the decoy, which
    // taking every one away would name, is not converted.
    {"BackslashBeforeALetterStays",
     {"ab.txt"},
     {},
     "1\na\\b.txt\nab.txt\n2\n",
     banner + menu + prompt + problem + prompt + report + menu,
     "ab.txt",
     "corvale-txt: 'a\\b.txt': No such file or directory\n"},
    {"ShellEscapesOfSpecialCharacters",
     {"(draft) #2 & notes.txt", "(draft)"},
     {},
     "1\n\\(draft\\)\\ \\#2\\ \\&\\ notes.txt\n2\n",
     banner + menu + prompt + report + menu,
     "(draft) #2 & notes.txt"},
    // A Windows path, with a backslash between folders.
    {"WindowsPath",
     {"sub/inner.txt", "subinner.txt"},
     {"sub"},
     "1\nsub\\inner.txt\n2\n",
     banner + menu + prompt + report + menu,
     "sub/inner.txt"},
    {"WindowsPathWithBlanks",
     {"My Folder/report.txt", "My Folder report.txt"},
     {"My Folder"},
     "1\nMy Folder\\report.txt\n2\n",
     banner + menu + prompt + report + menu,
     "My Folder/report.txt"},
    // A name as ls shows it on a terminal, as Tab writes one that holds a byte a line cannot:
    // its bytes that are not UTF-8 or are controls in $'...' escapes.
    {"AsLsShowsANameThatIsNotUtf8",
     {"caf\xe9.txt"},
     {},
     "1\n'caf'$'\\351''.txt'\n2\n",
     banner + menu + prompt + report + menu,
     "caf\xe9.txt"},
    {"AsLsShowsANameWithBlanksAndAControl",
     {"my caf\xe9\t1.txt"},
     {},
     "1\n'my caf'$'\\351\\t''1.txt'\n2\n",
     banner + menu + prompt + report + menu,
     "my caf\xe9\t1.txt"},
    {"AsLsShowsANameInTheHomeFolder",
     {"~/caf\xe9.txt"},
     {},
     "1\n~/'caf'$'\\351''.txt'\n2\n",
     banner + menu + prompt + report + menu,
     "~/caf\xe9.txt"},
    {"HexadecimalEscapes",
     {"caf\xe9.txt"},
     {},
     "1\n$'caf\\xe9.txt'\n2\n",
     banner + menu + prompt + report + menu,
     "caf\xe9.txt"},
    // A name that really has the quotes wins over the name without them.
    {"QuotesThatAreInTheName",
     {"\"New\"", "New"},
     {},
     "1\n\"New\"\n2\n",
     banner + menu + prompt + report + menu,
     "\"New\""},
};

INSTANTIATE_TEST_SUITE_P(Table, NameDialogueTest, ::testing::ValuesIn(nameCases),
                         test_support::rowName);

// What standard error says of a name that does not open: why, and the file meant where one is
// near enough to tell. A near match is never opened.
struct Hint {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string typed;
    std::string line;
};

class HintTest : public ::testing::TestWithParam<Hint> {
protected:
    ScratchDirectory scratch;
};

TEST_P(HintTest, SaysWhyAndWhichFileWasMeant)
{
    for (const std::string& folder : GetParam().folders) {
        fs::create_directory(folder);
    }
    for (const std::string& file : GetParam().files) {
        writeFile(file, "text\r\n");
    }
    const Dialogue dialogue = converse("1\n" + GetParam().typed + "\n");
    EXPECT_EQ(dialogue.output, banner + menu + prompt + problem + prompt + inputEnded);
    EXPECT_EQ(dialogue.errors, GetParam().line + "\n");
    EXPECT_FALSE(fs::exists("LinText.txt"));
}

const Hint hints[] = {
    {"WithoutItsExtension",
     {"notes.txt"},
     {},
     "notes",
     "corvale-txt: 'notes': No such file or directory; did you mean 'notes.txt'?"},
    {"InAFolder",
     {"sub/notes.txt"},
     {"sub"},
     "sub/notes",
     "corvale-txt: 'sub/notes': No such file or directory; did you mean 'sub/notes.txt'?"},
    {"WrongCase",
     {"notes.txt"},
     {},
     "notes.TXT",
     "corvale-txt: 'notes.TXT': No such file or directory; did you mean 'notes.txt'?"},
    {"TwoExtensionsAndNoHint",
     {"notes.txt", "notes.md"},
     {},
     "notes",
     "corvale-txt: 'notes': No such file or directory"},
    {"Folder", {}, {"sub"}, "sub", "corvale-txt: 'sub': is a folder"},
    {"Missing",
     {"other.txt"},
     {},
     "missing.txt",
     "corvale-txt: 'missing.txt': No such file or directory"},
    // A pasted form is told for what it names, as the name it stands for.
    {"FolderInQuotes",
     {},
     {"My Folder"},
     "\"My Folder\"",
     "corvale-txt: '\"My Folder\"': is a folder"},
    {"FolderCompletedInAnOpenQuote",
     {},
     {"My Folder"},
     "'My Folder/",
     "corvale-txt: ''My Folder/': is a folder"},
    {"FolderShellEscaped",
     {},
     {"My Folder"},
     "My\\ Folder",
     "corvale-txt: 'My\\ Folder': is a folder"},
    {"WithoutItsExtensionInQuotes",
     {"my notes.txt"},
     {},
     "'my notes'",
     "corvale-txt: ''my notes'': No such file or directory; did you mean 'my notes.txt'?"},
};

INSTANTIATE_TEST_SUITE_P(Table, HintTest, ::testing::ValuesIn(hints), test_support::rowName);

TEST(PastedHintTest, AFolderAsAFileUriIsAFolder)
{
    const ScratchDirectory scratch;
    fs::create_directory("My Folder");
    const std::string typed = "file://" + fs::current_path().string() + "/My%20Folder";
    const Dialogue dialogue = converse("1\n" + typed + "\n");
    EXPECT_EQ(dialogue.errors, "corvale-txt: '" + typed + "': is a folder\n");
}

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
    const Dialogue dialogue = converse("1\nnotes.txt\n2\n");
    EXPECT_EQ(dialogue.output,
              banner + menu + prompt + "Could not save LinText.txt: Is a directory.\n" + menu);
    // The menu came back, but the run tells that something asked for was not done.
    EXPECT_EQ(dialogue.status, 1);
    EXPECT_TRUE(fs::is_directory("LinText.txt"));
}

// The dialogue's count is a signed 32-bit one; standard error names the command line that
// converts such a file, its name quoted for the shell.
TEST_F(ConversionTest, UnloadableInputIsReportedAndNothingIsWritten)
{
    test_support::makeSparseFile("Bob's huge.txt", off_t{1} << 31);
    const Dialogue dialogue = converse("1\nBob's huge.txt\n2\n");
    EXPECT_EQ(dialogue.output,
              banner + menu + prompt +
                  "Could not load Bob's huge.txt: files of 2 GiB or more are too large to convert. "
                  "Nothing was written.\n" +
                  menu);
    EXPECT_EQ(dialogue.errors, "corvale-txt: files of 2 GiB or more convert as a file operand, of "
                               "any size: corvale-txt -- 'Bob'\\''s huge.txt'\n");
    EXPECT_FALSE(fs::exists("LinText.txt"));
}

// A file whose length is not the size it had when it was opened (it grew or shrank meanwhile, or
// tells no true size, as under /proc) would be saved as neither of its states.
TEST_F(ConversionTest, AFileThatChangedWhileReadIsReportedAndNothingIsWritten)
{
    const Dialogue dialogue = converse("1\n/proc/self/status\n2\n");
    EXPECT_EQ(dialogue.output,
              banner + menu + prompt +
                  "Could not load /proc/self/status: it changed while it was being "
                  "read. Nothing was written.\n" +
                  menu);
    EXPECT_EQ(dialogue.status, 1);
    EXPECT_FALSE(fs::exists("LinText.txt"));
}

// A read that fails (this process's memory at address 0) is said with its reason.
TEST_F(ConversionTest, AReadThatFailsIsReportedAndNothingIsWritten)
{
    const Dialogue dialogue = converse("1\n/proc/self/mem\n2\n");
    EXPECT_EQ(dialogue.output, banner + menu + prompt +
                                   "Could not load /proc/self/mem: reading failed (Input/output "
                                   "error). Nothing was written.\n" +
                                   menu);
    EXPECT_EQ(dialogue.status, 1);
    EXPECT_FALSE(fs::exists("LinText.txt"));
}

}  // namespace
}  // namespace corvale
