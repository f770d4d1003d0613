#include "corvale/dialogue/in_place_run.h"

#include "corvale/conversion/line_ends.h"
#include "corvale/save/save_in_progress.h"
#include "corvale/save/text_loading.h"
#include "dialogue/failure_report.h"
#include "dialogue/file_name_question.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace corvale {

namespace {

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

class InPlaceConversion {
public:
    InPlaceConversion(const InPlaceRun& asked, TextOutput& to) : run(asked), errors(to) {}

    // A FILE of the command line: a file, or with -r a folder.
    void named(const std::string& name)
    {
        struct stat status {};
        if (::stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && run.recursive) {
            folder(name);
        } else {
            file(name);
        }
    }

    [[nodiscard]] bool anyFailed() const noexcept { return failures > 0; }

private:
    // What came of one file.
    enum class Result { converted, unchanged, binary, failed };

    void file(const std::string& name)
    {
        std::string reason;
        const Result result = convert(name, reason);
        if (result == Result::failed) {
            ++failures;
            errors << "corvale-txt: " << name << ": " << withoutFullStop(reason) << endLine;
            return;
        }
        if (run.verbose) {
            errors << "corvale-txt: " << name << ": "
                   << (result == Result::converted   ? "converted"
                       : result == Result::unchanged ? "no change needed"
                                                     : "looks binary, left alone")
                   << endLine;
        }
    }

    // The files of a folder and of its folders, in name order; what a link found here leads to
    // is not followed.
    void folder(const std::string& name)
    {
        DIR* listing = ::opendir(name.c_str());
        if (listing == nullptr) {
            ++failures;
            errors << "corvale-txt: " << name << ": " << std::system_category().message(errno)
                   << endLine;
            return;
        }
        std::vector<std::string> entries;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view entryName = entry->d_name;
            if (entryName != "." && entryName != "..") {
                entries.emplace_back(entryName);
            }
        }
        ::closedir(listing);
        std::sort(entries.begin(), entries.end());
        const std::string prefix = name.ends_with('/') ? name : name + "/";
        for (const std::string& entry : entries) {
            const std::string path = prefix + entry;
            struct stat status {};
            if (::lstat(path.c_str(), &status) != 0) {
                ++failures;
                errors << "corvale-txt: " << path << ": " << std::system_category().message(errno)
                       << endLine;
            } else if (S_ISDIR(status.st_mode)) {
                if (std::find(versionControlFolders.begin(), versionControlFolders.end(), entry) ==
                    versionControlFolders.end()) {
                    folder(path);
                }
            } else if (S_ISREG(status.st_mode)) {
                file(path);
            }
        }
    }

    Result convert(const std::string& name, std::string& reason) const
    {
        Outcome<OpenedFile> opened = openRegularFile(name);
        if (!opened.ok()) {
            reason = whyNameDoesNotOpen(name, opened.problem());
            return Result::failed;
        }
        LoadOutcome loaded = load(opened.value());
        if (!loaded.ok()) {
            reason = loadFailureReason(loaded.problem());
            return Result::failed;
        }
        const TextContent content = contentOf(loaded.value().bytes());
        if (content.firstNul >= 0 && !run.force) {
            return Result::binary;
        }
        if (!content.hasCarriageReturn()) {
            return Result::unchanged;
        }
        Outcome<SaveInProgress, SaveProblem> begun = SaveInProgress::begin(name, 0);
        if (!begun.ok()) {
            reason = saveFailureReason(begun.problem());
            return Result::failed;
        }
        if (!unchangedSinceRead(opened.value())) {
            reason = "it changed while it was converted, and was left as it is now";
            return Result::failed;
        }
        SaveInProgress& save = begun.value();
        save.holdInstead(std::move(loaded.value()));
        if (const Outcome<void> rewritten = save.file().rewrite(convertLineEnds); !rewritten.ok()) {
            reason = std::system_category().message(rewritten.error());
            return Result::failed;
        }
        if (const SaveOutcome saved = save.commit(); !saved.ok()) {
            reason = saveFailureReason(saved.problem());
            return Result::failed;
        }
        if (const std::optional<LeftBehind>& left = save.leftBehind()) {
            errors << describeLeftBehind(name, *left) << endLine;
        }
        return Result::converted;
    }

    const InPlaceRun& run;
    TextOutput& errors;
    int failures = 0;
};

}  // namespace

int convertInPlace(const InPlaceRun& run, TextOutput& errors)
{
    InPlaceConversion conversion(run, errors);
    for (const std::string& name : run.files) {
        conversion.named(name);
    }
    return conversion.anyFailed() ? 1 : 0;
}

}  // namespace corvale
