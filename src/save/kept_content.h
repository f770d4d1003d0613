// What a file held before it is written in place, kept so that a write that fails, or a signal
// that ends the program meanwhile, can give the file back its old bytes and length.
#pragma once

#include "corvale/system/byte_buffer.h"
#include "corvale/system/file_descriptor.h"
#include "corvale/system/outcome.h"

#include <sys/types.h>

namespace corvale {

class KeptContent {
public:
    KeptContent() = default;

    // Keeps the first `length` bytes of `reader`, a descriptor open for reading. Where the file
    // system shares extents (btrfs, xfs), as a clone in an unnamed file in `folder`, which takes
    // no room; else in memory, or from `inFileFrom` bytes on in an unnamed file in $TMPDIR. Fails
    // where they can be kept nowhere.
    [[nodiscard]] Outcome<void> keep(int reader, int folder, off_t length,
                                     std::size_t inFileFrom = fileBackedFrom);

    // Writes the kept bytes back into `target` from its start and cuts it to the kept length.
    // Async-signal-safe, so that a signal handler may call it; calling it again does the same
    // again.
    [[nodiscard]] Outcome<void> putBack(int target) const noexcept;

    [[nodiscard]] off_t length() const noexcept { return keptLength; }

private:
    ByteBuffer memory;
    FileDescriptor copy{-1};
    off_t keptLength = 0;
};

}  // namespace corvale
