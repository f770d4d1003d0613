// One save of bytes under a name, from before they are read to their last step: made for the name
// and the number of bytes, it finds where the name leads, decides how the bytes will take its
// place, and holds them the way that saves them fastest there. Committed, it saves them all or
// nothing where the folder allows it; let go uncommitted, it leaves nothing behind.
#pragma once

#include "corvale/save/save_outcome.h"
#include "corvale/save/text_file.h"
#include "corvale/system/byte_buffer.h"
#include "corvale/system/file_descriptor.h"
#include "corvale/walk/tree_walk.h"

#include <array>
#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace corvale {

struct SavePlan;

class SaveInProgress {
public:
    // Begins a save of `size` bytes under `target`, as a plain open(target, O_WRONLY | O_CREAT |
    // O_TRUNC, 0666) would write them, refused wherever that open would be refused with Debian's
    // link protections on; only a regular file is ever replaced. From `threshold` bytes on
    // (`fileBackedFrom` but in tests), where a new file is to take the name, the bytes are held in
    // an unnamed file beside that becomes the saved file, else in memory; the threshold is also
    // where an old file's bytes kept for a write in place go into a file. `noBuffer` where no
    // buffer can be had; EFBIG where `size` is more than a TextFile counts.
    [[nodiscard]] static Outcome<SaveInProgress, SaveProblem>
    begin(const std::string& target, std::size_t size, std::size_t threshold = fileBackedFrom);

    // Begins a save under `target`, as `begin` does, of bytes that come as a stream, of any
    // number: they are written in order to `stream()` as they come, into an unnamed file beside
    // that becomes the saved file where a new file is to take the name, else into an unnamed file
    // of the temporary folder ($TMPDIR, else /tmp), or of memory where that cannot be had, whose
    // bytes are then saved as `begin`'s are. `noBuffer` where none can be made.
    [[nodiscard]] static Outcome<SaveInProgress, SaveProblem>
    beginStream(const std::string& target);

    // As `begin` and `beginStream`, for the file a walk holds open in `found`, in its place: the
    // name is never walked again, and wherever it no longer holds that file, up to the exchange
    // of the names and after it, the save is refused (`SaveProblem::Kind::changed`), nothing is
    // written, and whatever took the name keeps it.
    [[nodiscard]] static Outcome<SaveInProgress, SaveProblem>
    begin(const WalkEntry& found, std::size_t size, std::size_t threshold = fileBackedFrom);
    [[nodiscard]] static Outcome<SaveInProgress, SaveProblem> beginStream(const WalkEntry& found);

    SaveInProgress(const SaveInProgress&) = delete;
    SaveInProgress& operator=(const SaveInProgress&) = delete;
    SaveInProgress(SaveInProgress&& other) noexcept;
    SaveInProgress& operator=(SaveInProgress&& other) noexcept;
    ~SaveInProgress();

    // The bytes to save, `size` at the start: read in and rewritten there by the caller, their
    // count lowered as they shrink. Their buffer stays the save's (`holdInstead` changes it).
    // Holds nothing once the save is made.
    [[nodiscard]] TextFile& file() noexcept { return contents; }
    [[nodiscard]] const TextFile& file() const noexcept { return contents; }

    // Where the bytes of a save begun by `beginStream` are written, with write(2), in order; -1
    // for a save begun otherwise, and once committed.
    [[nodiscard]] int stream() const noexcept { return spool.get(); }

    // What a write to `stream()` that failed with `error` comes to: a failure of the temporary
    // folder where the bytes are held in a file there, so that it is not taken for one of the
    // target's own file system.
    [[nodiscard]] SaveProblem streamFailure(SystemError error) const;

    // Saves the bytes of `held` instead: bytes that came another way (from a stream), or that the
    // save's own buffer could not take.
    void holdInstead(TextFile held) noexcept;

    // Saves the valid bytes of `file()` under the target. On failure, and on an ending signal
    // meanwhile, an existing file stays as it was and nothing is left behind: a temporary file is
    // removed, and a file written in place is given back the old bytes kept before its first byte
    // was overwritten. The problem says what is left only where that fails too (`restoreError`)
    // or a new file could not be removed (`leftEmpty`, `leftBehind`). Where the name came to lead
    // elsewhere since the save began, it is saved where the name leads now. EALREADY once made.
    [[nodiscard]] SaveOutcome commit();

    // The saved file is to have these access and modification times, given before it takes the
    // name (or, written in place, once written).
    void keepTimes(const struct timespec& accessed, const struct timespec& modified) noexcept
    {
        times = std::array{accessed, modified};
    }

    // A temporary file of a way tried first that could not be removed, where the save then went
    // another way and was made.
    [[nodiscard]] const std::optional<LeftBehind>& leftBehind() const noexcept { return trial; }

private:
    SaveInProgress(std::unique_ptr<SavePlan> madePlan, std::size_t threshold, TextFile bytes,
                   bool inItsFile) noexcept;

    [[nodiscard]] static Outcome<SaveInProgress, SaveProblem>
    beginPlanned(Outcome<SavePlan, SaveProblem> planned, std::size_t size, std::size_t threshold);
    [[nodiscard]] static Outcome<SaveInProgress, SaveProblem>
    beginStreamPlanned(Outcome<SavePlan, SaveProblem> planned);

    // The bytes to save: those written to the stream, else those of `contents`; and the unnamed
    // file beside that holds them, or -1.
    [[nodiscard]] std::pair<std::span<const std::byte>, int> heldBytes() noexcept;

    // One try at the way planned; EEXIST (a new file) or EAGAIN (a replaced one) where the name
    // was taken or changed meanwhile.
    [[nodiscard]] SaveOutcome saveOnce();
    // The bytes written into the file that has the name, with the times kept where asked.
    [[nodiscard]] SaveOutcome writtenInPlace(std::span<const std::byte> bytes);

    std::string target;
    // Where the target led when the save began or was last started again; none once it no longer
    // holds, until the target is walked again.
    std::unique_ptr<SavePlan> plan;
    std::size_t inFileFrom;
    TextFile contents;
    // Whether `contents` is held in an unnamed file beside, made for this save.
    bool inUnnamedFile = false;
    // Where a stream is written, until the save is committed; then its bytes are `streamed`.
    FileDescriptor spool{-1};
    // Whether `spool` is an unnamed file beside the target, made for it to take the name.
    bool spoolBeside = false;
    // The temporary folder `spool` is a file of, where it is one; else empty.
    std::string spoolFolder;
    ByteBuffer streamed;
    bool made = false;
    std::optional<LeftBehind> trial;
    std::optional<std::array<struct timespec, 2>> times;
};

}  // namespace corvale
