/*
 * Asks on the console for a file name until a regular file opens or the input ends. Each answer is
 * tried as the whole line, then as its first word, then in the forms a paste or a drag and drop
 * may have given it. When none opens, the reason is printed, with a similarly named file if
 * exactly one is found, and the question is put again. What is left of the line is dropped, except
 * where the first word alone was the name.
 */
#include "file_name_question.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ostream>
#include <strings.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace corvale {

namespace {

std::string withoutQuotes(const std::string& line)
{
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    const bool quoted = line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
                        line.back() == line.front();
    return quoted ? line.substr(1, line.size() - 2) : line;
}

// The characters a shell escapes with a backslash, as a terminal's drag and drop or
// `ls --quoting-style=shell-escape` writes them.
constexpr std::string_view shellEscaped = " '\"\\$`!&();<>|*?[]#~{}=%,";

// The line with a backslash before one of those taken away; any other backslash stays.
std::string withoutBackslashEscapes(const std::string& line)
{
    std::string name;
    for (std::size_t at = 0; at < line.size(); ++at) {
        // Skipping to the escaped character copies it unexamined, so `a\\b` keeps one backslash;
        // one that ends the line has nothing to escape and stays.
        if (line[at] == '\\' && at + 1 < line.size() &&
            shellEscaped.find(line[at + 1]) != std::string_view::npos) {
            ++at;
        }
        name += line[at];
    }
    return name;
}

// A Windows path: a backslash between folders, as `sub\\inner.txt`; a drive letter is not
// guessed at.
std::string withSlashes(std::string line)
{
    std::replace(line.begin(), line.end(), '\\', '/');
    return line;
}

// Gives -1 for anything but a hex digit, since 0 is a digit's value.
int hexValue(char digit)
{
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

// The path of a file:// URI (its host empty or "localhost"), percent escapes decoded; nothing
// for anything else.
std::optional<std::string> pathOfFileUri(const std::string& line)
{
    constexpr std::string_view scheme = "file://";
    if (!line.starts_with(scheme)) {
        return std::nullopt;
    }
    std::string rest = line.substr(scheme.size());
    // Only the host goes, its slash stays; with any other host the rest does not start with a
    // slash and is refused below.
    if (rest.starts_with("localhost/")) {
        rest.erase(0, std::string_view("localhost").size());
    }
    if (!rest.starts_with('/')) {
        return std::nullopt;
    }
    std::string path;
    for (std::size_t at = 0; at < rest.size(); ++at) {
        // Both digits must lie within the text before they are read. "%20" gives 2 * 16 + 0 = 32,
        // a space; an incomplete or malformed escape is copied as it stands.
        const int high = at + 2 < rest.size() && rest[at] == '%' ? hexValue(rest[at + 1]) : -1;
        const int low = high >= 0 ? hexValue(rest[at + 2]) : -1;
        if (low >= 0) {
            path += static_cast<char>(high * 16 + low);
            at += 2;
        } else {
            path += rest[at];
        }
    }
    return path;
}

// Leaves out the line itself, which askFileName has already tried, and repeats, so that no name is
// opened twice; the order of adding is the order of trying.
void addForm(std::vector<std::string>& forms, const std::string& line, std::string form)
{
    if (form != line && std::find(forms.begin(), forms.end(), form) == forms.end()) {
        forms.push_back(std::move(form));
    }
}

std::string trimmed(std::string line)
{
    // The base of the reverse iterator is just past the last character to keep; a blank line
    // becomes empty here.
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
        // The name is tested first, so stat runs only for entries that fit; it follows links, so a
        // link to a regular file counts.
        if (fits(std::string_view(entry->d_name)) && ::stat(name.c_str(), &status) == 0 &&
            S_ISREG(status.st_mode)) {
            found = name;
            ++count;
        }
    }
    ::closedir(listing);
    return count == 1 ? found : "";
}

// A file near `name` that the user may have meant: the one whose name is `name` and an
// extension, or the one that differs from it in case alone; "" where there is none.
std::string nearMatchOf(const std::string& name)
{
    // The folder keeps its slash so that an entry's name can be appended directly: "docs/report"
    // splits into "docs/" and "report".
    const std::size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.empty()) {
        return "";
    }
    std::string near = theOneFileThat(folder, [&base](std::string_view entry) {
        // At least one character must follow the dot: for "report", "report.txt" fits but
        // "report." does not.
        return entry.size() > base.size() + 1 && entry.starts_with(base) &&
               entry[base.size()] == '.';
    });
    // Also reached when several extensions fit, as that gives "" too.
    if (near.empty()) {
        near = theOneFileThat(folder, [&base](std::string_view entry) {
            return entry != base && entry.size() == base.size() &&
                   ::strncasecmp(entry.data(), base.data(), base.size()) == 0;
        });
    }
    return near;
}

}  // namespace

