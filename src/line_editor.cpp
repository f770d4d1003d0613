#include "line_editor.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <histedit.h>
#include <langinfo.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvale {

struct LineEditor::Library {
    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library()
    {
        if (editor != nullptr) {
            el_end(editor);
        }
        for (const auto& [question, answers] : histories) {
            history_end(answers);
        }
    }

    // The earlier answers to `question`, for Up and Down there; nothing when none can be kept.
    History* historyOf(const std::string& question)
    {
        if (const auto known = histories.find(question); known != histories.end()) {
            return known->second;
        }
        History* answers = history_init();
        if (answers != nullptr) {
            HistEvent event{};
            constexpr int remembered = 100;
            history(answers, &event, H_SETSIZE, remembered);
            histories.emplace(question, answers);
        }
        return answers;
    }

    EditLine* editor = nullptr;
    std::map<std::string, History*> histories;
};

namespace {

// The prompt of the line asked for, kept by the editor as its client data.
char* promptOf(EditLine* editor)
{
    void* prompt = nullptr;
    el_get(editor, EL_CLIENTDATA, &prompt);
    return static_cast<std::string*>(prompt)->data();
}

// The names in `folder` ("" for the current one) that start with `start`, sorted; hidden ones
// only where `start` is hidden too.
std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& start)
{
    std::vector<std::string> names;
    DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
    if (listing == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name.starts_with(start) &&
            (!name.starts_with('.') || start.starts_with('.'))) {
            names.push_back(name);
        }
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// Tab: the whole line before the cursor is one path, as the whole line is tried as a name, so a
// name with blanks completes as it stands. What all names that fit share is added; a folder that
// is the only one gets its slash; where nothing can be added, the names that fit are listed.
unsigned char completeFileName(EditLine* editor, int /*key*/)
{
    const LineInfo* typed = el_line(editor);
    const std::string before(typed->buffer,
                             static_cast<std::size_t>(typed->cursor - typed->buffer));
    const std::size_t slash = before.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : before.substr(0, slash + 1);
    const std::string start = slash == std::string::npos ? before : before.substr(slash + 1);
    const std::vector<std::string> names = namesStartingWith(folder, start);
    if (names.empty()) {
        return CC_REFRESH_BEEP;
    }
    std::string shared = names.front();
    for (const std::string& name : names) {
        shared.resize(static_cast<std::size_t>(
            std::mismatch(shared.begin(), shared.end(), name.begin(), name.end()).first -
            shared.begin()));
    }
    std::string added = shared.substr(start.size());
    struct stat status {};
    if (names.size() == 1 && ::stat((folder + shared).c_str(), &status) == 0 &&
        S_ISDIR(status.st_mode)) {
        added += '/';
    }
    if (!added.empty()) {
        return el_insertstr(editor, added.c_str()) == 0 ? CC_REFRESH : CC_REFRESH_BEEP;
    }
    if (names.size() == 1) {
        return CC_REFRESH;
    }
    std::string listed = "\n";
    for (const std::string& name : names) {
        listed += name + "  ";
    }
    listed += "\n";
    static_cast<void>(std::fputs(listed.c_str(), stdout));
    static_cast<void>(std::fflush(stdout));
    return CC_REDISPLAY;
}

// Bytes above 127 are read as the terminal sends them only in a locale with such characters.
void takeTheTerminalsCharacters()
{
    static_cast<void>(std::setlocale(LC_CTYPE, ""));
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
        static_cast<void>(std::setlocale(LC_CTYPE, "C.UTF-8"));
    }
}

}  // namespace

std::unique_ptr<LineEditor> LineEditor::forTerminal()
{
    if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) {
        return nullptr;
    }
    takeTheTerminalsCharacters();
    auto library = std::make_unique<Library>();
    library->editor = el_init("corvale-txt", stdin, stdout, stderr);
    if (library->editor == nullptr) {
        return nullptr;
    }
    std::unique_ptr<LineEditor> lines(new LineEditor(std::move(library)));
    EditLine* const editor = lines->library->editor;
    el_set(editor, EL_EDITOR, "emacs");
    // Ctrl-C and the like end the program as before, with the terminal set back first.
    el_set(editor, EL_SIGNAL, 1);
    el_set(editor, EL_CLIENTDATA, &lines->prompt);
    el_set(editor, EL_PROMPT, promptOf);
    el_set(editor, EL_ADDFN, "corvale-complete", "Complete a file name", completeFileName);
    el_set(editor, EL_BIND, "^I", "corvale-complete", nullptr);
    el_set(editor, EL_BIND, "^W", "ed-delete-prev-word", nullptr);
    for (const char* home : {"\033[H", "\033OH", "\033[1~"}) {
        el_set(editor, EL_BIND, home, "ed-move-to-beg", nullptr);
    }
    for (const char* end : {"\033[F", "\033OF", "\033[4~"}) {
        el_set(editor, EL_BIND, end, "ed-move-to-end", nullptr);
    }
    return lines;
}

LineEditor::LineEditor(std::unique_ptr<Library> opened) : library(std::move(opened)) {}

LineEditor::~LineEditor() = default;

LineEditor::int_type LineEditor::underflow()
{
    History* const answers = library->historyOf(prompt);
    if (answers != nullptr) {
        el_set(library->editor, EL_HIST, history, answers);
    }
    int count = 0;
    const char* typed = el_gets(library->editor, &count);
    if (typed == nullptr || count <= 0) {
        return traits_type::eof();
    }
    line.assign(typed, static_cast<std::size_t>(count));
    std::string remembered = line;
    while (!remembered.empty() && (remembered.back() == '\n' || remembered.back() == '\r')) {
        remembered.pop_back();
    }
    if (answers != nullptr && remembered.find_first_not_of(" \t") != std::string::npos) {
        HistEvent event{};
        history(answers, &event, H_ENTER, remembered.c_str());
    }
    setg(line.data(), line.data(), line.data() + line.size());
    return traits_type::to_int_type(line.front());
}

}  // namespace corvale
