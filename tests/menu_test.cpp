#include "dialogue/menu.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <sstream>

namespace corvale {
namespace {

using test_support::PrintTo;  // NOLINT(misc-unused-using-decls): gtest finds it by lookup

struct Shown {
    std::int32_t selection;
    std::string output;
    std::string rest;
};

Shown show(Menu& menu, const std::string& input)
{
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream errors;
    Console console(in, out, errors);
    const std::int32_t selection = menu.show(console);
    in.clear();
    std::string rest;
    std::getline(in, rest, '\0');
    return {selection, out.str(), rest};
}

TEST(MenuTest, ShowsFramedTitleAndNumberedEntries)
{
    Menu menu(1);
    menu.setTitle("Corvale  TXT Converter - Main Menu");
    menu.setItem("Convert txt to Linux", 1);
    menu.setQuitItem("Exit Corvale  TXT Converter");

    EXPECT_EQ(show(menu, "2\n").output, "####################################\n"
                                        "#Corvale  TXT Converter - Main Menu#\n"
                                        "------------------------------------\n"
                                        "# 1 - Convert txt to Linux\n"
                                        "# 2 - Exit Corvale  TXT Converter\n"
                                        "------------------------------------\n"
                                        "Enter Selection:\n");
}

TEST(MenuTest, StartsWithDefaultTexts)
{
    Menu menu(1);
    EXPECT_EQ(show(menu, "1\n").output,
              "######\n#Menu#\n------\n# 1 - \n# 2 - Quit.\n------\nEnter Selection:\n");
}

TEST(MenuTest, WithoutOrdinaryEntriesShowsOnlyTheQuitEntry)
{
    Menu menu(0);
    menu.setTitle("T");
    EXPECT_EQ(show(menu, "1\n").output, "###\n#T#\n---\n# 1 - Quit.\n---\nEnter Selection:\n");
}

TEST(MenuTest, FrameFollowsTheTitleNotTheEntries)
{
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

TEST(MenuTest, SetItemOnTheLastNumberReplacesTheQuitEntry)
{
    Menu menu(1);
    menu.setItem("Bye", 2);
    EXPECT_NE(show(menu, "1\n").output.find("# 2 - Bye\n"), std::string::npos);
}

TEST(MenuTest, SettersTakeEffectAtTheNextShow)
{
    Menu menu(1);
    static_cast<void>(show(menu, "1\n"));
    menu.setTitle("New");
    EXPECT_EQ(show(menu, "1\n").output.substr(0, 17), "#####\n#New#\n-----");
}

struct Selection {
    const char* name;
    std::string input;
    std::int32_t expected;
    bool readFails;
    std::string rest;
};

class MenuSelectionTest : public ::testing::TestWithParam<Selection> {};

TEST_P(MenuSelectionTest, ReturnsTheNumberTyped)
{
    Menu menu(1);
    std::istringstream in(GetParam().input);
    std::ostringstream out;
    std::ostringstream errors;
    Console console(in, out, errors);
    EXPECT_EQ(menu.show(console), GetParam().expected);
    EXPECT_EQ(console.lastRead() != ReadOutcome::typed, GetParam().readFails);
    in.clear();
    std::string rest;
    std::getline(in, rest, '\0');
    EXPECT_EQ(rest, GetParam().rest);
}

const Selection selections[] = {
    // Any whole number is returned as typed; the caller judges it.
    {"Two", "2\n", 2, false, "\n"},
    {"OutOfRange", "7\n", 7, false, "\n"},
    {"Negative", "-1\n", -1, false, "\n"},
    {"Plus", "+1\n", 1, false, "\n"},
    {"LeadingWhitespace", " \n\t 1\n", 1, false, "\n"},
    {"Largest", "2147483647\n", 2147483647, false, "\n"},
    {"TrailingText", "1abc\n", 1, false, "abc\n"},
    // A failed read gives 0, and the console tells that it failed.
    {"Word", "abc\n", 0, true, "abc\n"},
    {"TooLarge", "2147483648\n", 0, true, "\n"},
    // Past 64 bits: a number that wraps round to 1 there is still too large.
    {"WrapsPast64Bits", "18446744073709551617\n", 0, true, "\n"},
    {"TooSmall", "-2147483649\n", 0, true, "\n"},
    {"EndOfInput", "", 0, true, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, MenuSelectionTest, ::testing::ValuesIn(selections),
                         test_support::rowName);

}  // namespace
}  // namespace corvale
