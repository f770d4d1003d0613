#include "corvale/dialogue/in_place_run.h"

#include "corvale/conversion/line_end_stream.h"
#include "corvale/conversion/line_ends.h"
#include "corvale/save/save_in_progress.h"
#include "corvale/save/signals_for_run.h"
#include "corvale/save/text_loading.h"
#include "corvale/system/closing_thread.h"
#include "corvale/walk/tree_walk.h"
#include "dialogue/failure_report.h"
#include "dialogue/file_name_question.h"
#include "dialogue/shown_name.h"
#include "dialogue/streamed_conversion.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace corvale {

namespace {

constexpr const char* changedMeanwhile = "changed while it was converted";

// A reason as the GNU form has it, without the full stop of the dialogue's lines.
std::string withoutFullStop(std::string reason)
{
    if (reason.ends_with('.')) {
        reason.pop_back();
    }
    return reason;
}

// Whether the file `opened` still holds what was read of it: else converting what was read would
// undo a change made meanwhile. (That its name still holds it, the save checks at every step.)
bool unchangedSinceRead(const OpenedFile& opened)
{
    struct stat now {};
    const struct stat& then = opened.status;
    return ::fstat(opened.file.get(), &now) == 0 && now.st_size == then.st_size &&
           now.st_mtim.tv_sec == then.st_mtim.tv_sec && now.st_mtim.tv_nsec == then.st_mtim.tv_nsec;
}

// Whether writing `bytes` as UTF-8 changes them: UTF-16 and UTF-32, and a UTF-8 mark.
bool isReencoded(std::span<const std::byte> bytes) noexcept
{
    constexpr std::array<std::byte, 3> mark{std::byte{0xEF}, std::byte{0xBB}, std::byte{0xBF}};
    return textUnitOf(bytes) != TextUnit::byte ||
           (bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin()));
}

// "12 CR LF, 1 lone CR": the line ends a conversion would change.
std::string lineEndsOf(const TextContent& content)
{
    std::string said;
    if (content.crLfPairs > 0) {
        said = std::to_string(content.crLfPairs) + " CR LF";
    }
    if (content.loneCarriageReturns > 0) {
        said += (said.empty() ? "" : ", ") + std::to_string(content.loneCarriageReturns) +
                (content.loneCarriageReturns == 1 ? " lone CR" : " lone CRs");
    }
    return said;
}

class InPlaceConversion {
public:
    InPlaceConversion(const InPlaceRun& asked, TextOutput& output, TextOutput& errorOutput,
                      Terminals onTerminals)
        : run(asked), out(output), errors(errorOutput), terminals(std::move(onTerminals)),
          walk(asked.files, {asked.recursive, asked.oneFileSystem})
    {
    }

    // Walks the files and folders of the run, converting or checking each file as it is reached.
    void convertAll()
    {
        // The saves of the run share one takeover of the signals; where one ends the run, the
        // terminal is told how far it came.
        std::optional<SignalsTakenOverForRun> signals;
        if (!run.check) {
            signals.emplace();
        }
        while (std::optional<WalkEntry> entry = walk.next()) {
            if (signals && terminals.errors) {
                signals->setNoteOnEnding(std::string(terminals.errorsErase ? "\r\033[K" : "") +
                                         "corvale-txt: stopped after " + countOfFiles() + ": " +
                                         whatCameOfThem() + "\n");
            }
            showProgress();
            step(*entry);
        }
        eraseProgress();
        if (!terminals.errors) {
            return;
        }
        if (run.check) {
            errors << std::to_string(wouldChange) << " of " << countOfFiles() << " would change"
                   << (failures > 0 ? ", " + std::to_string(failures) + " could not be read" : "")
                   << passedOverCount() << endLine;
        } else {
            errors << countOfFiles() << ": " << whatCameOfThem() << passedOverCount() << endLine;
        }
    }

    [[nodiscard]] int status() const noexcept
    {
        if (run.check) {
            return failures > 0 ? 2 : wouldChange > 0 ? 1 : 0;
        }
        return failures > 0 ? 1 : 0;
    }

private:
    // "201 files"
    [[nodiscard]] std::string countOfFiles() const
    {
        return std::to_string(files) + (files == 1 ? " file" : " files");
    }

