/*
 * Pins down the exact text a TitleBanner prints: a box of # two wider than the title, a version
 * row padded with ~, then the description and a blank line. A helper fills a new banner and
 * captures its output as a string, which the tests hold against literal text.
 */
#include "dialogue/title_banner.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace corvale {
namespace {

std::string printed(const std::string& title, const std::string& version,
                    const std::string& description)
{
    TitleBanner banner;
    banner.setTitle(title);
    banner.setVersion(version);
    banner.setDescription(description);
    test_support::StringOutput out;
    banner.print(out);
    return out.text();
}

TEST(TitleBannerTest, PrintsTheProgramsHeading)
{
    // The title has 22 characters and "Version: 0.1" has 12, so the 10 left over become 5 ~ on
    // either side.
    EXPECT_EQ(
        printed("Corvale  TXT Converter", "0.1",
                "This program will attempt to convert your windows format TXT files to Linux "
                "format."),
        "########################\n"
        "#Corvale  TXT Converter#\n"
        "#~~~~~Version: 0.1~~~~~#\n"
        "#----------------------#\n"
        "This program will attempt to convert your windows format TXT files to Linux format.\n"
        "\n");
}

TEST(TitleBannerTest, VersionLineIsOneShortWhenThePaddingCannotBeEven)
{
    // Here 11 are left over: 5 go on either side and the odd one is dropped, so this row is 24
    // wide, not 25.
    EXPECT_EQ(printed("Corvale  TXT Converter!", "0.1", "d"), "#########################\n"
                                                              "#Corvale  TXT Converter!#\n"
                                                              "#~~~~~Version: 0.1~~~~~#\n"
                                                              "#-----------------------#\n"
                                                              "d\n\n");
}

TEST(TitleBannerTest, TitleShorterThanTheVersionLineGetsNoPadding)
{
    EXPECT_EQ(printed("Short", "0.1", ""), "#######\n#Short#\n#Version: 0.1#\n#-----#\n\n\n");
}

TEST(TitleBannerTest, StartsEmpty)
{
    const TitleBanner banner;
    test_support::StringOutput out;
    banner.print(out);
    EXPECT_EQ(out.text(), "##\n##\n#Version: #\n##\n\n\n");
}

TEST(TitleBannerTest, LongDescriptionStaysOnOneLine)
{
    const std::string description(500, 'x');
    const std::string out = printed("Title long enough for it", "1", description);
    // The newlines on both sides of the 500 characters prove that no wrap was put in.
    EXPECT_NE(out.find("\n" + description + "\n\n"), std::string::npos);
}

}  // namespace
}  // namespace corvale
