#include "corvale/save/save_in_progress.h"

#include "save/file_beside.h"
#include "save/in_place_write.h"
#include "save/kept_metadata.h"
#include "save/save_plan.h"
#include "save/temporary_file.h"
#include "save/temporary_folder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace corvale {

namespace {

// Where the name was taken or changed meanwhile, the save starts over with what it leads to now;
// this often, at most.
constexpr int mostStarts = 3;

// A buffer for `size` bytes to be saved by `plan`, and whether it is held in an unnamed file:
// from `threshold` on, where a new file is to take the name and the folder allows it, one that
// already has all the saved file will have; else memory.
Outcome<std::pair<ByteBuffer, bool>> bufferFor(const SavePlan& plan, std::size_t size,
                                               std::size_t threshold)
{
    if (size > 0 && size >= threshold && plan.way != SaveWay::inPlace) {
        // Made as the plain open would make a new file; a replacing one for its owner alone until
        // it has what the old one had.
        FileDescriptor file(::openat(plan.path.folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC,
                                     plan.way == SaveWay::create ? 0666 : 0600));
        if (file.isOpen() &&
            (plan.way == SaveWay::create || keepMetadata(file.get(), plan.existing.get()).ok())) {
            if (Outcome<ByteBuffer> mapped = ByteBuffer::mapFile(std::move(file), size);
                mapped.ok()) {
                return std::pair{std::move(mapped.value()), true};
            }
        }
    }
    // Where the bytes cannot be held in a file, memory saves them as well, only slower.
    Outcome<ByteBuffer> allocated = ByteBuffer::allocate(size);
    if (!allocated.ok()) {
        return allocated.problem();
    }
    return std::pair{std::move(allocated.value()), false};
}

// The plan for the file `found` in its place; by its name where it is in no folder.
Outcome<SavePlan, SaveProblem> planFor(const WalkEntry& found)
{
    if (found.folder < 0) {
        return planSave(found.path);
    }
    return planSaveAt(found.path, found.folder, found.folderStatus, found.leaf, found.status);
}

}  // namespace

Outcome<SaveInProgress, SaveProblem> SaveInProgress::begin(const std::string& target,
                                                           std::size_t size, std::size_t threshold)
{
    if (size > largestTextFile) {
        return SystemError{EFBIG};
    }
    return beginPlanned(planSave(target), size, threshold);
}

Outcome<SaveInProgress, SaveProblem> SaveInProgress::begin(const WalkEntry& found, std::size_t size,
                                                           std::size_t threshold)
{
    if (size > largestTextFile) {
        return SystemError{EFBIG};
    }
    return beginPlanned(planFor(found), size, threshold);
}

Outcome<SaveInProgress, SaveProblem> SaveInProgress::beginStream(const std::string& target)
{
    return beginStreamPlanned(planSave(target));
}

Outcome<SaveInProgress, SaveProblem> SaveInProgress::beginStream(const WalkEntry& found)
{
    return beginStreamPlanned(planFor(found));
}

Outcome<SaveInProgress, SaveProblem>
SaveInProgress::beginPlanned(Outcome<SavePlan, SaveProblem> planned, std::size_t size,
                             std::size_t threshold)
{
    if (!planned.ok()) {
        return planned.problem();
    }
    auto plan = std::make_unique<SavePlan>(std::move(planned.value()));
    Outcome<std::pair<ByteBuffer, bool>> buffer = bufferFor(*plan, size, threshold);
    if (!buffer.ok()) {
        return SaveProblem::noBuffer();
    }
    auto& [bytes, inFile] = buffer.value();
    return SaveInProgress(std::move(plan), threshold,
                          TextFile(std::move(bytes), static_cast<std::int32_t>(size)), inFile);
}

Outcome<SaveInProgress, SaveProblem>
SaveInProgress::beginStreamPlanned(Outcome<SavePlan, SaveProblem> planned)
{
    if (!planned.ok()) {
        return planned.problem();
    }
    auto plan = std::make_unique<SavePlan>(std::move(planned.value()));
    // As the plain open would make a new file; a replacing one for its owner alone until it has
    // what the old one had.
    FileDescriptor beside(-1);
    if (plan->way != SaveWay::inPlace) {
        beside =
            FileDescriptor(::openat(plan->path.folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC,
                                    plan->way == SaveWay::create ? 0666 : 0600));
        if (beside.isOpen() && plan->way == SaveWay::replace &&
            !keepMetadata(beside.get(), plan->existing.get()).ok()) {
            beside = FileDescriptor(-1);
        }
    }
    const bool isBeside = beside.isOpen();
    if (!isBeside) {
        beside = unnamedTemporaryFile();
    }
    const bool inTemporaryFolder = !isBeside && beside.isOpen();
    if (!beside.isOpen()) {
        // No temporary folder to be had: memory holds the bytes as well, as long as it can.
        beside = FileDescriptor(::memfd_create("corvale-txt", MFD_CLOEXEC));
    }
    if (!beside.isOpen()) {
        return SaveProblem::noBuffer();
    }
    SaveInProgress save(std::move(plan), fileBackedFrom, TextFile(), false);
    save.spool = std::move(beside);
    save.spoolBeside = isBeside;
    save.spoolFolder = inTemporaryFolder ? temporaryFolder() : "";
    return save;
}