    // "145 converted, 54 needed no change, 2 binary left alone, 0 failed"
    [[nodiscard]] std::string whatCameOfThem() const
    {
        return std::to_string(converted) + " converted, " + std::to_string(unchanged) +
               " needed no change, " + std::to_string(binary) + " binary left alone, " +
               std::to_string(failures) + " failed";
    }

    // "; 2 links and 1 special file passed over", where the walk passed any over.
    [[nodiscard]] std::string passedOverCount() const
    {
        if (links == 0 && specialFiles == 0) {
            return "";
        }
        const auto counted = [](std::size_t count, const char* one, const char* many) {
            return std::to_string(count) + " " + (count == 1 ? one : many);
        };
        std::string said = "; ";
        if (links > 0) {
            said += counted(links, "link", "links");
        }
        if (specialFiles > 0) {
            said += std::string(links > 0 ? " and " : "") +
                    counted(specialFiles, "special file", "special files");
        }
        return said + " passed over";
    }

    // What came of one file.
    enum class Result { converted, unchanged, binary, wouldChange, failed };

    void step(WalkEntry& entry)
    {
        switch (entry.kind) {
        case WalkEntry::Kind::file:
            file(entry);
            return;
        case WalkEntry::Kind::failed:
            ++files;
            fail(entry.path,
                 entry.error == EISDIR && !run.recursive
                     ? std::string(run.check ? "is a folder (-r checks the files in it)"
                                             : "is a folder (-r converts the files in it)")
                     : whyNameDoesNotOpen(entry.path, SystemError{entry.error}));
            return;
        case WalkEntry::Kind::changed:
            ++files;
            fail(entry.path, changedMeanwhile);
            return;
        case WalkEntry::Kind::loop:
            note(entry.path, "a folder above it on the walk, not walked again");
            return;
        case WalkEntry::Kind::mountPoint:
            if (run.verbose) {
                state(entry.path, "a mount point, not entered");
            }
            return;
        case WalkEntry::Kind::link:
            ++links;
            if (run.verbose) {
                state(entry.path, "a link, not followed");
            }
            return;
        case WalkEntry::Kind::special:
            ++specialFiles;
            if (run.verbose) {
                state(entry.path, "not a regular file, passed over");
            }
            return;
        }
    }

    // A line of -v on standard error: a statement of what was done, not an error.
    void state(const std::string& name, std::string_view what)
    {
        eraseProgress();
        errors << shownName(name, terminals.errors) << ": " << what << endLine;
    }

    // A line on standard error about `name` that is no failure.
    void note(const std::string& name, std::string_view what)
    {
        eraseProgress();
        errors << "corvale-txt: " << shownName(name, terminals.errors) << ": " << what << endLine;
    }

    void fail(const std::string& name, const std::string& reason)
    {
        ++failures;
        eraseProgress();
        errors << "corvale-txt: " << shownName(name, terminals.errors) << ": "
               << withoutFullStop(reason) << endLine;
    }

    void file(WalkEntry& entry)
    {
        ++files;
        std::string said;
        OpenedFile opened{entry.path, std::move(entry.file), entry.status};
        const Result result = convert(opened, entry, said);
        if (result == Result::converted) {
            // The last reference to a file replaced, whose blocks are freed as it goes.
            closer.close(std::move(opened.file));
        } else {
            // Still named: closing it frees nothing, and costs less than handing it on.
            static_cast<void>(opened.file.close());
        }
        const std::string& name = entry.path;
        switch (result) {
        case Result::failed:
            fail(name, said);
            return;
        case Result::wouldChange:
            ++wouldChange;
            eraseProgress();
            if (run.nulEnded) {
                out << name << '\0';
            } else {
                out << shownName(name, terminals.out) << ": " << said << endLine;
            }
            return;
        case Result::converted:
            ++converted;
            break;
        case Result::unchanged:
            ++unchanged;
            break;
        case Result::binary:
            ++binary;
            break;
        }
        if (run.verbose) {
            state(name, result == Result::unchanged ? "no change needed"
                        : result == Result::binary  ? "binary, left alone"
                                                    : said);
        }
    }