std::string whyNameDoesNotOpen(const std::string& name)
{
    // c_str() would end at the NUL, and a shorter name would be judged instead.
    if (name.find('\0') != std::string::npos) {
        return "a name cannot hold a NUL byte";
    }
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here.
    const FileDescriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (file.isOpen() && ::fstat(file.get(), &status) == 0) {
        return S_ISDIR(status.st_mode) ? "is a folder" : "is not a regular file";
    }
    std::string reason = std::system_category().message(errno);
    // A missing folder gives ENOENT too; it cannot be listed, so nothing is suggested.
    if (errno == ENOENT) {
        if (const std::string near = nearMatchOf(name); !near.empty()) {
            reason += "; did you mean '" + near + "'?";
        }
    }
    return reason;
}

// Only builds candidates, likeliest readings first, and opens nothing.
std::vector<std::string> pastedForms(const std::string& line,
                                     const std::optional<std::string>& home)
{
    std::vector<std::string> forms;
    const std::string unquoted = withoutQuotes(line);
    addForm(forms, line, unquoted);
    addForm(forms, line, withoutBackslashEscapes(line));
    for (const std::string& typed : {line, unquoted, withoutBackslashEscapes(line)}) {
        if (home && typed.starts_with("~/")) {
            // Dropping only the tilde keeps the slash: "~/a.txt" with home "/home/me" gives
            // "/home/me/a.txt".
            addForm(forms, line, *home + typed.substr(1));
        }
    }
    for (const std::string& typed : {line, unquoted}) {
        if (std::optional<std::string> path = pathOfFileUri(typed)) {
            addForm(forms, line, std::move(*path));
        }
    }
    // Comes last because a backslash may be an escape or part of a name, and this turns every one
    // into a slash.
    for (const std::string& typed : {line, unquoted}) {
        addForm(forms, line, withSlashes(typed));
    }
    return forms;
}

std::optional<OpenedFile> askFileName(Console& console)
{
    std::ostream& out = console.out();
    while (true) {
        out << "Please type name of file to load." << std::endl;
        out << "NOTE:Please include the extension!" << std::endl;
        const std::optional<std::string> word = console.readWord("Filename: ");
        if (!word) {
            return std::nullopt;
        }
        const std::string line = trimmed(*word + console.restOfLine());
        // The whole line goes before its first word, so that "my file.txt" is found without quotes
        // even if a file "my" exists.
        if (line != *word) {
            if (std::optional<OpenedFile> whole = openRegularFile(line)) {
                console.dropLine();
                return whole;
            }
        }
        // The line is not dropped here: its other words remain as input for later questions, which
        // the message tells the user.
        if (std::optional<OpenedFile> first = openRegularFile(*word)) {
            if (line != *word) {
                console.errors() << "corvale-txt: converted '" << *word
                                 << "', the first word of the line; '" << console.restOfLine()
                                 << "' is read next" << std::endl;
            }
            return first;
        }
        const char* home = std::getenv("HOME");
        // An empty HOME counts as unset; otherwise "~/a.txt" would become "/a.txt".
        for (const std::string& form :
             pastedForms(line, home != nullptr && *home != '\0' ? std::optional<std::string>(home)
                                                                : std::nullopt)) {
            if (std::optional<OpenedFile> pasted = openRegularFile(form)) {
                console.dropLine();
                return pasted;
            }
        }
        // Otherwise the remaining words of a failed line would be taken as the next answers.
        console.dropLine();
        console.errors() << "corvale-txt: '" << line << "': " << whyNameDoesNotOpen(line)
                         << std::endl;
        out << "There was a problem opening the file you specified!" << std::endl;
        out << "Please check your spelling and try again!" << std::endl;
    }
}

}  // namespace corvale
