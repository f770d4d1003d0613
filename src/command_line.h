// What the program does with its command line: none starts the dialogue, --help and --version
// are answered as GNU tools answer them, anything else is refused.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>

namespace corvale {

// Answers `arguments` (those after the program's name) on `out`, or on `errors` for one it does
// not know, and returns the exit status to end with; nothing when there are none and the
// dialogue is to start.
[[nodiscard]] std::optional<int> answerCommandLine(std::span<const std::string_view> arguments,
                                                   std::ostream& out, std::ostream& errors);

}  // namespace corvale
