/*
 * Builds a numbered menu as text lines whose last slot is the quit entry, then prints them and
 * reads one number back from the stream.
 */
#include "menu.h"

#include <istream>
#include <ostream>

namespace corvale {

Menu::Menu(std::int32_t ordinaryItems)
    : itemCount(ordinaryItems), items(static_cast<std::size_t>(ordinaryItems) + 1)
{
    items.back() = "Quit.";
}

void Menu::setTitle(std::string text)
{
    title = std::move(text);
}

void Menu::setItem(std::string text, std::int32_t number)
{
    // Entry 1 is slot 0; a number of 0 wraps to a huge index, so at() throws std::out_of_range.
    items.at(static_cast<std::size_t>(number) - 1) = std::move(text);
}

void Menu::setQuitItem(std::string text)
{
    items.back() = std::move(text);
}

std::int32_t Menu::show(std::istream& in, std::ostream& out)
{
    selection = 0;
    // Two wider than the title for the '#' on either side: "Menu" gives 6.
    const std::string hashes(title.size() + 2, '#');
    const std::string rule(title.size() + 2, '-');

    out << hashes << std::endl;
    out << '#' << title << '#' << std::endl;
    out << rule << std::endl;
    for (std::int32_t number = 1; number <= itemCount + 1; ++number) {
        out << "# " << number << " - " << items[static_cast<std::size_t>(number) - 1] << std::endl;
    }
    out << rule << std::endl;
    out << "Enter Selection:" << std::flush;

    // Read into a local so that a failed read, which may store a clamped value, leaves 0.
    std::int32_t number = 0;
    // The number isn't checked against the entries, so 9 comes back even from a two-entry menu.
    if (in >> number) {
        selection = number;
    }
    out << std::endl;
    return selection;
}

}  // namespace corvale
