#include "corvale/dialogue/in_place_run.h"

#include "corvale/conversion/line_end_stream.h"
#include "corvale/conversion/line_ends.h"
#include "corvale/save/save_in_progress.h"
#include "corvale/save/signals_for_run.h"
#include "corvale/system/closing_thread.h"
#include "corvale/system/worker_pool.h"
#include "corvale/walk/tree_walk.h"
#include "dialogue/failure_report.h"
#include "dialogue/file_conversion.h"
#include "dialogue/file_name_question.h"
#include "dialogue/shown_name.h"
#include "dialogue/streamed_conversion.h"
#include "walk/declared_line_ends.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <sched.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace corvale {

namespace {

// A reason as the GNU form has it, without the full stop of the dialogue's lines.
std::string withoutFullStop(std::string reason)
{
    if (reason.ends_with('.')) {
        reason.pop_back();
    }
    return reason;
}

// The processors this program may run on (fewer than the machine has under taskset or a
// container's limit); 1 where that is not told.
std::size_t processorsToRunOn() noexcept
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return 1;
    }
    return static_cast<std::size_t>(CPU_COUNT(&allowed));
}

// How many files came to what, as far as the run has come: each counted on the thread that
// decides its fate, as soon as it does, so that what a signal says of how far the run came is
// true of every file the workers saved.
struct Tally {
    std::atomic<std::size_t> files = 0;
    std::atomic<std::size_t> converted = 0;
    std::atomic<std::size_t> unchanged = 0;
    std::atomic<std::size_t> binary = 0;
    std::atomic<std::size_t> wouldChange = 0;
    std::atomic<std::size_t> failures = 0;
    std::atomic<std::size_t> keptAsDeclared = 0;
};

// "201 files: 145 converted, 54 needed no change, 2 binary left alone, 0 failed", with "3 kept
// as declared, " before the failures where any was, handed to `put` a piece at a time. It
// allocates nothing, so that the signal handler can say it too.
template <typename Put> void sayWhatCameOfFiles(const Tally& tally, Put put)
{
    const auto number = [&put](std::size_t count) {
        std::array<char, 24> digits{};
        const char* const end = std::to_chars(digits.begin(), digits.end(), count).ptr;
        put(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
    };
    const std::size_t files = tally.files;
    number(files);
    put(files == 1 ? " file: " : " files: ");
    number(tally.converted);
    put(" converted, ");
    number(tally.unchanged);
    put(" needed no change, ");
    number(tally.binary);
    put(" binary left alone, ");
    if (const std::size_t kept = tally.keptAsDeclared; kept > 0) {
        number(kept);
        put(" kept as declared, ");
    }
    number(tally.failures);
    put(" failed");
}

// What a signal that ends the run says on a terminal: how far it came.
class HowFarTheRunCame : public EndingNote {
public:
    HowFarTheRunCame(const Tally& counted, bool onErasingTerminal) noexcept
        : tally(counted), erase(onErasingTerminal)
    {
    }

    [[nodiscard]] std::size_t writeInto(std::span<char> into) const noexcept override
    {
        std::size_t length = 0;
        const auto put = [&into, &length](std::string_view piece) {
            const std::size_t fits = std::min(piece.size(), into.size() - length);
            std::copy_n(piece.begin(), fits, into.begin() + static_cast<std::ptrdiff_t>(length));
            length += fits;
        };
        put(erase ? "\r\033[Kcorvale-txt: stopped after " : "corvale-txt: stopped after ");
        sayWhatCameOfFiles(tally, put);
        put("\n");
        return length;
    }

private:
    const Tally& tally;
    bool erase;
};

class InPlaceConversion {
public:
    InPlaceConversion(const InPlaceRun& asked, TextOutput& output, TextOutput& errorOutput,
                      Terminals onTerminals)
        : run(asked), out(output), errors(errorOutput), terminals(std::move(onTerminals)),
          walk(asked.files, {asked.recursive, asked.oneFileSystem, asked.inPlace && !asked.check})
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
            if (terminals.errors) {
                signals->setNoteOnEnding(howFar);
            }
        }
        // No more workers than may each hold a save's temporary file beside the walk's own.
        const std::size_t jobs = std::min(run.jobs > 0 ? run.jobs : processorsToRunOn(),
                                          SignalsTakenOverForRun::mostSavesAtOnce - 1);
        if (jobs > 1) {
            pool.emplace(jobs);
        }
        while (std::optional<WalkEntry> entry = walk.next()) {
            if (pool && pool->size() > 0) {
                give(std::move(*entry));
                // Each worker has a few files waiting, and the files of the run open are bounded.
                while (!inFlight.empty() &&
                       (inFlight.size() > 4 * pool->size() || isDone(*inFlight.front()))) {
                    reportFirst();
                }
                continue;
            }
            showProgress();
            step(*entry);
        }
        while (!inFlight.empty()) {
            reportFirst();
        }
        pool.reset();
        eraseProgress();
        if (!terminals.errors) {
            return;
        }
        if (run.check) {
            const std::size_t kept = tally.keptAsDeclared;
            const std::size_t failures = tally.failures;
            errors << std::to_string(tally.wouldChange) << " of " << countOfFiles()
                   << " would change"
                   << (kept > 0 ? ", " + std::to_string(kept) + " kept as declared" : "")
                   << (failures > 0 ? ", " + std::to_string(failures) + " could not be read" : "")
                   << passedOverCount() << endLine;
        } else {
            std::string said;
            sayWhatCameOfFiles(tally, [&said](std::string_view piece) { said += piece; });
            errors << said << passedOverCount() << endLine;
        }
    }

    [[nodiscard]] int status() const noexcept
    {
        if (run.check) {
            return tally.failures > 0 ? 2 : tally.wouldChange > 0 ? 1 : 0;
        }
        return tally.failures > 0 ? 1 : 0;
    }

