// How a typed line is read as a file name when it was pasted from elsewhere, and how a name
// being typed in one of those forms is completed in the same form.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvale {

// What a line may mean as pasted from elsewhere, in the order they are tried: without one pair of
// matching quotes around it; with shell backslash escapes undone; as one shell word, as ls shows
// a name on a terminal (quotes, `$'\351'` escapes); with a leading "~/" as `home` (when there is
// one); a file:// URI as its path, percent escapes decoded; a Windows path, its backslashes as
// slashes. The line itself is not among them.
[[nodiscard]] std::vector<std::string> pastedForms(const std::string& line,
                                                   const std::optional<std::string>& home);

// An entry of a folder as completion sees it.
struct FolderEntry {
    std::string name;
    bool isFolder = false;
};

// The entries of a folder given as a path ("" for the current one, else ending in '/'); none
// where it cannot be read.
using FolderListing = std::function<std::vector<FolderEntry>(const std::string& folder)>;

// What Tab makes of a line: the line with what every fitting name shares added, written in the
// line's own form (quoted, shell-escaped, "~/", file:// URI, Windows path or plain), closed (the
// quote) or opened further (the separator) where one name alone fits; and the names that fit,
// folders with a slash, to list where more than one does. A path that holds a byte a line of
// characters cannot (a control, or one that is not UTF-8) is written whole as ls shows it on a
// terminal (`'caf'$'\351''.txt'`), which Enter reads back as its bytes, and so is a line already
// in that form.
struct Completion {
    std::string line;
    std::vector<std::string> choices;
};

// The completion of `typed`, the whole line before the cursor; nothing where no name fits.
[[nodiscard]] std::optional<Completion> completionOf(const std::string& typed,
                                                     const std::optional<std::string>& home,
                                                     const FolderListing& listing);

}  // namespace corvale
