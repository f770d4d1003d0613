// The lines the dialogue prints when a file could not be loaded or saved.
#pragma once

#include "corvale/save/text_file.h"
#include "save/file_replacement.h"

#include <string>

namespace corvale {

// Why a load did not succeed, in words, as "it changed while it was being read".
[[nodiscard]] std::string loadFailureReason(const LoadOutcome& outcome);

// Why a save did not succeed, in words: the system's reason, and what became of the file.
[[nodiscard]] std::string saveFailureReason(const SaveOutcome& outcome);

// "Could not load NAME: REASON. Nothing was written." for a load that did not succeed.
[[nodiscard]] std::string describeLoadFailure(const std::string& name, const LoadOutcome& outcome);

// "Could not save NAME: REASON." for a save that did not succeed, followed by what became of a
// temporary file that could not be removed.
[[nodiscard]] std::string describeSaveFailure(const std::string& name, const SaveOutcome& outcome);

}  // namespace corvale
