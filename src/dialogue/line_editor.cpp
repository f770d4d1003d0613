#include "corvale/dialogue/line_editor.h"

#include "corvale/system/shared_library.h"
#include "dialogue/pasted_name.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <histedit.h>
#include <langinfo.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// libedit's completion, which its headers do not declare: completes the word before the cursor
// with the matches the second function gives, lists them in columns that fit the terminal on a
// second Tab, and asks first when there are more than `queryItems`.
using CompleteFunction = int (*)(EditLine* editor, char* (*generator)(const char*, int),
                                 char** (*matchesFor)(const char*, int, int),
                                 const wchar_t* wordBreaks, const wchar_t* specialPrefixes,
                                 const char* (*suffixOf)(const char*), std::size_t queryItems,
                                 int* completionType, int* over, int* point, int* end);

namespace corvale {

namespace {

constexpr const char* libedit = "libedit.so.2";

}  // namespace

// libedit, loaded where it is used (both ends a terminal), so that other runs do not pay for
// loading it and what it needs; once loaded, it stays.
struct LineEditor::Library {
    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library()
    {
        if (editor != nullptr) {
            end(editor);
        }
        for (const auto& [question, answers] : histories) {
            historyEnd(answers);
        }
        // libedit stays loaded to the end: what it and libtinfo keep for the terminal is theirs
        // until then.
    }

    // Whether libedit could be loaded with every call used here.
    [[nodiscard]] bool load()
    {
        handle = ::dlopen(libedit, RTLD_NOW | RTLD_LOCAL);
        return handle != nullptr && find(init, "el_init") && find(end, "el_end") &&
               find(set, "el_set") && find(get, "el_get") && find(gets, "el_gets") &&
               find(historyInit, "history_init") && find(historyEnd, "history_end") &&
               find(historyCall, "history") && find(complete, "fn_complete");
    }

    // The earlier answers to `question`, for Up and Down there; nothing when none can be kept.
    History* historyOf(const std::string& question)
    {
        if (const auto known = histories.find(question); known != histories.end()) {
            return known->second;
        }
        History* answers = historyInit();
        if (answers != nullptr) {
            HistEvent event{};
            constexpr int remembered = 100;
            historyCall(answers, &event, H_SETSIZE, remembered);
            histories.emplace(question, answers);
        }
        return answers;
    }

    void* handle = nullptr;
    decltype(&el_init) init = nullptr;
    decltype(&el_end) end = nullptr;
    decltype(&el_set) set = nullptr;
    decltype(&el_get) get = nullptr;
    decltype(&el_gets) gets = nullptr;
    decltype(&history_init) historyInit = nullptr;
    decltype(&history_end) historyEnd = nullptr;
    decltype(&history) historyCall = nullptr;
    CompleteFunction complete = nullptr;

