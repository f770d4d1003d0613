// One save of bytes under a name, from before they come to their last step: made for the name, it
// finds where the name leads and decides how the bytes will take its place; the bytes are then
// written to it in order, as they come, of any number. Committed, it saves them all or nothing
// where the folder allows it; let go uncommitted, it leaves nothing behind.
#pragma once

#include "corvale/save/random_names.h"
#include "corvale/save/save_outcome.h"
#include "corvale/system/file_descriptor.h"
#include "corvale/walk/tree_walk.h"

#include <array>
#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace corvale {

class HeldBytes;
struct SavePlan;

// Where the bytes written to a save are held until it is made.
enum class Holding {
    // In an unnamed file beside the target that takes its name, where a new file is to take it
    // and the folder allows it; else apart from it.
    besideWherePossible,
    // Always apart from the target, as where its folder allows no unnamed file: for tests.
    apart,
};

class SaveInProgress {
public:
    // Begins a save under `target`, as a plain open(target, O_WRONLY | O_CREAT | O_TRUNC, 0666)
    // would write it, refused wherever that open would be refused with Debian's link protections
    // on; only a regular file is ever replaced. The bytes written are held in an unnamed file
    // beside that becomes the saved file where a new file is to take the name, else in an unnamed
    // file of the temporary folder ($TMPDIR, else /tmp), or of memory where that cannot be had.
    // `noBuffer` where none can be made.
    [[nodiscard]] static Outcome<SaveInProgress, SaveProblem>
    begin(const std::string& target, Holding holding = Holding::besideWherePossible);

    // As above, for the file a walk holds open in `found`, in its place: the name is never walked
    // again, and wherever it no longer holds that file, up to the exchange of the names and after
    // it, the save is refused (`SaveProblem::Kind::changed`), nothing is written, and whatever
    // took the name keeps it. So is a commit where the file no longer holds what the walk found
    // in it (another size or modification time): saving what was read would undo that change.
    // Its temporary file's name is made of bytes of `names`.
    [[nodiscard]] static Outcome<SaveInProgress, SaveProblem> begin(const WalkEntry& found,
                                                                    RandomNames& names);

    SaveInProgress(const SaveInProgress&) = delete;
    SaveInProgress& operator=(const SaveInProgress&) = delete;
    SaveInProgress(SaveInProgress&& other) noexcept;
    SaveInProgress& operator=(SaveInProgress&& other) noexcept;
    ~SaveInProgress();

    // Adds `bytes` after those written before. A failure where they are held in a file of the
    // temporary folder is that folder's (`temporaryFolderFailed`), so that it is not taken for
    // one of the target's own file system. EALREADY once committed.
    [[nodiscard]] Outcome<void, SaveProblem> write(std::span<const std::byte> bytes);

    // Saves the bytes written under the target. On failure, and on an ending signal meanwhile,
    // an existing file stays as it was and nothing is left behind: a temporary file is removed,
    // and a file written in place is given back the old bytes kept before its first byte was
    // overwritten. The problem says what is left only where that fails too (`restoreError`) or a
    // new file could not be removed (`leftEmpty`, `leftBehind`); made, the save says what a way
    // tried first left behind. Where the name came to lead elsewhere since the save began, it is
    // saved where the name leads now. EALREADY once made.
    [[nodiscard]] Outcome<SaveMade, SaveProblem> commit();

    // As `commit`, on a thread other than the one the ending signals are handled on, short of
    // writing the bytes into the file that has the name: only on that thread can a signal give
    // it its old bytes back. Where the save comes to that, nothing of it is written, and none
    // says that `commit` is to make it there.
    [[nodiscard]] Outcome<std::optional<SaveMade>, SaveProblem> commitUnlessInPlace();

    // The saved file is to have these access and modification times, given before it takes the
    // name (or, written in place, once written).
    void keepTimes(const struct timespec& accessed, const struct timespec& modified) noexcept
    {
        times = std::array{accessed, modified};
    }

private:
    // The bytes are held in an unnamed file beside the target, made for it to take the name.
    struct HeldBeside {};
    // In an unnamed file of the temporary folder `folder`.
    struct HeldInTemporaryFolder {
        std::string folder;
    };
    // In an unnamed file of memory.
    struct HeldInMemory {};
    // The save was made; nothing is held any more.
    struct Made {};
    using Stage = std::variant<HeldBeside, HeldInTemporaryFolder, HeldInMemory, Made>;

    SaveInProgress(std::unique_ptr<SavePlan> madePlan, FileDescriptor holder, Stage held) noexcept;

    [[nodiscard]] static Outcome<SaveInProgress, SaveProblem>
    beginPlanned(Outcome<SavePlan, SaveProblem> planned, Holding holding);

    // Whether a commit writes the bytes into the file that has the name, where it comes to that.
    enum class InPlace { written, leftUndone };

    [[nodiscard]] Outcome<std::optional<SaveMade>, SaveProblem> commitWith(InPlace inPlace);
    // One try at the way planned with the bytes held; EEXIST (a new file) or EAGAIN (a replaced
    // one) where the name was taken or changed meanwhile; none where it comes to writing them in
    // place and that is left undone.
    [[nodiscard]] Outcome<std::optional<SaveMade>, SaveProblem> saveOnce(HeldBytes& bytes,
                                                                         InPlace inPlace);
    // The bytes written into the file that has the name, with the times kept where asked.
    [[nodiscard]] SaveOutcome writtenInPlace(HeldBytes& bytes);

    std::string target;
    // Where the target led when the save began or was last started again; none once it no longer
    // holds, until the target is walked again.
    std::unique_ptr<SavePlan> plan;
    // The file the bytes are written to, until the save is made.
    FileDescriptor held;
    Stage stage;
    std::optional<std::array<struct timespec, 2>> times;
    // What a way tried by a commit that left the save undone left behind, to be said when it is
    // made.
    std::optional<LeftBehind> leftByEarlierTry;
};

}  // namespace corvale
