/*
 * Runs the menu against strings instead of a terminal and compares the exact text it prints, the
 * number it returns and what it leaves unread on the line. The layout tests go through show(),
 * which keeps all three results of one run; the selection table builds its own console because it
 * also needs the outcome of the read. Two tables drive the parameterized tests, one for the quit
 * entry's number and one for typed input.
 */
#include "dialogue/menu.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace corvale {
namespace {

using test_support::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

struct Shown {
    std::int32_t selection;
    std::string output;
    std::string rest;
};

// Shows the menu once with the input as everything typed. A read that gives no number becomes
// selection 0, so a caller that must tell this from a typed 0 needs the reply itself. The braces
// evaluate from left to right, and restOfLine() comes after menu.show(), so it gives what that
// read left behind.
Shown show(Menu& menu, const std::string& input)
{
    test_support::StringInput in(input);
    test_support::StringOutput out;
    test_support::StringOutput errors;
    Console console(in, out, errors);
    const Reply<std::int32_t> selection = menu.show(console);
    return {selection.value.value_or(0), out.text(), console.restOfLine()};
}

TEST(MenuTest, ShowsFramedTitleAndNumberedEntries)
{
    Menu menu(1);
    menu.setTitle("Corvale  TXT Converter - Main Menu");
    menu.setItem("Convert txt to Linux", 1);
    menu.setQuitItem("Exit Corvale  TXT Converter");

    // The frame is the title's length plus one # on each side: 34 characters here, so the rules
    // are 36 wide. The two blanks inside the title count and are kept.
    EXPECT_EQ(show(menu, "2\n").output, "####################################\n"
                                        "#Corvale  TXT Converter - Main Menu#\n"
                                        "------------------------------------\n"
                                        "# 1 - Convert txt to Linux\n"
                                        "# 2 - Exit Corvale  TXT Converter\n"
                                        "------------------------------------\n"
                                        "Enter Selection:\n");
}

// An entry whose text was never set still gets its line and number, with nothing after the dash.
TEST(MenuTest, StartsWithDefaultTexts)
{
    Menu menu(1);
    EXPECT_EQ(show(menu, "1\n").output,
              "######\n#Menu#\n------\n# 1 - \n# 2 - Quit.\n------\nEnter Selection:\n");
}

TEST(MenuTest, WithoutOrdinaryEntriesShowsOnlyTheQuitEntry)
{
    // With no ordinary entries the quit entry moves up to number 1.
    Menu menu(0);
    menu.setTitle("T");
    EXPECT_EQ(show(menu, "1\n").output, "###\n#T#\n---\n# 1 - Quit.\n---\nEnter Selection:\n");
}

TEST(MenuTest, FrameFollowsTheTitleNotTheEntries)
{
    // The title has two characters, so the rules are four wide although the first entry is far
    // longer.
    Menu menu(2);
    menu.setTitle("ab");
    menu.setItem("a much longer entry than the title", 1);
    menu.setItem("second", 2);
    menu.setQuitItem("Leave");
    EXPECT_EQ(
        show(menu, "3\n").output,
        "####\n#ab#\n----\n# 1 - a much longer entry than the title\n# 2 - second\n# 3 - Leave\n"
        "----\nEnter Selection:\n");
}

// A menu of that many ordinary entries, and the number its quit entry has, which the program
// takes as the choice to end.
struct QuitEntry {
    const char* name;
    std::int32_t ordinaryItems;
    std::int32_t number;
};

class MenuQuitEntryTest : public ::testing::TestWithParam<QuitEntry> {};

TEST_P(MenuQuitEntryTest, IsTheLastEntryShown)
{
    // The title is left at its default, "Menu", so the rules are six dashes; the ending compared
    // below relies on that.
    Menu menu(GetParam().ordinaryItems);
    menu.setQuitItem("Leave");
    EXPECT_EQ(menu.quitNumber(), GetParam().number);
    const std::string shown = show(menu, "1\n").output;
    const std::string line = "# " + std::to_string(GetParam().number) + " - Leave\n";
    // Matching the end of the output, closing rule and prompt included, proves that no entry
    // follows the quit entry. With 3 ordinary items the line must be "# 4 - Leave".
    EXPECT_TRUE(shown.ends_with(line + "------\nEnter Selection:\n")) << shown;
}

const QuitEntry quitEntries[] = {
    {"Alone", 0, 1},
    {"AfterOne", 1, 2},
    {"AfterThree", 3, 4},
};

INSTANTIATE_TEST_SUITE_P(Table, MenuQuitEntryTest, ::testing::ValuesIn(quitEntries),
                         test_support::rowName);

struct Selection {
    const char* name;
    std::string input;
    std::int32_t expected;
    bool readFails;
    // What must stay unread: letters that stop the number remain, as "abc" does after "1abc",
    // while the digits of a number out of range are used up.
    std::string rest;
};

class MenuSelectionTest : public ::testing::TestWithParam<Selection> {};

TEST_P(MenuSelectionTest, ReturnsTheNumberTyped)
{
    Menu menu(1);
    test_support::StringInput in(GetParam().input);
    test_support::StringOutput out;
    test_support::StringOutput errors;
    Console console(in, out, errors);
    const Reply<std::int32_t> reply = menu.show(console);
    EXPECT_EQ(reply.value.value_or(0), GetParam().expected);
    // The value alone cannot tell a failed read from a typed 0, so the outcome is checked too.
    EXPECT_EQ(reply.outcome != ReadOutcome::typed, GetParam().readFails);
    // What stays on the line for the next read.
    EXPECT_EQ(console.restOfLine(), GetParam().rest);
}

const Selection selections[] = {
    // Any whole number is returned as typed; the caller judges it.
    {"Two", "2\n", 2, false, ""},
    {"OutOfRange", "7\n", 7, false, ""},
    {"Negative", "-1\n", -1, false, ""},
    {"Plus", "+1\n", 1, false, ""},
    {"LeadingWhitespace", " \n\t 1\n", 1, false, ""},
    {"Largest", "2147483647\n", 2147483647, false, ""},
    {"TrailingText", "1abc\n", 1, false, "abc"},
    // A read that gives no number (0 here) says so in its reply.
    {"Word", "abc\n", 0, true, "abc"},
    {"TooLarge", "2147483648\n", 0, true, ""},
    // Past 64 bits: a number that wraps round to 1 there is still too large.
    {"WrapsPast64Bits", "18446744073709551617\n", 0, true, ""},
    {"TooSmall", "-2147483649\n", 0, true, ""},
    {"EndOfInput", "", 0, true, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, MenuSelectionTest, ::testing::ValuesIn(selections),
                         test_support::rowName);

}  // namespace
}  // namespace corvale
