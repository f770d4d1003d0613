// What the program does with its command line: none starts the dialogue; a file operand is
// converted without it; --help and --version are answered as GNU tools answer them; anything
// else is refused.
#pragma once

#include "corvale/dialogue/output_name.h"

#include "corvale/system/text_output.h"
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvale {

// A file named on the command line, to be converted without the dialogue.
struct FileOperand {
    // The file to convert; "-" for standard input.
    std::string input;
    // Where the converted text goes; "-" for standard output.
    std::string output = defaultOutputName;
};

// What the command line asks for.
struct CommandLine {
    // The exit status to end with at once, where the command line was answered (--help,
    // --version) or refused.
    std::optional<int> answered;
    // The file to convert instead of starting the dialogue.
    std::optional<FileOperand> operand;
};

// Reads `arguments` (those after the program's name): answers --help and --version on `out`,
// and says on `errors` what is refused. Neither an answer nor an operand: the dialogue starts.
[[nodiscard]] CommandLine readCommandLine(std::span<const std::string_view> arguments,
                                          TextOutput& out, TextOutput& errors);

}  // namespace corvale
