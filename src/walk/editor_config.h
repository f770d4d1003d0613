// What the EditorConfig core library says of a file's line ends, the library loaded only when a
// run first meets an .editorconfig file.
#pragma once

#include <optional>
#include <string>

namespace corvale {

// The `end_of_line` that EditorConfig's core finds for the file at the absolute path `path`
// ("crlf", "lf", "cr"): the nearest .editorconfig first, up to one that says `root = true`.
// None where no file sets it, where the files cannot be read, or where the library cannot be
// loaded (nor was built with).
[[nodiscard]] std::optional<std::string> editorConfigEndOfLine(const std::string& path);

}  // namespace corvale