    EditLine* editor = nullptr;
    const std::string* prompt = nullptr;
    std::map<std::string, History*> histories;

private:
    template <typename Call> bool find(Call& call, const char* name) noexcept
    {
        return findCall(call, handle, name);
    }
};

namespace {

// The library an editor was made by, kept as its client data; null where it cannot be had. A
// callback is given the editor alone, so el_get is looked up in libedit again, already loaded.
LineEditor::Library* libraryOf(EditLine* editor) noexcept
{
    void* const loaded = ::dlopen(libedit, RTLD_NOW | RTLD_NOLOAD);
    decltype(&el_get) get = nullptr;
    void* library = nullptr;
    if (findCall(get, loaded, "el_get")) {
        get(editor, EL_CLIENTDATA, &library);
    }
    if (loaded != nullptr) {
        ::dlclose(loaded);
    }
    return static_cast<LineEditor::Library*>(library);
}

char* promptOf(EditLine* editor)
{
    const LineEditor::Library* const library = libraryOf(editor);
    return const_cast<char*>(library == nullptr ? "" : library->prompt->c_str());
}

std::vector<FolderEntry> entriesOf(const std::string& folder)
{
    std::vector<FolderEntry> entries;
    DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
    if (listing == nullptr) {
        return entries;
    }
    while (const dirent* entry = ::readdir(listing)) {
        struct stat status {};
        const std::string name = entry->d_name;
        entries.push_back(
            {name, ::stat((folder + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode)});
    }
    ::closedir(listing);
    return entries;
}

char* copyOf(const std::string& text)
{
    return ::strdup(text.c_str());
}

// The matches as libedit takes them: the line as completed first, then the names to list, in
// memory that libedit frees. The word is the whole line before the cursor (`start` is 0), as
// the whole line is read as one name; past a lone quote libedit gives less, and gets nothing.
char** matchesFor(const char* word, int start, int /*end*/)
{
    if (start != 0) {
        return nullptr;
    }
    const char* home = std::getenv("HOME");
    const std::optional<Completion> completion = completionOf(
        word, home != nullptr && *home != '\0' ? std::optional<std::string>(home) : std::nullopt,
        entriesOf);
    if (!completion) {
        return nullptr;
    }
    auto** matches =
        static_cast<char**>(std::calloc(completion->choices.size() + 2, sizeof(char*)));
    if (matches == nullptr) {
        return nullptr;
    }
    matches[0] = copyOf(completion->line);
    for (std::size_t at = 0; at < completion->choices.size(); ++at) {
        matches[at + 1] = copyOf(completion->choices[at]);
    }
    return matches;
}

// What follows a name listed or completed: nothing, as the matches end as they should already.
const char* nothingAfter(const char* /*match*/)
{
    return "";
}

// Tab: the line before the cursor completed in the form it is written in; a second Tab lists the
// names that fit, asking first when there are more than 100.
unsigned char completeFileName(EditLine* editor, int /*key*/)
{
    constexpr std::size_t listedWithoutAsking = 100;
    const LineEditor::Library* const library = libraryOf(editor);
    if (library == nullptr) {
        return CC_ERROR;
    }
    return static_cast<unsigned char>(library->complete(editor, nullptr, matchesFor, L"", nullptr,
                                                        nothingAfter, listedWithoutAsking, nullptr,
                                                        nullptr, nullptr, nullptr));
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
    auto library = std::make_unique<Library>();
    if (!library->load()) {
        return nullptr;
    }
    takeTheTerminalsCharacters();
    library->editor = library->init("corvale-txt", stdin, stdout, stderr);
    if (library->editor == nullptr) {
        return nullptr;
    }
    std::unique_ptr<LineEditor> lines(new LineEditor(std::move(library)));
    Library& editing = *lines->library;
    EditLine* const editor = editing.editor;
    editing.prompt = &lines->prompt;
    editing.set(editor, EL_EDITOR, "emacs");
    // Ctrl-C and the like end the program as before, with the terminal set back first.
    editing.set(editor, EL_SIGNAL, 1);
    editing.set(editor, EL_CLIENTDATA, &editing);
    editing.set(editor, EL_PROMPT, promptOf);
    editing.set(editor, EL_ADDFN, "corvale-complete", "Complete a file name", completeFileName);
    editing.set(editor, EL_BIND, "^I", "corvale-complete", nullptr);
    editing.set(editor, EL_BIND, "^W", "ed-delete-prev-word", nullptr);
    for (const char* home : {"\033[H", "\033OH", "\033[1~"}) {
        editing.set(editor, EL_BIND, home, "ed-move-to-beg", nullptr);
    }
    for (const char* end : {"\033[F", "\033OF", "\033[4~"}) {
        editing.set(editor, EL_BIND, end, "ed-move-to-end", nullptr);
    }
    return lines;
}

LineEditor::LineEditor(std::unique_ptr<Library> opened) : library(std::move(opened)) {}

LineEditor::~LineEditor() = default;

Outcome<std::size_t> LineEditor::readInto(std::string& typed)
{
    History* const answers = library->historyOf(prompt);
    if (answers != nullptr) {
        library->set(library->editor, EL_HIST, library->historyCall, answers);
    }
    int count = 0;
    const char* line = library->gets(library->editor, &count);
    if (line == nullptr || count <= 0) {
        return std::size_t{0};
    }
    std::string remembered(line, static_cast<std::size_t>(count));
    typed += remembered;
    while (!remembered.empty() && (remembered.back() == '\n' || remembered.back() == '\r')) {
        remembered.pop_back();
    }
    if (answers != nullptr && remembered.find_first_not_of(" \t") != std::string::npos) {
        HistEvent event{};
        library->historyCall(answers, &event, H_ENTER, remembered.c_str());
    }
    return static_cast<std::size_t>(count);
}

}  // namespace corvale
