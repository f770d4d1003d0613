// The names that fit a Tab, listed for the terminal's width.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace corvale {

// How many columns `text`, UTF-8 in any locale, takes on a terminal: a wide character (CJK, an
// emoji) two, a combining mark none.
[[nodiscard]] std::size_t widthOf(const std::string& text);

// The names in rows of `columns` at most, each row ended by a line feed, each name as
// shownOnTerminal shows it (no byte of a name reaches the terminal as a control): as many columns
// as fit with a row one short of the width (a full row would leave the cursor past its end), each
// column as wide as its own longest shown name and two blanks, the names down each column in
// order; a name too wide for a row of its own goes on a line of its own after them.
[[nodiscard]] std::string listingOf(const std::vector<std::string>& names, std::size_t columns);

}  // namespace corvale
