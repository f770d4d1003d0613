// Replacing a file all or nothing: the new content goes into a file beside the old one, which
// takes the old one's name, and what it had, only once it is complete.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace corvale {

// The content that is to replace a file. When `unnamedFile` is open, it is a file without a name
// yet (made with O_TMPFILE) whose first `bytes.size()` bytes are `bytes`, so that it can take the
// name itself and the bytes need not be copied.
struct NewContent {
    std::span<const std::byte> bytes;
    int unnamedFile = -1;
};

// Replaces the file `name` with `content`, and returns 0, or the errno value that made it fail.
// A symbolic link is followed and the file it leads to is replaced in its own directory; the link
// stays. The new file keeps an existing file's permission bits, and its owner and group where the
// system allows it (else it belongs to the user and gives the old group nothing); a new file gets
// those of a plain create. On failure an existing file stays exactly as it was and nothing is left
// behind; should SIGINT, SIGHUP or SIGTERM end the program meanwhile, the temporary file is
// removed first, and the program then ends as that signal would have ended it.
[[nodiscard]] int replaceFile(const std::string& name, NewContent content);

}  // namespace corvale
