// Reading the whole of a file to convert into a buffer of the save it is read for.
#pragma once

#include "corvale/save/pending_save.h"
#include "corvale/save/text_file.h"
#include "corvale/system/opened_file.h"
#include "corvale/system/outcome.h"

#include <string>

namespace corvale {

// Why a file could not be read whole.
struct LoadProblem {
    enum class Kind {
        // The file named could not be opened as a regular file any more; `error` says why.
        noLongerOpens,
        // 2 GiB or more: a byte count must fit a signed 32-bit number.
        tooLarge,
        noMemory,
        // A read failed; `error` holds its errno value.
        readFailed,
        // The file grew or shrank while it was read, or reports no true size.
        changedWhileRead,
    };

    Kind kind = Kind::readFailed;
    int error = 0;

    bool operator==(const LoadProblem&) const = default;
};

using LoadOutcome = Outcome<TextFile, LoadProblem>;

// Reads the whole opened file from its start, into a buffer of `save`.
[[nodiscard]] LoadOutcome load(const OpenedFile& opened, PendingSave& save);
// Opens the named file and reads it whole, as above.
[[nodiscard]] LoadOutcome load(const std::string& name, PendingSave& save);
// Reads `descriptor` (a pipe, say) until it ends, into memory.
[[nodiscard]] LoadOutcome loadStream(int descriptor);

}  // namespace corvale
