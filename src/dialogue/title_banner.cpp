/*
 * Keeps three texts and prints them as a heading whose frame takes its width from the title; a
 * text not set before print comes out empty.
 */
#include "dialogue/title_banner.h"

#include <string_view>

namespace corvale {

void TitleBanner::setTitle(std::string text)
{
    title = std::move(text);
}

void TitleBanner::setVersion(std::string text)
{
    version = std::move(text);
}

void TitleBanner::setDescription(std::string text)
{
    description = std::move(text);
}

void TitleBanner::print(TextOutput& out) const
{
    // Half the room left goes on each side: a title of 30 with version "1.0" gives (30 - 12) / 2 =
    // 9 tildes left and right.
    constexpr std::string_view versionLabel = "Version: ";
    const std::size_t versionLength = versionLabel.size() + version.size();
    // A title too short for the version line gets no padding rather than a negative count.
    const std::size_t padding =
        title.size() >= versionLength ? (title.size() - versionLength) / 2 : 0;
    const std::string tildes(padding, '~');

    out << std::string(title.size() + 2, '#') << endLine;
    out << '#' << title << '#' << endLine;
    out << '#' << tildes << versionLabel << version << tildes << '#' << endLine;
    out << '#' << std::string(title.size(), '-') << '#' << endLine;
    out << description << endLine;
    out << endLine;
}

}  // namespace corvale
