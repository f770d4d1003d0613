// What the EditorConfig core library says of a file's line ends, the library loaded only when a
// run first meets an .editorconfig file.
#pragma once

#include "corvale/system/outcome.h"

#include <optional>
#include <string>

namespace corvale {

// Why the .editorconfig files above a file could not be read: `reason` says why, after the name
// of the one at fault, `file`, where one is ("is not EditorConfig at line 2"); `error` is 0, as
// no errno value is told.
struct EditorConfigProblem {
    int error = 0;
    std::string reason;
    std::string file;
};

// The `end_of_line` that EditorConfig's core finds for the file at the absolute path `path`
// ("crlf", "lf", "cr"): the nearest .editorconfig first, up to one that says `root = true`; none
// where no file sets it. A problem where the library cannot be loaded (or this build has none),
// or a file cannot be parsed.
[[nodiscard]] Outcome<std::optional<std::string>, EditorConfigProblem>
editorConfigEndOfLine(const std::string& path);

}  // namespace corvale
