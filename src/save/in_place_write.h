// Writing the saved bytes into the file that has the name, as the plain open writes them, where a
// file made beside could not take its place: with the old bytes kept first, so that a failure, or
// an ending signal meanwhile, gives the file back what it had.
#pragma once

#include "corvale/save/save_outcome.h"
#include "corvale/system/file_descriptor.h"
#include "save/save_plan.h"

#include <cstddef>
#include <span>

namespace corvale {

// Writes `bytes` into `existing`, the plan's existing file handed over, or, where it is not open
// (there is none), into a file made under the name in a folder that takes new names but lets none
// go. The old bytes are kept before the first is overwritten, in memory or from `keptInFileFrom`
// bytes of data on in a file, and given back on any failure after it and on an ending signal;
// `existing` is closed as the last step, so that a close that reports a write left undone gives
// them back too. The name is walked again before the first byte and after the last: EAGAIN where
// it no longer leads to the file, which then has its old bytes. The problem says what is left
// only where the old bytes could not be kept (`oldBytesNotKept`: the file was not touched) or
// given back (`restoreError`: the file, read back, differs from them, or `restoreUnchecked` could
// not be read), or where a file made could not be removed (`leftEmpty`). With `times` (access,
// then modification), the file written is given them after its last byte; where that fails, the
// file keeps its new bytes and the problem says `timesNotKept`.
[[nodiscard]] SaveOutcome writeInPlace(const SavePlan& plan, FileDescriptor existing,
                                       std::span<const std::byte> bytes, std::size_t keptInFileFrom,
                                       const struct timespec* times = nullptr);

}  // namespace corvale
