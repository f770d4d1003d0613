/*
 * Checks how a partly typed path is completed, against a fixed set of folders instead of the disk.
 * Each row gives the typed text to completionOf with a home folder and listing() as the way to
 * look into folders, then compares the completed line and the choices offered. The rows cover the
 * forms a path can be typed in: plain, quoted, shell-escaped, from home, as a file URI or with
 * backslashes.
 */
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
    {"latin1/", {{"caf\xe9.txt"}, {"caf\xe9.md"}, {"d\xe9j\xe0", true}, {"tab\tname.txt"}}},
    {"latin1/d\xe9j\xe0/", {{"inner.txt"}}},
    {"/home/user/latin1/", {{"r\xe9sum\xe9.txt"}}},
};

// Finds a folder only by its exact key: "" for the current one, otherwise a path ending in a
// slash. So the table also checks what completion asks for: "~/wo" must ask for "/home/user/", and
// "My Folder\report." for "My Folder/". An unknown folder counts as empty, and a wrong request
// shows up as a missing completion.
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
    // Both must be empty to mean that nothing fits: with nothing typed the line stays empty too,
    // yet there are choices to list.
    if (GetParam().line.empty() && GetParam().choices.empty()) {
        // The message is evaluated only when the expectation fails, which is when completion holds
        // a value to read.
        EXPECT_FALSE(completion) << completion->line;
        return;
    }
    // Stops the test here when there is no completion, as the lines below read from it.
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->line, GetParam().line);
    EXPECT_EQ(completion->choices, GetParam().choices);
}

// A single file that fits is completed whole and its quote closed; a folder gets a separator and
// its quote stays open, so typing can go on inside it. Several that fit give their common start,
// with case counting: "no" fits notes.txt and notes.TXT, which share "notes.". Choices are
// expected in byte order, so "report old.txt" comes before "report.txt", a blank being lower than
// a dot.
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
    // A byte that is not UTF-8, or a control, is none a line of characters can hold: the line
    // is written whole as ls shows the path, and completed further in that form.
    {"NotUtf8AsLsShowsIt", "latin1/ca", "'latin1/caf'$'\\351''.'", {"caf\xe9.md", "caf\xe9.txt"}},
    {"FurtherAsLsShowsIt", "'latin1/caf'$'\\351''.'t", "'latin1/caf'$'\\351''.txt'", {}},
    {"NotUtf8FolderAsLsShowsIt", "latin1/d", "'latin1/d'$'\\351''j'$'\\340''/'", {}},
    {"InANotUtf8Folder",
     "'latin1/d'$'\\351''j'$'\\340''/'in",
     "'latin1/d'$'\\351''j'$'\\340''/inner.txt'",
     {}},
    {"ControlAsLsShowsIt", "\"latin1/ta", "'latin1/tab'$'\\t''name.txt'", {}},
    {"NotUtf8FromHome", "~/latin1/r", "~/'latin1/r'$'\\351''sum'$'\\351''.txt'", {}},
    {"NotUtf8InAFileUriIsPercentEncoded",
     "file:///home/user/latin1/r",
     "file:///home/user/latin1/r%E9sum%E9.txt",
     {}},
};

INSTANTIATE_TEST_SUITE_P(Table, CompletionTest, ::testing::ValuesIn(completions),
                         test_support::rowName);

}  // namespace
}  // namespace corvale
