// A numbered console menu: a framed title, the entries, and a prompt that reads the user's choice.
#pragma once

#include "dialogue/console.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvale {

class Menu {
public:
    // A menu with `ordinaryItems` ordinary entries, all empty, followed by the quit entry "Quit.".
    explicit Menu(std::int32_t ordinaryItems);

    void setTitle(std::string text);
    // Replaces the text of entry `number`, counted from 1 as shown; the quit entry is the last.
    void setItem(std::string text, std::int32_t number);
    void setQuitItem(std::string text);

    // The number of the quit entry, the last one.
    [[nodiscard]] std::int32_t quitNumber() const noexcept { return itemCount + 1; }

    // Prints the menu and reads the number typed, whichever it is: the caller judges it.
    [[nodiscard]] Reply<std::int32_t> show(Console& console);

private:
    std::int32_t itemCount;
    std::string title = "Menu";
    std::vector<std::string> items;
};

}  // namespace corvale
