// Converting files each into itself (-i), as a script or a folder of Windows text needs.
#pragma once

#include "corvale/dialogue/command_line.h"

#include "corvale/system/text_output.h"

namespace corvale {

// Converts each file of `run` into itself by the dialogue's conversion and through its save (all
// or nothing, with all the file has), going on past one that fails: a file with no CR is not
// written at all, and one that looks binary is left alone unless `run.force`. A folder stands for
// the files in it and in its folders where `run.recursive` (in name order, links found there not
// followed, .git, .hg and .svn left out), else it fails. Says on `errors` why a file failed
// ("corvale-txt: NAME: REASON") and, where `run.verbose`, what came of every file; where `errors`
// is a terminal, how far the run is while it lasts more than a second, and at the end how many
// files came to what. Returns 0 where none failed, else 1.
// With `run.check` nothing is written: each file that would change is named on `out` with the
// line ends that would ("notes.txt: 12 CR LF, 1 lone CR"), or with `run.nulEnded` its name and a
// NUL byte; then 1 where any would change, 2 where a file failed, else 0.
// Names written to a terminal are shown so that none of their bytes is a control character
// (written to a pipe or a file, they stay exact).
[[nodiscard]] int convertInPlace(const InPlaceRun& run, TextOutput& out, TextOutput& errors,
                                 const Terminals& terminals = {});

}  // namespace corvale
