#include "dialogue/file_name_question.h"

#include "dialogue/pasted_name.h"
#include "dialogue/shown_name.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace corvale {

namespace {

std::string trimmed(std::string line)
{
    line.erase(std::find_if_not(line.rbegin(), line.rend(), isWhitespace).base(), line.end());
    line.erase(line.begin(), std::find_if_not(line.begin(), line.end(), isWhitespace));
    return line;
}

// The one regular file in `folder` whose name `fits`, or "" where there is none or more than one.
template <typename Fits> std::string theOneFileThat(const std::string& folder, Fits fits)
{
    DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
    if (listing == nullptr) {
        return "";
    }
    std::string found;
    int count = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = folder + entry->d_name;
        struct stat status {};
        if (fits(std::string_view(entry->d_name)) && ::stat(name.c_str(), &status) == 0 &&
            S_ISREG(status.st_mode)) {
            found = name;
            ++count;
        }
    }
    ::closedir(listing);
    return count == 1 ? found : "";
}

// Whether `entry` holds a control byte, which no name a user means to type does, and which a
// suggestion must not carry to the terminal.
bool holdsControl(std::string_view entry) noexcept
{
    return std::any_of(entry.begin(), entry.end(), [](char byte) {
        return static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f;
    });
}

// A file near `name` that the user may have meant: the one whose name is `name` and an
// extension, or the one that differs from it in case alone; "" where there is none.
std::string nearMatchOf(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.empty()) {
        return "";
    }
    std::string near = theOneFileThat(folder, [&base](std::string_view entry) {
        return entry.size() > base.size() + 1 && entry.starts_with(base) &&
               entry[base.size()] == '.' && !holdsControl(entry);
    });
    if (near.empty()) {
        near = theOneFileThat(folder, [&base](std::string_view entry) {
            return entry != base && entry.size() == base.size() &&
                   ::strncasecmp(entry.data(), base.data(), base.size()) == 0 &&
                   !holdsControl(entry);
        });
    }
    return near;
}

}  // namespace

std::string whyNameDoesNotOpen(const std::string& name, SystemError failure)
{
    if (name.find('\0') != std::string::npos) {
        return "a name cannot hold a NUL byte";
    }
    if (failure.error == EISDIR) {
        return "is a folder";
    }
    if (failure.error == ENXIO) {
        return "is not a regular file";
    }
    std::string reason = std::system_category().message(failure.error);
    if (failure.error == ENOENT) {
        if (const std::string near = nearMatchOf(name); !near.empty()) {
            reason += "; did you mean '" + near + "'?";
        }
    }
    return reason;
}

Reply<OpenedFile> askFileName(Console& console)
{
    TextOutput& out = console.out();
    while (true) {
        out << "Please type name of file to load." << endLine;
        out << "NOTE:Please include the extension!" << endLine;
        const Reply<std::string> typed = console.readWord("Filename: ");
        if (!typed.value) {
            return Reply<OpenedFile>::from(typed);
        }
        const std::string& word = *typed.value;
        const std::string line = trimmed(word + console.restOfLine());
        // Why the line does not open, from the open that tried it.
        SystemError failure{ENOENT};
        if (line != word) {
            Outcome<OpenedFile> whole = openRegularFile(line);
            if (whole.ok()) {
                console.dropLine();
                return Reply<OpenedFile>::of(std::move(whole.value()));
            }
            failure = whole.problem();
        }
        Outcome<OpenedFile> first = openRegularFile(word);
        if (first.ok()) {
            if (line != word) {
                const bool onATerminal = console.onTerminals().errors;
                console.errors() << "corvale-txt: converted " << quotedName(word, onATerminal)
                                 << ", the first word of the line; "
                                 << quotedName(console.restOfLine(), onATerminal) << " is read next"
                                 << endLine;
            }
            return Reply<OpenedFile>::of(std::move(first.value()));
        }
        if (line == word) {
            failure = first.problem();
        }
        const char* home = std::getenv("HOME");
        // Why not, for what the line names: itself, or where it is not there, the first of its
        // pasted forms that is there (a folder in quotes "is a folder"), else the first of them
        // that a file is near.
        std::string named = line;
        std::vector<std::string> missing;
        for (const std::string& form :
             pastedForms(line, home != nullptr && *home != '\0' ? std::optional<std::string>(home)
                                                                : std::nullopt)) {
            Outcome<OpenedFile> pasted = openRegularFile(form);
            if (pasted.ok()) {
                console.dropLine();
                return Reply<OpenedFile>::of(std::move(pasted.value()));
            }
            if (failure.error == ENOENT && pasted.error() != ENOENT) {
                failure = pasted.problem();
                named = form;
            } else if (pasted.error() == ENOENT) {
                missing.push_back(form);
            }
        }
        if (failure.error == ENOENT && nearMatchOf(line).empty()) {
            const auto near = std::find_if(missing.begin(), missing.end(), [](const auto& form) {
                return !nearMatchOf(form).empty();
            });
            named = near != missing.end() ? *near : line;
        }
        console.dropLine();
        console.errors() << "corvale-txt: " << quotedName(line, console.onTerminals().errors)
                         << ": " << whyNameDoesNotOpen(named, failure) << endLine;
        out << "There was a problem opening the file you specified!" << endLine;
        out << "Please check your spelling and try again!" << endLine;
    }
}

}  // namespace corvale
