#include "dialogue/pasted_name.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <map>

namespace corvale {
namespace {

using test_support::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

// The folders completion looks in, as names and whether each is a folder.
const std::map<std::string, std::vector<FolderEntry>> folders = {
    {"",
     {{".", true},
      {"..", true},
      {"New Text Document.txt"},
      {"notes.txt"},
      {"notes.TXT"},
      {"My Folder", true},
      {".hidden.txt"},
      {"a&b.txt"},
      {"it's.txt"}}},
    {"/home/user/", {{"work", true}, {"todo.txt"}}},
    {"/home/user/work/", {{"notes.txt"}}},
    {"My Folder/", {{"report.txt"}, {"report old.txt"}}},
    {"/srv/My Folder/", {{"report.txt"}}},
    {"sub/", {{"inner", true}}},
};

std::vector<FolderEntry> listing(const std::string& folder)
{
    const auto found = folders.find(folder);
    return found == folders.end() ? std::vector<FolderEntry>{} : found->second;
}

// A line typed before Tab, and the line and listed choices it becomes (neither where nothing
// fits).
struct CompletionCase {
    const char* name;
    std::string typed;
    std::string line;
    std::vector<std::string> choices;
};

class CompletionTest : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(CompletionTest, CompletesInTheFormTyped)
{
    const std::optional<Completion> completion =
        completionOf(GetParam().typed, std::string("/home/user"), listing);
    if (GetParam().line.empty() && GetParam().choices.empty()) {
        EXPECT_FALSE(completion) << completion->line;
        return;
    }
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->line, GetParam().line);
    EXPECT_EQ(completion->choices, GetParam().choices);
}

const CompletionCase completions[] = {
    {"PlainNameWithBlanks", "New T", "New Text Document.txt", {}},
    {"DoubleQuotedIsClosed", "\"New T", "\"New Text Document.txt\"", {}},
    {"SingleQuotedIsClosed", "'New T", "'New Text Document.txt'", {}},
    {"ShellEscapedStaysEscaped", "New\\ T", "New\\ Text\\ Document.txt", {}},
    {"EscapesWhatTheShellWould", "a\\&", "a\\&b.txt", {}},
    {"QuoteInsideTheOtherQuotes", "\"it", "\"it's.txt\"", {}},
    {"HomeStaysAsTyped", "~/wo", "~/work/", {}},
    {"HomeFolderToAFile", "~/work/no", "~/work/notes.txt", {}},
    {"FolderIsOpenedFurther", "My", "My Folder/", {}},
    {"QuotedFolderStaysOpen", "\"My", "\"My Folder/", {}},
    {"FileUriIsPercentEncoded",
     "file:///srv/My%20Folder/re",
     "file:///srv/My%20Folder/report.txt",
     {}},
    {"WindowsPathKeepsItsBackslashes", "My Folder\\report.", "My Folder\\report.txt", {}},
    {"WindowsFolderGetsABackslash", "sub\\in", "sub\\inner\\", {}},
    {"SeveralShareTheirStart", "no", "notes.", {"notes.TXT", "notes.txt"}},
    {"SeveralInAFolder", "My Folder/rep", "My Folder/report", {"report old.txt", "report.txt"}},
    {"HiddenOnlyWhenAsked", ".h", ".hidden.txt", {}},
    {"EverythingButHiddenOnes",
     "",
     "",
     {"My Folder/", "New Text Document.txt", "a&b.txt", "it's.txt", "notes.TXT", "notes.txt"}},
    {"NothingFits", "zzz", "", {}},
    {"NothingPastTheClosingQuote", "\"notes.txt\"", "", {}},
};

INSTANTIATE_TEST_SUITE_P(Table, CompletionTest, ::testing::ValuesIn(completions),
                         test_support::rowName);

}  // namespace
}  // namespace corvale
