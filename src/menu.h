// A numbered console menu: a framed title, the entries, and a prompt that reads the user's choice.
#pragma once

#include <cstdint>
#include <iosfwd>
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

    // Prints the menu, reads one whole number from `in` and returns it; 0 when nothing could be
    // read, in which case `in` is left failed for the caller to inspect.
    std::int32_t show(std::istream& in, std::ostream& out);

private:
    std::int32_t selection = 0;
    std::int32_t itemCount;
    std::string title = "Menu";
    std::vector<std::string> items;
};

}  // namespace corvale
