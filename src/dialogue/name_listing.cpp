#include "dialogue/name_listing.h"

#include "dialogue/shown_name.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <utility>

namespace corvale {

std::size_t widthOf(const std::string& text)
{
    std::wstring wide(text.size(), L'\0');
    const std::size_t length = std::mbstowcs(wide.data(), text.c_str(), wide.size());
    if (length == static_cast<std::size_t>(-1)) {
        return text.size();
    }
    const int width = ::wcswidth(wide.c_str(), length);
    return width >= 0 ? static_cast<std::size_t>(width) : length;
}

std::string listingOf(const std::vector<std::string>& names, std::size_t columns)
{
    constexpr std::size_t gap = 2;
    std::vector<std::string> gridded;
    std::vector<std::string> alone;
    for (const std::string& name : names) {
        std::string shown = shownOnTerminal(name);
        (widthOf(shown) + gap < columns ? gridded : alone).push_back(std::move(shown));
    }
    std::size_t across = std::max<std::size_t>(gridded.size(), 1);
    std::vector<std::size_t> widths;
    for (; across > 1; --across) {
        const std::size_t rows = (gridded.size() + across - 1) / across;
        widths.assign(across, 0);
        for (std::size_t at = 0; at < gridded.size(); ++at) {
            widths[at / rows] = std::max(widths[at / rows], widthOf(gridded[at]) + gap);
        }
        std::size_t total = 0;
        for (const std::size_t width : widths) {
            total += width;
        }
        // The last column needs no blanks after it; a row that fills the screen exactly would
        // leave the cursor past its end.
        if (total - gap < columns) {
            break;
        }
    }
    if (across == 1) {
        widths.assign(1, 0);
    }
    const std::size_t rows = gridded.empty() ? 0 : (gridded.size() + across - 1) / across;
    std::string listing;
    for (std::size_t row = 0; row < rows; ++row) {
        for (std::size_t column = 0; column < across; ++column) {
            const std::size_t at = column * rows + row;
            if (at >= gridded.size()) {
                break;
            }
            listing += gridded[at];
            const bool last = column + 1 == across || (column + 1) * rows + row >= gridded.size();
            if (!last) {
                listing += std::string(widths[column] - widthOf(gridded[at]), ' ');
            }
        }
        listing += '\n';
    }
    for (const std::string& name : alone) {
        listing += name + '\n';
    }
    return listing;
}

}  // namespace corvale
