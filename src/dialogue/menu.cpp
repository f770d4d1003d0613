/*
 * Builds a numbered menu whose entries share one vector with the quit entry last, prints it
 * framed, then prompts.
 */
#include "dialogue/menu.h"

namespace corvale {

Menu::Menu(std::int32_t ordinaryItems)
    : itemCount(ordinaryItems), items(static_cast<std::size_t>(ordinaryItems) + 1)
{
    // The extra slot gives back() an element even with 0 ordinary entries.
    items.back() = "Quit.";
}

void Menu::setTitle(std::string text)
{
    title = std::move(text);
}

void Menu::setItem(std::string text, std::int32_t number)
{
    // Number 0 wraps to a huge index, so at() throws std::out_of_range.
    items.at(static_cast<std::size_t>(number) - 1) = std::move(text);
}

void Menu::setQuitItem(std::string text)
{
    items.back() = std::move(text);
}

Reply<std::int32_t> Menu::show(Console& console)
{
    TextOutput& out = console.out();
    // Two more for the side marks: "Menu" gives 6.
    const std::string hashes(title.size() + 2, '#');
    const std::string rule(title.size() + 2, '-');

    out << hashes << endLine;
    out << '#' << title << '#' << endLine;
    out << rule << endLine;
    for (std::int32_t number = 1; number <= quitNumber(); ++number) {
        out << "# " << number << " - " << items[static_cast<std::size_t>(number) - 1] << endLine;
    }
    out << rule << endLine;
    return console.readNumber("Enter Selection:");
}

}  // namespace corvale
