// What a file held before it is written in place, kept so that a write that fails, or a signal
// that ends the program meanwhile, can give the file back its old bytes and length.
#pragma once

#include "corvale/system/byte_buffer.h"
#include "corvale/system/file_descriptor.h"
#include "corvale/system/outcome.h"

#include <array>
#include <cstddef>
#include <ctime>
#include <sys/types.h>
#include <vector>

namespace corvale {

// From this many bytes of data on, an old file's bytes are kept in a file rather than in memory.
inline constexpr std::size_t fileBackedFrom = std::size_t{64} << 20;

class KeptContent {
public:
    // Whether the old bytes may be kept as a clone of the file's extents.
    enum class Sharing { allowed, refused };

    KeptContent() = default;

    // Keeps the first `length` bytes of `reader`, a descriptor open for reading: its data, and
    // where its holes are, which take no room to keep or to give back; and its access and
    // modification times, as they are before it is read. Where sharing is allowed and the file
    // system shares extents (btrfs, xfs), as a clone in an unnamed file in `folder`, which takes
    // no room; else in memory, or from `inFileFrom` bytes of data on in an unnamed file in
    // $TMPDIR. Fails where they can be kept nowhere.
    [[nodiscard]] Outcome<void> keep(int reader, int folder, off_t length,
                                     std::size_t inFileFrom = fileBackedFrom,
                                     Sharing sharing = Sharing::allowed);

    // Writes the kept bytes back into `target` and cuts it to the kept length; its holes become
    // holes again; then gives it back its times (`putBackTimes`). Async-signal-safe, so that a
    // signal handler may call it; calling it again does the same again.
    [[nodiscard]] Outcome<void> putBack(int target) const noexcept;

    // Whether `file`, a descriptor open for reading, holds the kept bytes, each of them, in the
    // kept length: so that where `putBack` failed, what the file holds can be told.
    [[nodiscard]] Outcome<bool> isHeldBy(int file) const;

    // Gives `target` the kept access and modification times, so that make and rsync see no
    // change; where the kernel lets this user (its owner, or with CAP_FOWNER), else it keeps
    // those it has. Async-signal-safe.
    void putBackTimes(int target) const noexcept;

    [[nodiscard]] off_t length() const noexcept { return keptLength; }
    // Whether the bytes are kept as a clone, which shares the old file's extents: each of them
    // that is overwritten then takes new room.
    [[nodiscard]] bool sharesExtents() const noexcept { return cloned; }

private:
    // A stretch of the old file that holds data; the rest of it is holes.
    struct Extent {
        off_t offset;
        off_t length;
    };

    [[nodiscard]] Outcome<void> findExtents(int reader, off_t length);
    [[nodiscard]] Outcome<void> putBackBytes(int target) const noexcept;
    // Ends what is kept `got` bytes into extent `index`, where the file ended before it.
    void endAt(std::size_t index, off_t got);

    std::vector<Extent> extents;
    // The data of the extents one after the other, where they are kept in memory.
    ByteBuffer memory;
    // A file that has each extent where the old file had it, where they are kept in a file.
    FileDescriptor copy{-1};
    // Whether `copy` is a clone of the whole old file, which can be cloned back whole.
    bool cloned = false;
    off_t keptLength = 0;
    // The access and modification times, as futimens takes them.
    std::array<timespec, 2> times{};
};

}  // namespace corvale
