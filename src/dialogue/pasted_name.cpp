#include "dialogue/pasted_name.h"

#include "dialogue/shown_name.h"

#include <algorithm>
#include <string_view>

namespace corvale {

namespace {

// The line without the quotes around it; also without an opening quote it never closes, as Tab
// leaves one after it completes a folder (`'My Folder/`).
std::string withoutQuotes(const std::string& line)
{
    if (line.empty() || (line.front() != '"' && line.front() != '\'')) {
        return line;
    }
    const bool closed = line.size() >= 2 && line.back() == line.front();
    return line.substr(1, line.size() - (closed ? 2 : 1));
}

// The characters a shell escapes with a backslash, as a terminal's drag and drop or
// `ls --quoting-style=shell-escape` writes them.
constexpr std::string_view shellEscaped = " '\"\\$`!&();<>|*?[]#~{}=%,";

bool escapesAt(const std::string& line, std::size_t at)
{
    return line[at] == '\\' && at + 1 < line.size() &&
           shellEscaped.find(line[at + 1]) != std::string_view::npos;
}

// The line with a backslash before one of those taken away; any other backslash stays.
std::string withoutBackslashEscapes(const std::string& line)
{
    std::string name;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (escapesAt(line, at)) {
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

// The byte a `$'...'` escape stands for, from `at` just past its backslash, which is moved past
// the escape; nothing where bash keeps the backslash and what follows as they are.
std::optional<char> escapedByte(const std::string& line, std::size_t& at)
{
    constexpr std::string_view named = "abeEfnrtv\\'\"?";
    constexpr std::string_view meant = "\a\b\033\033\f\n\r\t\v\\'\"?";
    const char kind = line[at];
    if (const std::size_t which = named.find(kind); which != std::string_view::npos) {
        ++at;
        return meant[which];
    }
    const bool octal = kind >= '0' && kind <= '7';
    const std::size_t first = octal ? at : at + 1;
    const std::size_t most = octal ? 3 : 2;
    unsigned value = 0;
    std::size_t digits = 0;
    for (; digits < most && first + digits < line.size(); ++digits) {
        const int digit = hexValue(line[first + digits]);
        if (digit < 0 || (octal && digit > 7)) {
            break;
        }
        value = value * (octal ? 8U : 16U) + static_cast<unsigned>(digit);
    }
    if ((kind != 'x' && !octal) || digits == 0) {
        return std::nullopt;
    }
    at = first + digits;
    return static_cast<char>(value & 0xffU);
}

// The line read as one shell word, as a shell reads what ls shows on a terminal: single quotes,
// double quotes, `$'...'` with its escapes, and outside quotes a backslash before what a shell
// escapes; a quote left open at the end is taken as closed there, as Tab leaves one after it
// completes a folder.
std::string shellWordOf(const std::string& line)
{
    std::string word;
    for (std::size_t at = 0; at < line.size();) {
        if (line.compare(at, 2, "$'") == 0) {
            for (at += 2; at < line.size() && line[at] != '\'';) {
                if (line[at] == '\\' && at + 1 < line.size()) {
                    ++at;
                    if (const std::optional<char> byte = escapedByte(line, at)) {
                        word += *byte;
                        continue;
                    }
                    word += '\\';
                }
                word += line[at++];
            }
            ++at;
        } else if (line[at] == '\'') {
            const std::size_t end = std::min(line.find('\'', at + 1), line.size());
            word.append(line, at + 1, end - at - 1);
            at = end + 1;
        } else if (line[at] == '"') {
            for (++at; at < line.size() && line[at] != '"'; ++at) {
                if (line[at] == '\\' && at + 1 < line.size() &&
                    std::string_view("$`\"\\").find(line[at + 1]) != std::string_view::npos) {
                    ++at;
                }
                word += line[at];
            }
            ++at;
        } else {
            if (escapesAt(line, at)) {
                ++at;
            }
            word += line[at++];
        }
    }
    return word;
}

constexpr std::string_view fileScheme = "file://";

// The path of a file:// URI (its host empty or "localhost"), percent escapes decoded; nothing
// for anything else.
std::optional<std::string> pathOfFileUri(const std::string& line)
{
    if (!line.starts_with(fileScheme)) {
        return std::nullopt;
    }
    std::string rest = line.substr(fileScheme.size());
    if (rest.starts_with("localhost/")) {
        rest.erase(0, std::string_view("localhost").size());
    }
    if (!rest.starts_with('/')) {
        return std::nullopt;
    }
    std::string path;
    for (std::size_t at = 0; at < rest.size(); ++at) {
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

void addForm(std::vector<std::string>& forms, const std::string& line, std::string form)
{
    if (form != line && std::find(forms.begin(), forms.end(), form) == forms.end()) {
        forms.push_back(std::move(form));
    }
}

// The forms a name being typed may be written in, as Enter reads them.
// `shown` is the form ls shows a name in on a terminal, which Tab writes a name in that holds a
// byte the line cannot: a control, or one that is not part of UTF-8.
enum class Form { plain, doubleQuoted, singleQuoted, escaped, fileUri, windows, shown };

// A line typed so far, read as the form it is written in and the path it means.
struct Reading {
    Form form = Form::plain;
    std::string path;
};

std::optional<Reading> readingOf(const std::string& typed)
{
    if (typed.find("$'") != std::string::npos) {
        return Reading{Form::shown, shellWordOf(typed)};
    }
    if (typed.starts_with('"') || typed.starts_with('\'')) {
        // Past its closing quote a name has nothing more to complete.
        if (typed.size() > 1 && typed.back() == typed.front()) {
            return std::nullopt;
        }
        return Reading{typed.front() == '"' ? Form::doubleQuoted : Form::singleQuoted,
                       typed.substr(1)};
    }
    if (std::optional<std::string> path = pathOfFileUri(typed)) {
        return Reading{Form::fileUri, std::move(*path)};
    }
    for (std::size_t at = 0; at < typed.size(); ++at) {
        if (escapesAt(typed, at)) {
            return Reading{Form::escaped, withoutBackslashEscapes(typed)};
        }
    }
    if (typed.find('\\') != std::string::npos) {
        return Reading{Form::windows, withSlashes(typed)};
    }
    return Reading{Form::plain, typed};
}

// `name` as it is typed in `form`.
std::string written(const std::string& name, Form form)
{
    std::string text;
    constexpr std::string_view hexDigits = "0123456789ABCDEF";
    for (const char byte : name) {
        const auto code = static_cast<unsigned char>(byte);
        if (form == Form::escaped && shellEscaped.find(byte) != std::string_view::npos) {
            text += '\\';
        }
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') ||
                                std::string_view("-._~").find(byte) != std::string_view::npos;
        if (form == Form::fileUri && !unreserved) {
            text += '%';
            text += hexDigits[code >> 4U];
            text += hexDigits[code & 15U];
        } else {
            text += byte;
        }
    }
    return text;
}

// `path` in the form ls shows it, a leading "~/" left as it is for the home folder.
std::string shownPath(const std::string& path)
{
    const std::size_t home = path.starts_with("~/") ? 2 : 0;
    return path.substr(0, home) + shownOnTerminal(path.substr(home));
}

// What follows a name in `form` when it is the only one that fits: a folder is opened further,
// a file's quote closed.
std::string endOf(Form form, bool isFolder)
{
    if (isFolder) {
        return form == Form::windows ? "\\" : "/";
    }
    switch (form) {
    case Form::doubleQuoted:
        return "\"";
    case Form::singleQuoted:
        return "'";
    default:
        return "";
    }
}

}  // namespace

std::vector<std::string> pastedForms(const std::string& line,
                                     const std::optional<std::string>& home)
{
    std::vector<std::string> forms;
    const std::string unquoted = withoutQuotes(line);
    addForm(forms, line, unquoted);
    addForm(forms, line, withoutBackslashEscapes(line));
    addForm(forms, line, shellWordOf(line));
    for (const std::string& typed :
         {line, unquoted, withoutBackslashEscapes(line), shellWordOf(line)}) {
        if (home && typed.starts_with("~/")) {
            addForm(forms, line, *home + typed.substr(1));
        }
    }
    for (const std::string& typed : {line, unquoted}) {
        if (std::optional<std::string> path = pathOfFileUri(typed)) {
            addForm(forms, line, std::move(*path));
        }
    }
    for (const std::string& typed : {line, unquoted}) {
        addForm(forms, line, withSlashes(typed));
    }
    return forms;
}

std::optional<Completion> completionOf(const std::string& typed,
                                       const std::optional<std::string>& home,
                                       const FolderListing& listing)
{
    const std::optional<Reading> reading = readingOf(typed);
    if (!reading) {
        return std::nullopt;
    }
    const std::size_t slash = reading->path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : reading->path.substr(0, slash + 1);
    const std::string start = reading->path.substr(folder.size());
    if (home && folder.starts_with("~/")) {
        folder = *home + folder.substr(1);
    }
    std::vector<FolderEntry> fitting;
    for (FolderEntry& entry : listing(folder)) {
        if (entry.name != "." && entry.name != ".." && entry.name.starts_with(start) &&
            (!entry.name.starts_with('.') || start.starts_with('.'))) {
            fitting.push_back(std::move(entry));
        }
    }
    if (fitting.empty()) {
        return std::nullopt;
    }
    std::sort(fitting.begin(), fitting.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    std::string shared = fitting.front().name;
    for (const FolderEntry& entry : fitting) {
        shared.resize(static_cast<std::size_t>(
            std::mismatch(shared.begin(), shared.end(), entry.name.begin(), entry.name.end())
                .first -
            shared.begin()));
    }
    const std::string added = shared.substr(start.size());
    Completion completion;
    if (reading->form == Form::shown ||
        (reading->form != Form::fileUri && !holdsOnlyPrintable(reading->path + added))) {
        // The whole line is written again, as one word a shell reads back as the path.
        const bool oneFolder = fitting.size() == 1 && fitting.front().isFolder;
        completion.line = shownPath(reading->path + added + (oneFolder ? "/" : ""));
    } else {
        completion.line = typed + written(added, reading->form);
        if (fitting.size() == 1) {
            completion.line += endOf(reading->form, fitting.front().isFolder);
        }
    }
    if (fitting.size() == 1) {
        return completion;
    }
    for (const FolderEntry& entry : fitting) {
        completion.choices.push_back(entry.name + (entry.isFolder ? "/" : ""));
    }
    return completion;
}

}  // namespace corvale
