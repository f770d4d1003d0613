#include "corvale/dialogue/in_place_run.h"

#include "corvale/conversion/line_end_stream.h"
#include "corvale/conversion/line_ends.h"
#include "corvale/save/save_in_progress.h"
#include "corvale/save/signals_for_run.h"
#include "corvale/save/text_loading.h"
#include "corvale/system/closing_thread.h"
#include "dialogue/failure_report.h"
#include "dialogue/file_name_question.h"
#include "dialogue/streamed_conversion.h"
#include "dialogue/text_as_utf8.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace corvale {

namespace {

// Files up to this size are read whole, in one read; bigger ones a block at a time.
constexpr std::size_t readWholeUpTo = 16 * streamBlock;

constexpr const char* changedMeanwhile =
    "it changed while it was converted, and was left as it is now";

// Folders of version control, whose objects may hold CR LF by chance and must not change.
constexpr std::array versionControlFolders{std::string_view(".git"), std::string_view(".hg"),
                                           std::string_view(".svn")};

// A reason as the GNU form has it, without the full stop of the dialogue's lines.
std::string withoutFullStop(std::string reason)
{
    if (reason.ends_with('.')) {
        reason.pop_back();
    }
    return reason;
}

// Whether the file `opened` is still what it was when it was read, and still has its name: else
// converting what was read would undo a change made meanwhile.
bool unchangedSinceRead(const OpenedFile& opened)
{
    struct stat now {};
    struct stat named {};
    const struct stat& then = opened.status;
    return ::fstat(opened.file.get(), &now) == 0 && ::stat(opened.name.c_str(), &named) == 0 &&
           named.st_dev == then.st_dev && named.st_ino == then.st_ino &&
           now.st_size == then.st_size && now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == then.st_mtim.tv_nsec;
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

// A folder being walked: what names its entries, its entries in name order, and the next one.
struct FolderLevel {
    std::string prefix;
    std::vector<std::string> entries;
    std::size_t next = 0;
};

class InPlaceConversion {
public:
    InPlaceConversion(const InPlaceRun& asked, TextOutput& output, TextOutput& errorOutput,
                      bool onATerminal)
        : run(asked), out(output), errors(errorOutput), showsProgress(onATerminal)
    {
    }

    // The files to convert, FILEs of the command line and with -r what their folders hold.
    void collect(const std::string& name)
    {
        struct stat status {};
        if (run.recursive && ::stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            collectFolder(name);
        } else {
            files.push_back(name);
        }
    }

    void convertAll()
    {
        // The saves of the run share one takeover of the signals; where one ends the run, the
        // terminal is told how far it came.
        std::optional<SignalsTakenOverForRun> signals;
        if (!run.check) {
            signals.emplace();
        }
        for (std::size_t done = 0; done < files.size(); ++done) {
            if (signals && showsProgress) {
                signals->setNoteOnEnding("\r\033[Kcorvale-txt: stopped after " +
                                         std::to_string(done) + " of " + countOfFiles() + ": " +
                                         whatCameOfThem() + "\n");
            }
            showProgress(done);
            file(files[done]);
        }
        eraseProgress();
        if (showsProgress && !run.check) {
            errors << countOfFiles() << ": " << whatCameOfThem() << endLine;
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
        return std::to_string(files.size()) + (files.size() == 1 ? " file" : " files");
    }

    // "145 converted, 54 needed no change, 2 binary left alone, 0 failed"
    [[nodiscard]] std::string whatCameOfThem() const
    {
        return std::to_string(converted) + " converted, " + std::to_string(unchanged) +
               " needed no change, " + std::to_string(binary) + " binary left alone, " +
               std::to_string(failures) + " failed";
    }

    // What came of one file.
    enum class Result { converted, unchanged, binary, wouldChange, failed };

    // The files of a folder and of its folders, each folder's in name order where it stands
    // among its neighbours, as grep -r walks them.
    void collectFolder(const std::string& name)
    {
        std::vector<FolderLevel> levels;
        if (std::optional<FolderLevel> top = levelOf(name)) {
            levels.push_back(std::move(*top));
        }
        while (!levels.empty()) {
            FolderLevel& level = levels.back();
            if (level.next == level.entries.size()) {
                levels.pop_back();
                continue;
            }
            const std::string entry = level.entries[level.next++];
            const std::string path = level.prefix + entry;
            // What a link found here leads to is not followed, as grep -r does not.
            struct stat status {};
            if (::lstat(path.c_str(), &status) != 0) {
                fail(path, std::system_category().message(errno));
            } else if (S_ISDIR(status.st_mode)) {
                if (std::find(versionControlFolders.begin(), versionControlFolders.end(), entry) ==
                    versionControlFolders.end()) {
                    if (std::optional<FolderLevel> inner = levelOf(path)) {
                        levels.push_back(std::move(*inner));
                    }
                }
            } else if (S_ISREG(status.st_mode)) {
                files.push_back(path);
            }
        }
    }

    // The entries of the folder `name` in name order, with the prefix that names them; none
    // where it cannot be read, which is said.
    std::optional<FolderLevel> levelOf(const std::string& name)
    {
        DIR* listing = ::opendir(name.c_str());
        if (listing == nullptr) {
            fail(name, std::system_category().message(errno));
            return std::nullopt;
        }
        FolderLevel level{name.ends_with('/') ? name : name + "/", {}};
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view entryName = entry->d_name;
            if (entryName != "." && entryName != "..") {
                level.entries.emplace_back(entryName);
            }
        }
        ::closedir(listing);
        std::sort(level.entries.begin(), level.entries.end());
        return level;
    }

    void fail(const std::string& name, const std::string& reason)
    {
        ++failures;
        eraseProgress();
        errors << "corvale-txt: " << name << ": " << withoutFullStop(reason) << endLine;
    }

    void file(const std::string& name)
    {
        std::string said;
        Result result = Result::failed;
        if (Outcome<OpenedFile> opened = openRegularFile(name); !opened.ok()) {
            said = whyNameDoesNotOpen(name, opened.problem());
        } else {
            result = convert(opened.value(), said);
            // The last reference to a file replaced, whose blocks are freed as it goes.
            closer.close(std::move(opened.value().file));
        }
        switch (result) {
        case Result::failed:
            fail(name, said);
            return;
        case Result::wouldChange:
            ++wouldChange;
            if (run.nulEnded) {
                out << name << '\0';
            } else {
                out << name << ": " << said << endLine;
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
            eraseProgress();
            errors << "corvale-txt: " << name << ": "
                   << (result == Result::converted   ? "converted"
                       : result == Result::unchanged ? "no change needed"
                                                     : "looks binary, left alone")
                   << endLine;
        }
    }

    // Converts the file `opened` into itself; its save is let go before this returns, so that
    // `opened` then holds the old file's last reference where it was replaced.
    Result convert(const OpenedFile& opened, std::string& said)
    {
        const std::string& name = opened.name;
        const auto size = static_cast<std::size_t>(opened.status.st_size);
        bytesDone += size;
        if (size > readWholeUpTo) {
            return convertInBlocks(opened, said);
        }
        LoadOutcome loaded = load(opened);
        if (!loaded.ok()) {
            said = loadFailureReason(loaded.problem());
            return Result::failed;
        }
        const std::span<const std::byte> bytes = loaded.value().bytes();
        const std::optional<Result> decided = decide(contentOf(bytes), bytes, said);
        if (decided) {
            return *decided;
        }
        Outcome<SaveInProgress, SaveProblem> begun = SaveInProgress::begin(name, 0);
        if (!begun.ok()) {
            said = saveFailureReason(begun.problem());
            return Result::failed;
        }
        if (!unchangedSinceRead(opened)) {
            said = changedMeanwhile;
            return Result::failed;
        }
        SaveInProgress& save = begun.value();
        save.holdInstead(std::move(loaded.value()));
        if (const Outcome<void> rewritten = save.file().rewrite(convertLineEnds); !rewritten.ok()) {
            said = std::system_category().message(rewritten.error());
            return Result::failed;
        }
        if (run.utf8) {
            Outcome<TextFile, Utf8Problem> written = asUtf8Text(save.file());
            if (!written.ok()) {
                said = utf8FailureReason(written.problem());
                return Result::failed;
            }
            save.holdInstead(std::move(written.value()));
        }
        return finish(save, opened, said);
    }

    // A file too big to read whole, read a block at a time twice: once to see what it holds,
    // then to convert it into a save that takes its bytes as they come.
    Result convertInBlocks(const OpenedFile& opened, std::string& said)
    {
        const int file = opened.file.get();
        Outcome<ByteBuffer> block = ByteBuffer::allocate(streamBlock);
        if (!block.ok()) {
            said = loadFailureReason({LoadProblem::Kind::noMemory});
            return Result::failed;
        }
        ContentScan scan;
        // The first bytes, where a mark would be.
        std::array<std::byte, 4> start{};
        std::size_t startLength = 0;
        for (bool atStart = true;; atStart = false) {
            const Outcome<std::size_t> got =
                readFully(file, std::span(block.value().data(), streamBlock));
            if (!got.ok()) {
                said = loadFailureReason({LoadProblem::Kind::readFailed, got.error()});
                return Result::failed;
            }
            const std::span<const std::byte> piece(block.value().data(), got.value());
            if (atStart) {
                startLength = std::min(piece.size(), start.size());
                std::copy_n(piece.begin(), startLength, start.begin());
            }
            if (piece.empty()) {
                break;
            }
            scan.add(piece);
        }
        const std::optional<Result> decided =
            decide(scan.content(), std::span(start.data(), startLength), said);
        if (decided) {
            return *decided;
        }
        Outcome<SaveInProgress, SaveProblem> begun = SaveInProgress::beginStream(opened.name);
        if (!begun.ok()) {
            said = saveFailureReason(begun.problem());
            return Result::failed;
        }
        SaveInProgress& save = begun.value();
        if (::lseek(file, 0, SEEK_SET) != 0) {
            said = loadFailureReason({LoadProblem::Kind::readFailed, errno});
            return Result::failed;
        }
        const Outcome<void, StreamProblem> streamed = convertStreamed(
            file, run.utf8,
            [&save](std::span<const std::byte> bytes) { return writeFully(save.stream(), bytes); },
            [](std::size_t) {});
        if (!streamed.ok()) {
            said = streamFailureReason(streamed.problem());
            return Result::failed;
        }
        if (!unchangedSinceRead(opened)) {
            said = changedMeanwhile;
            return Result::failed;
        }
        return finish(save, opened, said);
    }

    // What comes of a file that holds `content` and starts with `start` without converting it:
    // binary, needing no change, or with --check one that would change; none where it is to be
    // converted.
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
        return std::nullopt;
    }

    // Makes the save of the file `opened` and keeps its times where asked.
    Result finish(SaveInProgress& save, const OpenedFile& opened, std::string& said)
    {
        if (const SaveOutcome saved = save.commit(); !saved.ok()) {
            said = saveFailureReason(saved.problem());
            return Result::failed;
        }
        if (const std::optional<LeftBehind>& left = save.leftBehind()) {
            eraseProgress();
            errors << describeLeftBehind(opened.name, *left) << endLine;
        }
        if (run.keepTime) {
            const std::array<timespec, 2> times{opened.status.st_atim, opened.status.st_mtim};
            if (::utimensat(AT_FDCWD, opened.name.c_str(), times.data(), 0) != 0) {
                said = "converted, but its times could not be kept (" +
                       std::system_category().message(errno) + ")";
                return Result::failed;
            }
        }
        return Result::converted;
    }

    // How far the run is, on the terminal, once it has lasted a second; at most ten times a
    // second.
    void showProgress(std::size_t done)
    {
        if (!showsProgress) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - started < std::chrono::seconds(1) ||
            (progressShown && now - lastShown < std::chrono::milliseconds(100))) {
            return;
        }
        lastShown = now;
        progressShown = true;
        constexpr std::size_t mebibyte = std::size_t{1} << 20;
        errors << "\rcorvale-txt: " << std::to_string(done) << " of "
               << std::to_string(files.size()) << " files, " << std::to_string(bytesDone / mebibyte)
               << " MiB\033[K";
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
    bool showsProgress;
    std::vector<std::string> files;
    std::size_t converted = 0;
    std::size_t unchanged = 0;
    std::size_t binary = 0;
    std::size_t wouldChange = 0;
    std::size_t failures = 0;
    std::size_t bytesDone = 0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastShown;
    bool progressShown = false;
    // Closes the old files handed to it; those still waiting when the run goes, before it ends.
    ClosingThread closer;
};

}  // namespace

int convertInPlace(const InPlaceRun& run, TextOutput& out, TextOutput& errors,
                   bool errorsOnATerminal)
{
    InPlaceConversion conversion(run, out, errors, errorsOnATerminal);
    for (const std::string& name : run.files) {
        conversion.collect(name);
    }
    conversion.convertAll();
    return conversion.status();
}

}  // namespace corvale
