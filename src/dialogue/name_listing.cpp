#include "dialogue/name_listing.h"

#include "dialogue/shown_name.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <utility>

namespace corvale {

std::size_t widthOf(const std::string& text)
{
    // A shown name is UTF-8 whatever the locale is, and the terminal shows it as UTF-8.
    const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    const locale_t before = utf8 != nullptr ? ::uselocale(utf8) : nullptr;
    std::size_t width = 0;
    std::mbstate_t state{};
    for (std::size_t at = 0; at < text.size();) {
        wchar_t character = 0;
        const std::size_t used =
            std::mbrtowc(&character, text.data() + at, text.size() - at, &state);
        if (used == 0 || used > text.size() - at) {
            // A byte that starts no character takes a column of its own, as a terminal shows it.
            ++width;
            ++at;
            state = std::mbstate_t{};
            continue;
        }
        // A character without a width of its own (one not yet assigned) takes one column.
        const int columns = ::wcwidth(character);
        width += columns >= 0 ? static_cast<std::size_t>(columns) : 1;
        at += used;
    }
    if (utf8 != nullptr) {
        ::uselocale(before);
        ::freelocale(utf8);
    }
    return width;
}

std::string listingOf(const std::vector<std::string>& names, std::size_t columns)
{
    constexpr std::size_t gap = 2;
    // Each name as shown, and how many columns it takes.
    struct Shown {
        std::string text;
        std::size_t width = 0;
    };
    std::vector<Shown> gridded;
    std::vector<Shown> alone;
    for (const std::string& name : names) {
        Shown shown{shownOnTerminal(name)};
        shown.width = widthOf(shown.text);
        (shown.width + gap < columns ? gridded : alone).push_back(std::move(shown));
    }
    std::size_t across = std::max<std::size_t>(gridded.size(), 1);
    std::vector<std::size_t> widths;
    for (; across > 1; --across) {
        const std::size_t rows = (gridded.size() + across - 1) / across;
        widths.assign(across, 0);
        for (std::size_t at = 0; at < gridded.size(); ++at) {
            widths[at / rows] = std::max(widths[at / rows], gridded[at].width + gap);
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
            listing += gridded[at].text;
            const bool last = column + 1 == across || (column + 1) * rows + row >= gridded.size();
            if (!last) {
                listing += std::string(widths[column] - gridded[at].width, ' ');
            }
        }
        listing += '\n';
    }
    for (const Shown& name : alone) {
        listing += name.text + '\n';
    }
    return listing;
}

}  // namespace corvale
