// The question for the name of the file to convert, and how a typed line is read as a name.
#pragma once

#include "corvale/system/opened_file.h"
#include "dialogue/console.h"

#include <optional>
#include <string>

namespace corvale {

// Asks for a file name until a typed line names a regular file that opens for reading, and
// returns that file. The whole line, less the whitespace around it, is tried first; then its first
// word, whose line's rest then stays in the input; then the forms `pastedForms` gives of the
// line. Where none opens, the two error lines are printed and the rest of the line is dropped.
// The reply carries no file where the input ends or fails before such a name was typed.
[[nodiscard]] Reply<OpenedFile> askFileName(Console& console);

// Why `name` did not open as a regular file for reading (`failure`, as openRegularFile gave
// it), in words, with a hint where a file near it does ("No such file or directory; did you mean
// 'notes.txt'?").
[[nodiscard]] std::string whyNameDoesNotOpen(const std::string& name, SystemError failure);

}  // namespace corvale
