#include "dialogue/title_banner.h"

#include <ostream>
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

void TitleBanner::print(std::ostream& out) const
{
    constexpr std::string_view versionLabel = "Version: ";
    const std::size_t versionLength = versionLabel.size() + version.size();
    // A title too short for the version line gets no padding rather than a negative count.
    const std::size_t padding =
        title.size() >= versionLength ? (title.size() - versionLength) / 2 : 0;
    const std::string tildes(padding, '~');

    out << std::string(title.size() + 2, '#') << std::endl;
    out << '#' << title << '#' << std::endl;
    out << '#' << tildes << versionLabel << version << tildes << '#' << std::endl;
    out << '#' << std::string(title.size(), '-') << '#' << std::endl;
    out << description << std::endl;
    out << std::endl;
}

}  // namespace corvale
