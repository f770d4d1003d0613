#include "dialogue/name_listing.h"

#include "test_support.h"

#include <clocale>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvale {
namespace {

struct ListingCase {
    const char* name;
    std::vector<std::string> names;
    std::size_t columns;
    std::string listing;
    // Whether the row counts characters, which takes the C library's UTF-8 locale.
    bool countsCharacters = false;
};

class NameListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(NameListingTest, ListsDownColumnsAsWideAsTheirOwnNames)
{
    if (GetParam().countsCharacters) {
        const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        if (utf8 == nullptr) {
            GTEST_SKIP() << "no C.UTF-8 locale here (a static program for another processor has "
                            "none), so names are counted by their bytes";
        }
        ::freelocale(utf8);
    }
    EXPECT_EQ(listingOf(GetParam().names, GetParam().columns), GetParam().listing);
}

const ListingCase listingCases[] = {
    {"OneRow", {"a.txt", "b.txt", "c.txt"}, 80, "a.txt  b.txt  c.txt\n"},
    {"DownEachColumn", {"1", "2", "3", "4", "5"}, 8, "1  3  5\n2  4\n"},
    // Each column as wide as its own longest name: the short ones are not padded to the long.
    {"ColumnsOfTheirOwnWidth", {"a", "b", "longer-name", "c"}, 20, "a  longer-name\nb  c\n"},
    // Two columns would fill the row exactly (8 of 8): one is used.
    {"NoRowFillsTheScreen", {"abc", "def"}, 8, "abc\ndef\n"},
    {"ANameWiderThanTheScreenOnItsOwnLine",
     {"a", std::string(30, 'x'), "b"},
     20,
     "a  b\n" + std::string(30, 'x') + "\n"},
    {"Nothing", {}, 80, ""},
    // No byte of a name reaches the terminal as a control; a blank is shown quoted, as ls does.
    {"NamesShownSafeForTheTerminal",
     {"a\033[2Jb", "c d", "e"},
     80,
     "'a'$'\\033''[2Jb'  'c d'  e\n"},
    // The columns are as wide as the names are shown, not as their bytes.
    {"ColumnsAsWideAsTheShownNames", {"\033", "b", "c", "d"}, 12, "$'\\033'  c\nb        d\n"},
    {"ANameShownTooWideOnItsOwnLine", {"a", "\001\002\003", "b"}, 12, "a  b\n$'\\001\\002\\003'\n"},
    // Columns as the terminal shows them, in any locale: a wide character two, a combining mark
    // none (by their bytes, neither pair would fit on one row of 20).
    {"WideCharactersTakeTwoColumns",
     {"\u4e2d\u6587\u4e2d\u6587.txt", "a.txt"},
     20,
     "\u4e2d\u6587\u4e2d\u6587.txt  a.txt\n",
     true},
    {"CombiningMarksTakeNone",
     {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301.txt", "b.txt"},
     20,
     "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301.txt  b.txt\n",
     true},
    {"WideCharactersPadTheirColumn",
     {"\u4e2d.txt", "ab", "c", "d"},
     12,
     "\u4e2d.txt  c\nab      d\n",
     true},
};

INSTANTIATE_TEST_SUITE_P(Table, NameListingTest, ::testing::ValuesIn(listingCases),
                         test_support::rowName);

}  // namespace
}  // namespace corvale