    // Converts the file `opened`, found by the walk as `found`, into itself; its save is let go
    // before this returns, so that `opened` then holds the old file's last reference where it was
    // replaced. `said` is then why it failed, the line ends that would change, or what was done.
    Result convert(const OpenedFile& opened, const WalkEntry& found, std::string& said)
    {
        bytesDone += static_cast<std::size_t>(opened.status.st_size);
        if (!block) {
            Outcome<ByteBuffer> allocated = ByteBuffer::allocate(streamBlock + longestMark);
            if (!allocated.ok()) {
                said = loadFailureReason({LoadProblem::Kind::noMemory});
                return Result::failed;
            }
            block.emplace(std::move(allocated.value()));
        }
        std::optional<SaveInProgress> save;
        std::optional<Result> result = convertOnce(opened, found, save, said);
        if (!result) {
            // The first change came after the first block: the file is read again from its start,
            // now into the save.
            if (::lseek(opened.file.get(), 0, SEEK_SET) != 0) {
                said = loadFailureReason({LoadProblem::Kind::readFailed, errno});
                return Result::failed;
            }
            result = convertOnce(opened, found, save, said);
        }
        return result.value_or(Result::failed);
    }

    // Reads the file `opened` from its start a block at a time, once, and converts it into `save`
    // where one is begun. Each block decides: a NUL makes it binary and nothing more is read; the
    // first change begins the save, and where that is not in the first block, none is returned,
    // for the file to be read again into the save. A file with no change is never saved.
    std::optional<Result> convertOnce(const OpenedFile& opened, const WalkEntry& found,
                                      std::optional<SaveInProgress>& save, std::string& said)
    {
        const int file = opened.file.get();
        std::byte* const buffer = block->data();
        ContentScan scan;
        BlockConversion conversion(run.utf8);
        // The first bytes, where a mark would be.
        std::array<std::byte, longestMark> start{};
        std::size_t startLength = 0;
        std::size_t carried = 0;
        for (bool atStart = true, last = false; !last; atStart = false) {
            const Outcome<std::size_t> got =
                readFully(file, std::span(buffer + carried, streamBlock));
            if (!got.ok()) {
                said = loadFailureReason({LoadProblem::Kind::readFailed, got.error()});
                return Result::failed;
            }
            last = got.value() < streamBlock;
            const std::span<std::byte> piece(buffer + carried, got.value());
            if (atStart) {
                startLength = std::min(piece.size(), start.size());
                std::copy_n(piece.begin(), startLength, start.begin());
            }
            scan.add(piece);
            if (scan.content().firstNul >= 0 && !run.force) {
                return Result::binary;
            }
            const bool changes = scan.content().hasCarriageReturn() ||
                                 (run.utf8 && isReencoded(std::span(start.data(), startLength)));
            if (!save && changes && !run.check) {
                Outcome<SaveInProgress, SaveProblem> begun = SaveInProgress::beginStream(found);
                if (!begun.ok()) {
                    said = saveFailure(begun.problem());
                    return Result::failed;
                }
                save.emplace(std::move(begun.value()));
                if (!atStart) {
                    return std::nullopt;
                }
            }
            const Outcome<std::span<const std::byte>, StreamProblem> made =
                conversion.convert(std::span(buffer, carried + piece.size()), last);
            if (!made.ok()) {
                said = streamFailureReason(made.problem());
                return Result::failed;
            }
            if (save && !made.value().empty()) {
                if (const Outcome<void> written = writeFully(save->stream(), made.value());
                    !written.ok()) {
                    said = streamFailureReason({StreamProblem::Kind::writeFailed, written.error()},
                                               *save);
                    return Result::failed;
                }
            }
            const std::size_t next = conversion.carried();
            std::memmove(buffer, buffer + carried + piece.size() - next, next);
            carried = next;
        }
        if (const std::optional<Result> decided =
                decide(scan.content(), std::span(start.data(), startLength), said)) {
            return decided;
        }
        if (!unchangedSinceRead(opened)) {
            said = changedMeanwhile;
            return Result::failed;
        }
        return finish(*save, opened, found, said);
    }