private:
    using Result = FileResult;

    // A step of the walk on its way to be reported, in the walk's order: a file being read,
    // converted and saved on a worker, or anything else.
    struct Job {
        WalkEntry entry;
        PreparedFile prepared;
        bool done = false;
        // A file that another step in flight reaches too (a hard link, or a name given twice):
        // read and saved only when its turn comes, as one at a time would.
        bool deferred = false;
        // Whether its project declares it text.
        bool declaredText = false;
        // Whether its fate is decided and counted; else its save, if any, is still to be made.
        bool counted = false;
        // What its save left behind, to be said with it.
        std::optional<LeftBehind> leftBehind;
    };

    // Hands a file of the walk to the workers; anything else waits its turn to be reported.
    void give(WalkEntry entry)
    {
        const bool reachedAlready =
            entry.kind == WalkEntry::Kind::file &&
            std::any_of(inFlight.begin(), inFlight.end(), [&entry](const auto& other) {
                return other->entry.kind == WalkEntry::Kind::file &&
                       other->entry.status.st_dev == entry.status.st_dev &&
                       other->entry.status.st_ino == entry.status.st_ino;
            });
        auto job = std::make_shared<Job>(
            Job{std::move(entry), {}, false, reachedAlready, false, false, {}});
        inFlight.push_back(job);
        job->done = true;
        if (job->entry.kind != WalkEntry::Kind::file) {
            return;
        }
        if (std::optional<PreparedFile> decided = declared(*job)) {
            job->prepared = std::move(*decided);
            job->deferred = false;
            return;
        }
        if (job->deferred) {
            return;
        }
        job->done = false;
        pool->give([this, job] {
            std::unique_ptr<FileConversion> mine = takeIdleConversion();
            Job done{{}, {}, true, false, false, false, {}};
            try {
                done.prepared = mine->prepare(job->entry, job->declaredText);
                // Saved here, but for a write in place, which is left for its turn.
                done.counted = !done.prepared.save ||
                               commitSave(done.prepared, job->entry, done.leftBehind, onWorker);
            } catch (const std::bad_alloc&) {
                done.prepared = {
                    Result::failed, loadFailureReason({LoadProblem::Kind::noMemory}), {}};
                done.counted = true;
            }
            if (done.counted) {
                count(done.prepared.result);
            }
            const std::scoped_lock held(jobsLock);
            job->prepared = std::move(done.prepared);
            job->counted = done.counted;
            job->leftBehind = std::move(done.leftBehind);
            job->done = true;
            idleConversions.push_back(std::move(mine));
            jobDone.notify_all();
        });
    }

    // A conversion no worker uses at the moment, with its block; made where there is none.
    std::unique_ptr<FileConversion> takeIdleConversion()
    {
        const std::scoped_lock held(jobsLock);
        if (idleConversions.empty()) {
            return std::make_unique<FileConversion>(run);
        }
        std::unique_ptr<FileConversion> taken = std::move(idleConversions.back());
        idleConversions.pop_back();
        return taken;
    }

    bool isDone(const Job& job)
    {
        const std::scoped_lock held(jobsLock);
        return job.done;
    }

    // Reports the first step in flight once it is done; a file's save not made on a worker is
    // made here, on the thread that handles the signals, at its turn.
    void reportFirst()
    {
        const std::shared_ptr<Job> job = std::move(inFlight.front());
        inFlight.pop_front();
        if (!isDone(*job)) {
            pool->startWaiting();
            std::unique_lock held(jobsLock);
            jobDone.wait(held, [&job] { return job->done; });
        }
        showProgress();
        if (job->entry.kind == WalkEntry::Kind::file) {
            file(*job);
        } else {
            step(job->entry);
        }
    }

    // "201 files", of those reported.
    [[nodiscard]] std::string countOfFiles() const
    {
        return std::to_string(reported) + (reported == 1 ? " file" : " files");
    }

    // Counts a file whose fate is decided.
    void count(Result result) noexcept
    {
        ++tally.files;
        switch (result) {
        case Result::converted:
            ++tally.converted;
            return;
        case Result::unchanged:
            ++tally.unchanged;
            return;
        case Result::binary:
            ++tally.binary;
            return;
        case Result::wouldChange:
            ++tally.wouldChange;
            return;
        case Result::failed:
            ++tally.failures;
            return;
        case Result::keptAsDeclared:
            ++tally.keptAsDeclared;
            return;
        }
    }

    // What the declarations above the file of `job` decide of it on their own: that it is kept
    // as it is, or that an .editorconfig that may declare it cannot be read. Else none, with
    // `job.declaredText` where it is declared text. Asked on the walk's thread, while the folders
    // of the file are open.
    std::optional<PreparedFile> declared(Job& job)
    {
        if (run.noDeclared) {
            return std::nullopt;
        }
        const Outcome<std::optional<Declaration>, EditorConfigProblem> found =
            declarations.of(job.entry);
        if (!found.ok()) {
            const EditorConfigProblem& problem = found.problem();
            return PreparedFile{
                Result::failed,
                "its .editorconfig cannot be read: " +
                    (problem.file.empty()
                         ? problem.reason
                         : shownName(problem.file, terminals.errors) + " " + problem.reason),
                {}};
        }
        const std::optional<Declaration>& declaration = found.value();
        if (declaration && declaration->keeps()) {
            return PreparedFile{Result::keptAsDeclared, declaredSaid(*declaration), {}};
        }
        job.declaredText = declaration.has_value();
        return std::nullopt;
    }

    // "kept CR LF (scripts/.gitattributes:1: *.bat text eol=crlf)"
    [[nodiscard]] std::string declaredSaid(const Declaration& declaration) const
    {
        const char* const kept = declaration.kind == Declaration::Kind::keptCrLf ? "kept CR LF"
                                 : declaration.kind == Declaration::Kind::keptCr ? "kept CR"
                                                                                 : "kept as it is";
        return std::string(kept) + " (" + shownName(declaration.where, terminals.errors) + ")";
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

    void step(WalkEntry& entry)
    {
        switch (entry.kind) {
        case WalkEntry::Kind::file: {
            Job job{std::move(entry), {}, true, false, false, false, {}};
            std::optional<PreparedFile> decided = declared(job);
            job.prepared =
                decided ? std::move(*decided) : conversion.prepare(job.entry, job.declaredText);
            file(job);
            return;
        }
        case WalkEntry::Kind::failed:
            ++reported;
            count(Result::failed);
            sayFailed(entry.path,
                      entry.error == EISDIR && !run.recursive
                          ? std::string(run.check ? "is a folder (-r checks the files in it)"
                                                  : "is a folder (-r converts the files in it)")
                          : whyNameDoesNotOpen(entry.path, SystemError{entry.error}));
            return;
        case WalkEntry::Kind::changed:
            ++reported;
            count(Result::failed);
            sayFailed(entry.path, changedMeanwhile);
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

    void sayFailed(const std::string& name, const std::string& reason)
    {
        eraseProgress();
        errors << "corvale-txt: " << shownName(name, terminals.errors) << ": "
               << withoutFullStop(reason) << endLine;
    }

    // Reports what came of the file of `job`, prepared, once its save, if any, is made.
    void file(Job& job)
    {
        WalkEntry& entry = job.entry;
        if (!job.counted) {
            if (job.deferred) {
                // The file the walk opened may since have been replaced by another step's save.
                job.prepared = reopenFile(entry)
                                   ? conversion.prepare(entry, job.declaredText)
                                   : PreparedFile{Result::failed, changedMeanwhile, {}};
            }
            if (job.prepared.save) {
                static_cast<void>(commitSave(job.prepared, entry, job.leftBehind, onRunsThread));
            }
            count(job.prepared.result);
        }
        ++reported;
        bytesDone += static_cast<std::size_t>(entry.status.st_size);
        if (job.leftBehind) {
            eraseProgress();
            errors << describeLeftBehind(shownName(entry.path, terminals.errors), *job.leftBehind)
                   << endLine;
        }
        const Result result = job.prepared.result;
        const std::string& said = job.prepared.said;
        if (result == Result::converted) {
            // The last reference to a file replaced, whose blocks are freed as it goes.
            closer.close(std::move(entry.file), entry.status.st_dev);
        } else {
            // Still named: closing it frees nothing, and costs less than handing it on.
            static_cast<void>(entry.file.close());
        }
        const std::string& name = entry.path;
        if (result == Result::failed) {
            sayFailed(name, said);
            return;
        }
        if (result == Result::wouldChange) {
            eraseProgress();
            if (run.nulEnded) {
                out << name << '\0';
            } else {
                out << shownName(name, terminals.out) << ": " << said << endLine;
            }
            return;
        }
        if (run.verbose) {
            state(name, result == Result::unchanged ? "no change needed"
                        : result == Result::binary  ? "binary, left alone"
                                                    : said);
        }
    }

    // Where a save is made: on a worker, or on the thread that handles the signals.
    enum class Thread { worker, handlingSignals };
    static constexpr Thread onWorker = Thread::worker;
    static constexpr Thread onRunsThread = Thread::handlingSignals;

    // Makes the save of `prepared`, the file `found`, keeping its times where asked, and says in
    // `prepared` what came of it and in `left` what it left behind. On a worker a write in place
    // is left undone, for the thread that handles the signals: false then, and the save is kept.
    bool commitSave(PreparedFile& prepared, const WalkEntry& found, std::optional<LeftBehind>& left,
                    Thread thread) const
    {
        SaveInProgress& save = *prepared.save;
        if (run.keepTime) {
            save.keepTimes(found.status.st_atim, found.status.st_mtim);
        }
        std::optional<SaveProblem> problem;
        if (thread == Thread::worker) {
            Outcome<std::optional<SaveMade>, SaveProblem> saved = save.commitUnlessInPlace();
            if (saved.ok() && !saved.value()) {
                return false;
            }
            if (saved.ok()) {
                left = std::move(saved.value()->leftBehind);
            } else {
                problem = std::move(saved.problem());
            }
        } else {
            Outcome<SaveMade, SaveProblem> saved = save.commit();
            if (saved.ok()) {
                left = std::move(saved.value().leftBehind);
            } else {
                problem = std::move(saved.problem());
            }
        }
        prepared.save.reset();
        prepared.result = problem ? Result::failed : Result::converted;
        if (problem) {
            prepared.said = problem->timesNotKept
                                ? "converted, but its times could not be kept (" +
                                      std::system_category().message(problem->error) + ")"
                                : saveFailureInRun(*problem);
        }
        return true;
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
    Tally tally;
    HowFarTheRunCame howFar{tally, terminals.errorsErase};
    // The files reported, and their bytes, for the progress line.
    std::size_t reported = 0;
    std::size_t bytesDone = 0;
    std::size_t links = 0;
    std::size_t specialFiles = 0;
    // What the projects walked declare of their files, asked on the walk's thread alone.
    DeclaredLineEnds declarations;
    // Converts the files where there are no workers.
    FileConversion conversion{run};
    // Where files are converted and saved several at once: the workers, the steps given to them
    // and not yet reported, in the walk's order, and the conversions no worker uses.
    std::deque<std::shared_ptr<Job>> inFlight;
    std::mutex jobsLock;
    std::condition_variable jobDone;
    std::vector<std::unique_ptr<FileConversion>> idleConversions;
    std::optional<WorkerPool> pool;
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
