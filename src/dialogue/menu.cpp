#include "dialogue/menu.h"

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
    items.at(static_cast<std::size_t>(number) - 1) = std::move(text);
}

void Menu::setQuitItem(std::string text)
{
    items.back() = std::move(text);
}

std::int32_t Menu::show(Console& console)
{
    std::ostream& out = console.out();
    selection = 0;
    const std::string hashes(title.size() + 2, '#');
    const std::string rule(title.size() + 2, '-');

    out << hashes << std::endl;
    out << '#' << title << '#' << std::endl;
    out << rule << std::endl;
    for (std::int32_t number = 1; number <= itemCount + 1; ++number) {
        out << "# " << number << " - " << items[static_cast<std::size_t>(number) - 1] << std::endl;
    }
    out << rule << std::endl;
    selection = console.readNumber("Enter Selection:").value_or(0);
    return selection;
}

}  // namespace corvale
