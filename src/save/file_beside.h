// Saving by a new file made in the target's folder, which takes the name once it is complete and
// has what the old file had: all or nothing.
#pragma once

#include "corvale/save/save_outcome.h"
#include "save/held_bytes.h"
#include "save/save_plan.h"

#include <optional>

namespace corvale {

// What came of saving by a file made beside.
struct BesideOutcome {
    SaveOutcome outcome;
    // Failed because the new file cannot have what the old one has, or cannot be made in the
    // folder at all, where the old file can still be written: the bytes are to go into it, as the
    // plain open writes them.
    bool inPlaceInstead = false;
    // Made, what a step that failed left behind.
    std::optional<LeftBehind> leftBehind{};
};

// Gives `file`, an unnamed file in the plan's folder that holds `bytes`, the name: made anew
// (`SaveWay::create`; EEXIST where the name was taken meanwhile), or in place of the old file with
// all it has (`SaveWay::replace`; EAGAIN where the name no longer leads to it). Where the unnamed
// file cannot take a name (no /proc), the bytes are written out as `writeTemporaryFile` writes
// them. On failure nothing is left but what the problem says.
[[nodiscard]] BesideOutcome nameUnnamedFile(const SavePlan& plan, int file, HeldBytes& bytes);

// As `nameUnnamedFile`, through a temporary file beside that `held` is written into.
[[nodiscard]] BesideOutcome writeTemporaryFile(const SavePlan& plan, HeldBytes& held);

}  // namespace corvale
