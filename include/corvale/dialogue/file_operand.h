// Converting the file named on the command line, without the dialogue: for scripts and pipes.
#pragma once

#include "corvale/dialogue/command_line.h"

#include "corvale/system/text_output.h"

namespace corvale {

// Converts `operand.input` by the rules of the dialogue's conversion and saves it by the same
// save, or writes it to standard output; returns the exit status: 0 when it was saved, 1 with
// one line on `errors` ("corvale-txt: NAME: REASON") when not.
[[nodiscard]] int convertFileOperand(const FileOperand& operand, TextOutput& errors,
                                     bool errorsOnATerminal = false);

}  // namespace corvale