SaveInProgress::SaveInProgress(std::unique_ptr<SavePlan> madePlan, std::size_t threshold,
                               TextFile bytes, bool inItsFile) noexcept
    : target(madePlan->target), plan(std::move(madePlan)), inFileFrom(threshold),
      contents(std::move(bytes)), inUnnamedFile(inItsFile)
{
}

SaveInProgress::SaveInProgress(SaveInProgress&&) noexcept = default;
SaveInProgress& SaveInProgress::operator=(SaveInProgress&&) noexcept = default;
SaveInProgress::~SaveInProgress() = default;

void SaveInProgress::holdInstead(TextFile held) noexcept
{
    contents = std::move(held);
    inUnnamedFile = false;
}

SaveOutcome SaveInProgress::commit()
{
    if (made) {
        return SystemError{EALREADY};
    }
    if (spool.isOpen()) {
        // The stream has ended: its bytes are read from the file only where they are copied.
        struct stat status {};
        if (::fstat(spool.get(), &status) != 0) {
            return SystemError{errno};
        }
        if (status.st_size > 0) {
            Outcome<ByteBuffer> mapped = ByteBuffer::mapForReading(
                std::move(spool), static_cast<std::size_t>(status.st_size));
            if (!mapped.ok()) {
                return mapped.problem();
            }
            streamed = std::move(mapped.value());
        }
        spool = FileDescriptor(-1);
    }
    SaveOutcome outcome;
    for (int start = 0; start < mostStarts; ++start) {
        if (!plan) {
            Outcome<SavePlan, SaveProblem> planned = planSave(target);
            if (!planned.ok()) {
                return planned.problem();
            }
            plan = std::make_unique<SavePlan>(std::move(planned.value()));
        }
        outcome = saveOnce();
        const bool taken =
            plan->way == SaveWay::create ? outcome.error() == EEXIST : outcome.error() == EAGAIN;
        if (!taken) {
            break;
        }
        if (plan->heldFile) {
            // The file the save was for no longer has the name: whatever took it keeps it.
            return SaveProblem::changed();
        }
        // Another file took the name meanwhile: what it is decides anew.
        plan.reset();
    }
    if (outcome.ok()) {
        made = true;
        // The bytes may now be the saved file's own memory, which must not be written again.
        contents = TextFile();
        inUnnamedFile = false;
        streamed = ByteBuffer();
    }
    return outcome;
}

SaveProblem SaveInProgress::streamFailure(SystemError error) const
{
    if (spoolFolder.empty()) {
        return error;
    }
    return SaveProblem::temporaryFolderFailed(error, spoolFolder);
}

std::pair<std::span<const std::byte>, int> SaveInProgress::heldBytes() noexcept
{
    if (streamed.size() > 0) {
        return {std::span<const std::byte>(streamed.data(), streamed.size()),
                spoolBeside ? streamed.file() : -1};
    }
    return {contents.bytes(), inUnnamedFile ? contents.buffer().file() : -1};
}

SaveOutcome SaveInProgress::saveOnce()
{
    const auto [bytes, unnamedFile] = heldBytes();
    plan->times = times;
    if (plan->way == SaveWay::inPlace) {
        return writtenInPlace(bytes);
    }
    BesideOutcome beside = unnamedFile >= 0 ? nameUnnamedFile(*plan, unnamedFile, bytes, trial)
                                            : writeTemporaryFile(*plan, bytes, trial);
    if (!beside.inPlaceInstead) {
        return beside.outcome;
    }
    // What the old file has, a new one could not have: the old one is written instead.
    if (const SaveProblem& problem = beside.outcome.problem(); !problem.leftBehind.empty()) {
        trial = LeftBehind{problem.leftBehind, problem.removalError};
    }
    plan->way = SaveWay::inPlace;
    return writtenInPlace(bytes);
}

SaveOutcome SaveInProgress::writtenInPlace(std::span<const std::byte> bytes)
{
    SaveOutcome written = writeInPlace(*plan, bytes, inFileFrom);
    if (written.ok() && times && ::futimens(plan->existing.get(), times->data()) != 0) {
        SaveProblem problem(SystemError{errno});
        problem.timesNotKept = true;
        return problem;
    }
    return written;
}

}  // namespace corvale