    // What comes of a file that holds `content` and starts with `start` without converting it:
    // binary, needing no change, or with --check one that would change; none where it is to be
    // converted, with `said` then what its conversion is to be called once made.
    std::optional<Result> decide(const TextContent& content, std::span<const std::byte> start,
                                 std::string& said) const
    {
        if (content.firstNul >= 0 && !run.force) {
            return Result::binary;
        }
        // With -u, a text in UTF-16 or UTF-32, or with a UTF-8 mark, changes without a CR too.
        const bool reencoded = run.utf8 && isReencoded(start);
        if (!content.hasCarriageReturn() && !reencoded) {
            return Result::unchanged;
        }
        if (run.check) {
            said = lineEndsOf(content);
            if (reencoded) {
                said += std::string(said.empty() ? "" : ", ") + "written as UTF-8";
            }
            return Result::wouldChange;
        }
        said = reencoded ? "converted, written as UTF-8" : "converted";
        return std::nullopt;
    }

    // Why a save failed, as the run's line says it.
    static std::string saveFailure(const SaveProblem& problem)
    {
        return problem.kind == SaveProblem::Kind::changed ? changedMeanwhile
                                                          : saveFailureReason(problem);
    }

    // Makes the save of the file `opened`, keeping its times where asked.
    Result finish(SaveInProgress& save, const OpenedFile& opened, const WalkEntry& found,
                  std::string& said)
    {
        if (run.keepTime) {
            save.keepTimes(opened.status.st_atim, opened.status.st_mtim);
        }
        if (const SaveOutcome saved = save.commit(); !saved.ok()) {
            said = saved.problem().timesNotKept
                       ? "converted, but its times could not be kept (" +
                             std::system_category().message(saved.error()) + ")"
                       : saveFailure(saved.problem());
            return Result::failed;
        }
        if (const std::optional<LeftBehind>& left = save.leftBehind()) {
            eraseProgress();
            errors << describeLeftBehind(shownName(found.path, terminals.errors), *left) << endLine;
        }
        return Result::converted;
    }

    // How far the run is, on the terminal, once it has lasted a second; at most ten times a
    // second.
    void showProgress()
    {
        if (!terminals.errors || !terminals.errorsErase) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - started < run.progressAfter ||
            (progressShown && now - lastShown < std::chrono::milliseconds(100))) {
            return;
        }
        lastShown = now;
        progressShown = true;
        constexpr std::size_t mebibyte = std::size_t{1} << 20;
        std::string line =
            "corvale-txt: " + countOfFiles() + ", " + std::to_string(bytesDone / mebibyte) + " MiB";
        // Short of the last column, so that the line never wraps onto a row the next update
        // cannot reach back to; the width asked anew, as the terminal may have been resized.
        const std::size_t width = terminals.errorsWidth ? terminals.errorsWidth() : 0;
        if (width > 1 && line.size() >= width) {
            line.resize(width - 1);
        }
        errors << "\r" << line << "\033[K";
        static_cast<void>(errors.flush());
    }

    void eraseProgress()
    {
        if (progressShown) {
            errors << "\r\033[K";
            progressShown = false;
        }
    }

    const InPlaceRun& run;
    TextOutput& out;
    TextOutput& errors;
    Terminals terminals;
    TreeWalk walk;
    std::size_t files = 0;
    std::size_t converted = 0;
    std::size_t unchanged = 0;
    std::size_t binary = 0;
    std::size_t wouldChange = 0;
    std::size_t failures = 0;
    std::size_t bytesDone = 0;
    std::size_t links = 0;
    std::size_t specialFiles = 0;
    // The block files are read into, made at the first file.
    std::optional<ByteBuffer> block;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastShown;
    bool progressShown = false;
    // Closes the old files handed to it; those still waiting when the run goes, before it ends.
    ClosingThread closer;
};

}  // namespace

int convertInPlace(const InPlaceRun& run, TextOutput& out, TextOutput& errors,
                   const Terminals& terminals)
{
    InPlaceConversion conversion(run, out, errors, terminals);
    conversion.convertAll();
    return conversion.status();
}

}  // namespace corvale
