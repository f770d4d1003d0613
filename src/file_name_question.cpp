#include "file_name_question.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>

namespace corvale {

namespace {

std::string withoutQuotes(const std::string& line)
{
    const bool quoted = line.size() >= 2 && (line.front() == '"' || line.front() == '\'') &&
                        line.back() == line.front();
    return quoted ? line.substr(1, line.size() - 2) : line;
}

std::string withoutBackslashEscapes(const std::string& line)
{
    std::string name;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (line[at] == '\\' && at + 1 < line.size()) {
            ++at;
        }
        name += line[at];
    }
    return name;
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

// The path of a file:// URI (its host empty or "localhost"), percent escapes decoded; nothing
// for anything else.
std::optional<std::string> pathOfFileUri(const std::string& line)
{
    constexpr std::string_view scheme = "file://";
    if (!line.starts_with(scheme)) {
        return std::nullopt;
    }
    std::string rest = line.substr(scheme.size());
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

std::string trimmed(std::string line)
{
    line.erase(std::find_if_not(line.rbegin(), line.rend(), isWhitespace).base(), line.end());
    line.erase(line.begin(), std::find_if_not(line.begin(), line.end(), isWhitespace));
    return line;
}

}  // namespace

std::vector<std::string> pastedForms(const std::string& line,
                                     const std::optional<std::string>& home)
{
    std::vector<std::string> forms;
    const std::string unquoted = withoutQuotes(line);
    addForm(forms, line, unquoted);
    addForm(forms, line, withoutBackslashEscapes(line));
    for (const std::string& typed : {line, unquoted, withoutBackslashEscapes(line)}) {
        if (home && typed.starts_with("~/")) {
            addForm(forms, line, *home + typed.substr(1));
        }
    }
    for (const std::string& typed : {line, unquoted}) {
        if (std::optional<std::string> path = pathOfFileUri(typed)) {
            addForm(forms, line, std::move(*path));
        }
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
        if (line != *word) {
            if (std::optional<OpenedFile> whole = openRegularFile(line)) {
                console.dropLine();
                return whole;
            }
        }
        if (std::optional<OpenedFile> first = openRegularFile(*word)) {
            return first;
        }
        const char* home = std::getenv("HOME");
        for (const std::string& form :
             pastedForms(line, home != nullptr && *home != '\0' ? std::optional<std::string>(home)
                                                                : std::nullopt)) {
            if (std::optional<OpenedFile> pasted = openRegularFile(form)) {
                console.dropLine();
                return pasted;
            }
        }
        console.dropLine();
        out << "There was a problem opening the file you specified!" << std::endl;
        out << "Please check your spelling and try again!" << std::endl;
    }
}

}  // namespace corvale
