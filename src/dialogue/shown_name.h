// A file name in a form that may be written to a terminal: none of its bytes can move the cursor,
// clear the screen or set the title, and a shell reads the form back as the name.
#pragma once

#include <string>
#include <string_view>

namespace corvale {

// `name`, any bytes, as GNU ls shows names on a terminal by default:
// - as it is where it holds only printable characters that no shell takes as special;
// - in single quotes where it holds such characters (a blank, quotes, `$`, `*` and the like), a
//   single quote within as `'\''`; in double quotes where a single quote is the only one and no
//   character special within double quotes is there ("it's");
// - where it holds bytes a terminal acts on (C0 controls, DEL, C1 controls as UTF-8, bytes that
//   are not part of valid UTF-8), each run of them as a `$'...'` word of escapes (`$'\n'`,
//   `$'\033'`, `$'\351'`) between the single-quoted runs of the rest.
// The result holds no such byte: printable ASCII, and the printable UTF-8 characters of the name
// as they are. bash, ksh and zsh read it as one word whose bytes are the name's (a NUL byte, which
// no shell word holds, aside); "" is shown as `''`.
[[nodiscard]] std::string shownOnTerminal(std::string_view name);

// Whether `name` holds printable characters of UTF-8 alone, none of the bytes that
// shownOnTerminal escapes.
[[nodiscard]] bool holdsOnlyPrintable(std::string_view name);

// `name` as written to an output: on a terminal as `shownOnTerminal` shows it, else exactly.
[[nodiscard]] std::string shownName(std::string_view name, bool onATerminal);

// `name` in quotes, as the program's lines quote a name within a sentence: 'notes.txt'; on a
// terminal, a name whose shown form differs is given in that form, which quotes it already.
[[nodiscard]] std::string quotedName(std::string_view name, bool onATerminal);

}  // namespace corvale
