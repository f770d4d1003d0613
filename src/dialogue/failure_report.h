// The words the dialogue has for what failed: the input, a load or a save.
#pragma once

#include "corvale/conversion/utf8.h"
#include "corvale/save/save_outcome.h"
#include "dialogue/load_problem.h"
#include "dialogue/streamed_conversion.h"

#include <string>

namespace corvale {

// Why the input could not be read, in words, as "Is a directory". ENOMEM stands for what was typed
// being too long to hold.
[[nodiscard]] std::string readFailureReason(SystemError failure);

// Why a load failed, in words, as "it changed while it was being read".
[[nodiscard]] std::string loadFailureReason(const LoadProblem& problem);

// Why a save failed, in words: the system's reason, and what became of the file.
[[nodiscard]] std::string saveFailureReason(const SaveProblem& problem);

// "Could not load NAME: REASON. Nothing was written." for a load that failed.
[[nodiscard]] std::string describeLoadFailure(const std::string& name, const LoadProblem& problem);

// "Could not save NAME: REASON." for a save that failed, followed by what became of a
// temporary file that could not be removed.
[[nodiscard]] std::string describeSaveFailure(const std::string& name, const SaveProblem& problem);

// Why a text could not be written as UTF-8, for a line on standard error.
[[nodiscard]] std::string utf8FailureReason(const Utf8Problem& problem);

// The load problem a streamed conversion that stopped while it read its input or had no memory
// comes to: the input failed to load.
[[nodiscard]] LoadProblem loadProblemOf(const StreamProblem& problem) noexcept;

// Why a streamed conversion stopped, for a line on standard error: as a load's reason where the
// input failed, the system's where a block could not be written.
[[nodiscard]] std::string streamFailureReason(const StreamProblem& problem);

// The line on standard error for a file named for conversion whose bytes look binary (a NUL
// byte at `offset`) and whose CR bytes were converted all the same; the name shown so that none
// of its bytes drives the terminal where standard error is one.
[[nodiscard]] std::string describeBinary(const std::string& name, std::ptrdiff_t offset,
                                         bool onATerminal = false);

// The line on standard error for a file the dialogue cannot hold (2 GiB or more): the command
// line that converts it, its name quoted for the shell (on a terminal, in the form shown there).
[[nodiscard]] std::string describeCommandForLargeFile(const std::string& name,
                                                      bool onATerminal = false);

// "corvale-txt: the temporary file NAME beside TARGET could not be removed: REASON", the line on
// standard error for a save that succeeded all the same.
[[nodiscard]] std::string describeLeftBehind(const std::string& target, const LeftBehind& left);

}  // namespace corvale
