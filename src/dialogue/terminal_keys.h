// What the line editor is given for the keys a terminal sends: characters as they are, and for an
// escape sequence (ESC and what follows, as xterm, VTE, tmux, rxvt and the Linux console send
// them) the one form the editor binds, or nothing for a key that a line of text has no use for,
// so that no part of a sequence is ever typed into the line.
#pragma once

#include <string>
#include <string_view>

namespace corvale {

// How far `bytes`, which start with ESC, are an escape sequence.
enum class SequenceState {
    // More bytes are to come before it is whole.
    incomplete,
    // All of `bytes` is one sequence.
    complete,
};

[[nodiscard]] SequenceState sequenceState(std::string_view bytes) noexcept;

// The bytes the editor gets for the whole sequence `sequence`: "\033[A" to "\033[D" for the
// arrows, "\033[H" and "\033[F" for Home and End, "\033[3~" for Delete, "\033b" and "\033f" for a
// word back and forward (Ctrl or Alt with Left and Right), ESC and the key for Alt with a key;
// nothing for every other sequence (PageUp, PageDown, Insert, the function keys, Shift or Ctrl
// with Up and Down, and whatever a terminal may send that is not known here).
[[nodiscard]] std::string keysFor(std::string_view sequence);

}  // namespace corvale
