#include "corvale/save/save_in_progress.h"

#include "corvale/system/byte_buffer.h"
#include "save/file_beside.h"
#include "save/held_bytes.h"
#include "save/in_place_write.h"
#include "save/kept_content.h"
#include "save/kept_metadata.h"
#include "save/save_plan.h"
#include "save/temporary_file.h"
#include "save/temporary_folder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace corvale {

namespace {

// Where the name was taken or changed meanwhile, the save starts over with what it leads to now;
// this often, at most.
constexpr int mostStarts = 3;

// The plan for the file `found` in its place; by its name where it is in no folder.
Outcome<SavePlan, SaveProblem> planFor(const WalkEntry& found)
{
    if (found.folder < 0) {
        return planSave(found.path);
    }
    return planSaveAt(found);
}

// How a file that replaces the old one of `plan` is made: for its owner alone until it has what
// the old one had, or at once with the old file's permission bits where it is to be given
// nothing else (it has no name meanwhile). What it is then known to have is said in `made`.
mode_t replacingMode(const SavePlan& plan, MadeAs& made) noexcept
{
    const struct stat& old = plan.path.fileStatus;
    const mode_t mode = old.st_mode & 07777;
    made.owner = plan.madeHere.owner;
    if (!plan.madeHere.umask || (mode & 07000) != 0 || !ownerIsRight(made.owner, old, mode)) {
        return 0600;
    }
    // Where its attributes cannot be listed, as where its file system has none, it is made as
    // where it has some.
    if (::flistxattr(plan.existing.get(), nullptr, 0) != 0) {
        return 0600;
    }
    made.oldHasAttributes = false;
    made.mode = mode & ~*plan.madeHere.umask;
    return mode;
}

// An unnamed file beside the target of `plan` that can take its name, as the plain open would
// make a new file; a replacing one for its owner alone until it has what the old one had, with
// what it was given then kept in the plan. Not open where the bytes are to go in place, or the
// folder or the old file does not allow it.
FileDescriptor unnamedFileBeside(SavePlan& plan) noexcept
{
    if (plan.way == SaveWay::inPlace) {
        return FileDescriptor(-1);
    }
    MadeAs made;
    const mode_t mode = plan.way == SaveWay::create ? 0666 : replacingMode(plan, made);
    FileDescriptor beside(
        ::openat(plan.path.folderDescriptor(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (beside.isOpen() && plan.way == SaveWay::replace) {
        const Outcome<KeptMetadata> kept =
            keepMetadata(beside.get(), plan.existing.get(), &plan.path.fileStatus, &made);
        if (!kept.ok()) {
            return FileDescriptor(-1);
        }
        plan.metadataKept = kept.value();
    }
    return beside;
}

// Whether the old file of `plan`, which a walk found, still holds what the walk found in it: else
// saving what was read of it would undo a change made meanwhile (`SaveProblem::changed`). Its
// change time is kept in the plan.
SaveOutcome checkUnchangedSinceFound(SavePlan& plan) noexcept
{
    struct stat now {};
    if (::fstat(plan.existing.get(), &now) != 0) {
        return SystemError{errno};
    }
    const struct stat& then = plan.path.fileStatus;
    if (now.st_size != then.st_size || now.st_mtim.tv_sec != then.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != then.st_mtim.tv_nsec) {
        return SaveProblem::changed();
    }
    plan.changedAtCommit = now.st_ctim;
    return {};
}

// The left-behind file a failed try with `problem` names, where it names one.
std::optional<LeftBehind> leftBy(const SaveProblem& problem)
{
    if (problem.leftBehind.empty()) {
        return std::nullopt;
    }
    return LeftBehind{problem.leftBehind, problem.removalError};
}

// `problem`, naming `left` where it names no temporary file left behind of its own.
SaveProblem naming(SaveProblem problem, const std::optional<LeftBehind>& left)
{
    if (problem.leftBehind.empty() && left) {
        problem.leftBehind = left->name;
        problem.removalError = left->error;
    }
    return problem;
}

}  // namespace

Outcome<SaveInProgress, SaveProblem> SaveInProgress::begin(const std::string& target,
                                                           Holding holding)
{
    return beginPlanned(planSave(target), holding);
}

Outcome<SaveInProgress, SaveProblem> SaveInProgress::begin(const WalkEntry& found,
                                                           RandomNames& names)
{
    Outcome<SavePlan, SaveProblem> planned = planFor(found);
    if (planned.ok()) {
        planned.value().nameBytes = names.next();
    }
    return beginPlanned(std::move(planned), Holding::besideWherePossible);
}

Outcome<SaveInProgress, SaveProblem>
SaveInProgress::beginPlanned(Outcome<SavePlan, SaveProblem> planned, Holding holding)
{
    if (!planned.ok()) {
        return planned.problem();
    }
    auto plan = std::make_unique<SavePlan>(std::move(planned.value()));
    if (FileDescriptor beside =
            holding == Holding::besideWherePossible ? unnamedFileBeside(*plan) : FileDescriptor(-1);
        beside.isOpen()) {
        return SaveInProgress(std::move(plan), std::move(beside), HeldBeside{});
    }
    if (FileDescriptor spool = unnamedTemporaryFile(); spool.isOpen()) {
        return SaveInProgress(std::move(plan), std::move(spool),
                              HeldInTemporaryFolder{temporaryFolder()});
    }
    // No temporary folder to be had: memory holds the bytes as well, as long as it can.
    FileDescriptor inMemory(::memfd_create("corvale-txt", MFD_CLOEXEC));
    if (!inMemory.isOpen()) {
        return SaveProblem::noBuffer();
    }
    return SaveInProgress(std::move(plan), std::move(inMemory), HeldInMemory{});
}

SaveInProgress::SaveInProgress(std::unique_ptr<SavePlan> madePlan, FileDescriptor holder,
                               Stage heldAs) noexcept
    : target(madePlan->target), plan(std::move(madePlan)), held(std::move(holder)),
      stage(std::move(heldAs))
{
}

SaveInProgress::SaveInProgress(SaveInProgress&&) noexcept = default;
SaveInProgress& SaveInProgress::operator=(SaveInProgress&&) noexcept = default;
SaveInProgress::~SaveInProgress() = default;

Outcome<void, SaveProblem> SaveInProgress::write(std::span<const std::byte> bytes)
{
    if (std::holds_alternative<Made>(stage)) {
        return SystemError{EALREADY};
    }
    const Outcome<void> written = writeFully(held.get(), bytes);
    if (written.ok()) {
        return {};
    }
    if (const auto* inFolder = std::get_if<HeldInTemporaryFolder>(&stage)) {
        return SaveProblem::temporaryFolderFailed(written.problem(), inFolder->folder);
    }
    return written.problem();
}

Outcome<SaveMade, SaveProblem> SaveInProgress::commit()
{
    Outcome<std::optional<SaveMade>, SaveProblem> made = commitWith(InPlace::written);
    if (!made.ok()) {
        return std::move(made.problem());
    }
    return std::move(*made.value());
}

Outcome<std::optional<SaveMade>, SaveProblem> SaveInProgress::commitUnlessInPlace()
{
    return commitWith(InPlace::leftUndone);
}

Outcome<std::optional<SaveMade>, SaveProblem> SaveInProgress::commitWith(InPlace inPlace)
{
    if (std::holds_alternative<Made>(stage)) {
        return SystemError{EALREADY};
    }
    if (plan && plan->heldFile) {
        if (const SaveOutcome unchanged = checkUnchangedSinceFound(*plan); !unchanged.ok()) {
            return unchanged.problem();
        }
    }
    HeldBytes bytes(held.get());
    // What a try that started over left behind, to be said however the save ends.
    std::optional<LeftBehind> trial = std::move(leftByEarlierTry);
    leftByEarlierTry.reset();
    Outcome<std::optional<SaveMade>, SaveProblem> outcome = SystemError{EAGAIN};
    for (int start = 0; start < mostStarts; ++start) {
        if (!plan) {
            Outcome<SavePlan, SaveProblem> planned = planSave(target);
            if (!planned.ok()) {
                return planned.problem();
            }
            plan = std::make_unique<SavePlan>(std::move(planned.value()));
        }
        outcome = saveOnce(bytes, inPlace);
        const bool taken =
            plan->way == SaveWay::create ? outcome.error() == EEXIST : outcome.error() == EAGAIN;
        if (!taken) {
            break;
        }
        if (std::optional<LeftBehind> left = leftBy(outcome.problem())) {
            trial = std::move(left);
        }
        if (plan->heldFile) {
            // The file the save was for no longer has the name: whatever took it keeps it.
            outcome = SaveProblem::changed();
            break;
        }
        // Another file took the name meanwhile: what it is decides anew.
        plan.reset();
    }
    if (!outcome.ok()) {
        return naming(std::move(outcome.problem()), trial);
    }
    if (!outcome.value()) {
        if (!leftByEarlierTry) {
            leftByEarlierTry = std::move(trial);
        }
        return outcome;
    }
    if (!outcome.value()->leftBehind) {
        outcome.value()->leftBehind = trial;
    }
    stage = Made{};
    held = FileDescriptor(-1);
    return outcome;
}

Outcome<std::optional<SaveMade>, SaveProblem> SaveInProgress::saveOnce(HeldBytes& bytes,
                                                                       InPlace inPlace)
{
    plan->times = times;
    if (plan->way == SaveWay::inPlace) {
        if (inPlace == InPlace::leftUndone) {
            return std::optional<SaveMade>();
        }
        if (SaveOutcome written = writtenInPlace(bytes); !written.ok()) {
            return written.problem();
        }
        return std::optional<SaveMade>(SaveMade{});
    }
    BesideOutcome beside = std::holds_alternative<HeldBeside>(stage)
                               ? nameUnnamedFile(*plan, held.get(), bytes)
                               : writeTemporaryFile(*plan, bytes);
    if (!beside.inPlaceInstead) {
        if (!beside.outcome.ok()) {
            return beside.outcome.problem();
        }
        return std::optional<SaveMade>(SaveMade{beside.leftBehind});
    }
    // What the old file has, a new one could not have: the old one is written instead.
    const std::optional<LeftBehind> trial = leftBy(beside.outcome.problem());
    plan->way = SaveWay::inPlace;
    if (inPlace == InPlace::leftUndone) {
        leftByEarlierTry = trial;
        return std::optional<SaveMade>();
    }
    if (SaveOutcome written = writtenInPlace(bytes); !written.ok()) {
        return naming(std::move(written.problem()), trial);
    }
    return std::optional<SaveMade>(SaveMade{trial});
}

SaveOutcome SaveInProgress::writtenInPlace(HeldBytes& bytes)
{
    const Outcome<std::span<const std::byte>> all = bytes.get();
    if (!all.ok()) {
        return all.problem();
    }
    return writeInPlace(*plan, std::move(plan->existing), all.value(), fileBackedFrom,
                        times ? times->data() : nullptr);
}

}  // namespace corvale
