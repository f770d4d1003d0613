// Reading the whole of a file to convert, into memory or into the bytes of the save it is read
// for.
#pragma once

#include "corvale/save/save_in_progress.h"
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

// `tooLarge` where the opened file has more bytes than a TextFile counts.
[[nodiscard]] Outcome<void, LoadProblem> checkLoadable(const OpenedFile& opened) noexcept;

// Reads the whole opened file from its start into memory.
[[nodiscard]] LoadOutcome load(const OpenedFile& opened);
// Opens the named file and reads it whole, as above.
[[nodiscard]] LoadOutcome load(const std::string& name);
// Reads the whole opened file from its start into the bytes of `save`, begun for as many bytes
// as the file has; where the save's buffer cannot take them (an unnamed file on a copy-on-write
// file system short of room), into memory that the save then holds instead.
[[nodiscard]] Outcome<void, LoadProblem> load(const OpenedFile& opened, SaveInProgress& save);
// Rewrites the bytes of `save`, loaded from `opened`, with `rewriteBytes`. Where the save's unnamed
// file cannot take a page touched again (ENOSPC: a copy-on-write file system that wrote the page
// out already and has no room for it anew), the file is read again into memory, which the save
// then holds, and rewritten there; ENOSPC where that cannot be either.
[[nodiscard]] Outcome<void> rewriteLoaded(const OpenedFile& opened, SaveInProgress& save,
                                          ByteRewrite rewriteBytes);
// Reads `descriptor` (a pipe, say) until it ends, into memory.
[[nodiscard]] LoadOutcome loadStream(int descriptor);

}  // namespace corvale
