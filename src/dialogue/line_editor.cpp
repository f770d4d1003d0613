#include "corvale/dialogue/line_editor.h"

#include "corvale/system/shared_library.h"
#include "dialogue/console.h"
#include "dialogue/name_listing.h"
#include "dialogue/pasted_name.h"
#include "dialogue/terminal_keys.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <histedit.h>
#include <langinfo.h>
#include <map>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace corvale {

namespace {

constexpr const char* libedit = "libedit.so.2";

// Set by SIGWINCH, which a handler can do and no more: the line is drawn again for the new width
// by the read that the signal interrupts.
volatile std::sig_atomic_t windowResized = 0;

void noteResize(int /*signal*/)
{
    windowResized = 1;
}

// The descriptor the line is edited on: standard output where it is a terminal, else standard
// input's terminal. tcgetattr, unlike isatty, may be called in a signal handler.
int editingDescriptor() noexcept
{
    termios settings{};
    return ::tcgetattr(STDOUT_FILENO, &settings) == 0 ? STDOUT_FILENO : STDIN_FILENO;
}

// Asks the terminal to send ESC [ 200 ~ before what is pasted and ESC [ 201 ~ after it, and to
// stop doing so, as readline asks it while a line is read.
constexpr std::string_view bracketingPastes = "\033[?2004h";
constexpr std::string_view notBracketingPastes = "\033[?2004l";

// Ctrl-C at a prompt: the line ends where the cursor is, as a shell shows it, before the program
// ends as the signal ends it, with the terminal no longer bracketing pastes (harmless where it
// never did). libedit has set the terminal back by then.
void endLineAndStop(int signal)
{
    static_cast<void>(
        ::write(editingDescriptor(), notBracketingPastes.data(), notBracketingPastes.size()));
    constexpr std::string_view shown = "^C\n";
    static_cast<void>(::write(editingDescriptor(), shown.data(), shown.size()));
    static_cast<void>(std::signal(signal, SIG_DFL));
    static_cast<void>(std::raise(signal));
}

}  // namespace

namespace {

// A line as libedit holds it, and where its cursor is.
struct LineState {
    std::wstring text;
    std::size_t cursor = 0;

    bool operator==(const LineState&) const = default;
};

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
        if (quiet != nullptr) {
            static_cast<void>(std::fclose(quiet));
        }
        if (screen != nullptr && screen != stdout) {
            static_cast<void>(std::fclose(screen));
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
               find(historyCall, "history") && find(resize, "el_resize") &&
               find(wideLine, "el_wline") && find(line, "el_line") &&
               find(deleteBefore, "el_deletestr") && find(wideInsert, "el_winsertstr") &&
               find(moveCursor, "el_cursor");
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
    decltype(&el_resize) resize = nullptr;
    decltype(&el_wline) wideLine = nullptr;
    decltype(&el_line) line = nullptr;
    decltype(&el_deletestr) deleteBefore = nullptr;
    decltype(&el_winsertstr) wideInsert = nullptr;
    decltype(&el_cursor) moveCursor = nullptr;

    EditLine* editor = nullptr;
    // Where the prompt and the line are drawn: standard output, or where that is no terminal,
    // standard input's terminal.
    std::FILE* screen = nullptr;
    // Where libedit's own messages go: nowhere, as the program speaks for itself.
    std::FILE* quiet = nullptr;
    const std::string* prompt = nullptr;
    // Whether Tab completes a file name at the prompt now.
    const bool* completesNames = nullptr;
    std::map<std::string, History*> histories;
    // The keys read from the terminal and not yet given to libedit, and where the bytes of a
    // character left off.
    std::wstring pendingKeys;
    std::mbstate_t decoding{};
    // Once the input has ended, it stays ended: libedit would ask the terminal again.
    bool ended = false;
    // How many Tabs in a row were the last keys read: the second lists the names that fit.
    int tabsInARow = 0;
    // How wide the terminal was when the line was last drawn.
    int columns = 80;
    // The line as it was before each change since it was asked for, the last change last, for
    // undo; and whether the last key read was a character typed by itself, whose run of such
    // keys is undone as one.
    std::vector<LineState> changes;
    bool lastKeyTyped = false;
    // Whether libedit draws the prompt, which it does where standard output is its screen, and
    // elsewhere from the first key of the line on.
    bool promptDrawn = true;
    // Whether Ctrl-\ was made a key for the line being read.
    bool quitKeyTaken = false;
    // Whether the terminal is to bracket pastes, and whether what is read now is pasted.
    bool bracketsPastes = false;
    bool pasting = false;
    // Whether the keys waiting in pendingKeys came from a key of its own, not an escape sequence.
    bool pendingTyped = false;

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
    return const_cast<char*>(
        library == nullptr || !library->promptDrawn ? "" : library->prompt->c_str());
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

// What Tab makes of `typed`, the line before the cursor: blanks before the name are kept as they
// are, as Enter reads the name without them.
std::optional<Completion> completionFor(const std::string& typed)
{
    const std::size_t start = std::min(typed.find_first_not_of(" \t"), typed.size());
    const char* home = std::getenv("HOME");
    std::optional<Completion> completion = completionOf(
        typed.substr(start),
        home != nullptr && *home != '\0' ? std::optional<std::string>(home) : std::nullopt,
        entriesOf);
    if (completion) {
        completion->line.insert(0, typed.substr(0, start));
    }
    return completion;
}

int readKey(EditLine* editor, wchar_t* key);

// `text` as characters of the locale; nothing where a byte is none.
std::optional<std::wstring> charactersOf(const std::string& text)
{
    std::wstring characters(text.size(), L'\0');
    const std::size_t length = std::mbstowcs(characters.data(), text.c_str(), characters.size());
    if (length == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    characters.resize(length);
    return characters;
}

// A place on the screen: the row, counted from the one a line starts on, and the column.
struct ScreenPlace {
    int row = 0;
    int column = 0;
};

// How many columns libedit gives each of the cells it draws `character` in: a control as ^ and a
// letter, a character it cannot print as its \U+ form, a wide one (CJK, emoji) as one cell of two
// columns, a combining mark as none.
std::vector<int> cellsOf(wchar_t character)
{
    if (character < 0x20 || character == 0x7f) {
        return {1, 1};
    }
    if (std::iswprint(static_cast<wint_t>(character)) == 0) {
        constexpr std::size_t shortForm = 7;
        std::vector<int> cells(character > 0xffff ? shortForm + 1 : shortForm, 1);
        return cells;
    }
    return {std::max(::wcwidth(character), 0)};
}

// Where libedit's cursor stands once it has drawn `text` from the start of a row `columns` wide,
// as it lays a line out: a cell too wide for what is left of a row starts the next, a tab runs to
// the next multiple of eight, and a row filled to its end puts the cursor at the start of the
// next, where a terminal would leave it at the end of the full one.
ScreenPlace placeAfter(std::wstring_view text, int columns)
{
    ScreenPlace place;
    const auto put = [&place, columns](int width) {
        if (place.column + width > columns) {
            place.column = 0;
            ++place.row;
        }
        place.column += width;
        if (place.column >= columns) {
            place.column = 0;
            ++place.row;
        }
    };
    for (const wchar_t character : text) {
        if (character == L'\t') {
            constexpr int tabStop = 8;
            do {
                put(1);
            } while (place.column % tabStop != 0);
            continue;
        }
        for (const int width : cellsOf(character)) {
            put(width);
        }
    }
    return place;
}

// The prompt libedit draws now.
std::wstring promptShown(const LineEditor::Library& library)
{
    return library.promptDrawn ? charactersOf(*library.prompt).value_or(L"") : L"";
}

// Where libedit's cursor stands in `line` after its prompt, on a terminal `columns` wide: before
// a wide character that does not fit in what is left of the row, at the start of the next.
ScreenPlace cursorPlace(const LineEditor::Library& library, const LineInfoW& line, int columns)
{
    const std::wstring before = promptShown(library) + std::wstring(line.buffer, line.cursor);
    ScreenPlace place = placeAfter(before, columns);
    if (line.cursor < line.lastchar) {
        const std::vector<int> cells = cellsOf(*line.cursor);
        if (place.column + cells.front() > columns) {
            place = {place.row + 1, 0};
        }
    }
    return place;
}

// Asks, past 100 names, whether to list them all, as readline asks: y, Y and Space list them,
// any other key does not; what is typed after the answer is read after it, as typed. The
// question stays on its row, the cursor at the start of the next.
bool mayListAll(EditLine* editor, std::FILE* screen, std::size_t count)
{
    constexpr std::size_t listedWithoutAsking = 100;
    if (count <= listedWithoutAsking) {
        return true;
    }
    static_cast<void>(std::fprintf(screen, "Display all %zu possibilities? (y or n)", count));
    static_cast<void>(std::fflush(screen));
    wchar_t answer = 0;
    const bool read = readKey(editor, &answer) == 1;
    static_cast<void>(std::fputc('\n', screen));
    return read && (answer == L'y' || answer == L'Y' || answer == L' ');
}

// How many rows the terminal has, or `otherwise` where it does not say.
int terminalRows(int otherwise) noexcept
{
    winsize size{};
    return ::ioctl(editingDescriptor(), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 ? size.ws_row
                                                                                   : otherwise;
}

// Writes `listing`, whole rows, to `screen` a screenful at a time as readline pages a listing:
// after as many rows as leave one for it, "--More--" asks; Space, y or Y show the next
// screenful, Enter one row more, n, N, q, Q or Backspace (DEL) none, and any other key rings the
// bell and asks again. The question is erased once answered.
void showPaged(EditLine* editor, std::FILE* screen, const std::string& listing)
{
    const int perScreen = std::max(terminalRows(24) - 1, 1);
    int shownSinceAsked = 0;
    for (std::size_t at = 0; at < listing.size();) {
        if (shownSinceAsked == perScreen) {
            static_cast<void>(std::fputs("--More--", screen));
            static_cast<void>(std::fflush(screen));
            wchar_t answer = 0;
            while (true) {
                if (readKey(editor, &answer) != 1 ||
                    std::wstring_view(L"nNqQ\x7f").find(answer) != std::wstring_view::npos) {
                    static_cast<void>(std::fputs("\r\033[K", screen));
                    return;
                }
                if (std::wstring_view(L" yY\r\n").find(answer) != std::wstring_view::npos) {
                    break;
                }
                static_cast<void>(std::fputc('\a', screen));
                static_cast<void>(std::fflush(screen));
            }
            static_cast<void>(std::fputs("\r\033[K", screen));
            shownSinceAsked = answer == L'\r' || answer == L'\n' ? perScreen - 1 : 0;
        }
        const std::size_t end = std::min(listing.find('\n', at), listing.size() - 1) + 1;
        static_cast<void>(std::fwrite(listing.data() + at, 1, end - at, screen));
        at = end;
        ++shownSinceAsked;
    }
}

// Tab: the line before the cursor completed as far as every fitting name goes, in the form it is
// written in; a bell where nothing fits, or where nothing more can be added; a second Tab lists
// the names that fit.
unsigned char completeFileName(EditLine* editor, int /*key*/)
{
    LineEditor::Library* const library = libraryOf(editor);
    if (library == nullptr) {
        return CC_ERROR;
    }
    if (!*library->completesNames) {
        // At the menu a Tab is no key a number has.
        return CC_NORM;
    }
    const LineInfo* const line = library->line(editor);
    const LineInfoW* const wide = library->wideLine(editor);
    if (line == nullptr || wide == nullptr) {
        return CC_ERROR;
    }
    const std::string typed(line->buffer, line->cursor);
    const std::optional<Completion> found = completionFor(typed);
    if (!found) {
        return CC_ERROR;
    }
    if (found->line != typed) {
        // The line is changed only where the completed one can be held, as characters.
        const std::optional<std::wstring> completed = charactersOf(found->line);
        if (!completed) {
            return CC_ERROR;
        }
        library->deleteBefore(editor, static_cast<int>(wide->cursor - wide->buffer));
        return library->wideInsert(editor, completed->c_str()) == 0 ? CC_REFRESH : CC_ERROR;
    }
    if (found->choices.empty() || library->tabsInARow < 2) {
        return found->choices.empty() ? CC_NORM : CC_ERROR;
    }
    // The listing starts on the row after the line's last, whatever row of the line the cursor
    // is on; a line that fills its last row exactly has the cursor on the next already.
    const int columns = std::max(library->columns, 1);
    const int cursorRow = cursorPlace(*library, *wide, columns).row;
    const ScreenPlace end =
        placeAfter(promptShown(*library) + std::wstring(wide->buffer, wide->lastchar), columns);
    const int listingRow = end.column == 0 && end.row > 0 ? end.row : end.row + 1;
    const auto rowsDown = static_cast<std::size_t>(listingRow - cursorRow);
    static_cast<void>(
        std::fputs(rowsDown == 0 ? "\r" : std::string(rowsDown, '\n').c_str(), library->screen));
    if (mayListAll(editor, library->screen, found->choices.size())) {
        showPaged(editor, library->screen,
                  listingOf(found->choices, static_cast<std::size_t>(columns)));
    }
    // libedit draws the line again from as many rows above the cursor as it had it below the
    // line's first: that many more rows after the listing, so that the line follows it.
    static_cast<void>(std::fputs(std::string(static_cast<std::size_t>(cursorRow), '\n').c_str(),
                                 library->screen));
    static_cast<void>(std::fflush(library->screen));
    return CC_REDISPLAY;
}

// A word as readline's word motions take it: letters and digits.
bool isWordCharacter(wchar_t character) noexcept
{
    return std::iswalnum(static_cast<wint_t>(character)) != 0;
}

// Moves the cursor to the start of the word it is in or the one before, as bash's backward-word
// (Ctrl-Left, Alt-Left, Alt-B).
unsigned char moveToWordStart(EditLine* editor, int /*key*/)
{
    const LineEditor::Library* const library = libraryOf(editor);
    const LineInfoW* const line = library == nullptr ? nullptr : library->wideLine(editor);
    if (line == nullptr) {
        return CC_ERROR;
    }
    const wchar_t* at = line->cursor;
    while (at > line->buffer && !isWordCharacter(at[-1])) {
        --at;
    }
    while (at > line->buffer && isWordCharacter(at[-1])) {
        --at;
    }
    library->moveCursor(editor, static_cast<int>(at - line->cursor));
    return CC_CURSOR;
}

// Moves the cursor to the end of the word it is in or the next one, as bash's forward-word
// (Ctrl-Right, Alt-Right, Alt-F).
unsigned char moveToWordEnd(EditLine* editor, int /*key*/)
{
    const LineEditor::Library* const library = libraryOf(editor);
    const LineInfoW* const line = library == nullptr ? nullptr : library->wideLine(editor);
    if (line == nullptr) {
        return CC_ERROR;
    }
    const wchar_t* at = line->cursor;
    while (at < line->lastchar && !isWordCharacter(*at)) {
        ++at;
    }
    while (at < line->lastchar && isWordCharacter(*at)) {
        ++at;
    }
    library->moveCursor(editor, static_cast<int>(at - line->cursor));
    return CC_CURSOR;
}

// Where the word before the cursor starts, as readline's backward-kill-word takes it.
const wchar_t* startOfWordBefore(const LineInfoW& line) noexcept
{
    const wchar_t* at = line.cursor;
    while (at > line.buffer && !isWordCharacter(at[-1])) {
        --at;
    }
    while (at > line.buffer && isWordCharacter(at[-1])) {
        --at;
    }
    return at;
}

// Where the word at or after the cursor ends, as readline's kill-word takes it.
const wchar_t* endOfWordAfter(const LineInfoW& line) noexcept
{
    const wchar_t* at = line.cursor;
    while (at < line.lastchar && !isWordCharacter(*at)) {
        ++at;
    }
    while (at < line.lastchar && isWordCharacter(*at)) {
        ++at;
    }
    return at;
}

// Alt-Backspace: deletes from the start of the word before the cursor to the cursor. libedit's
// own word takes in punctuation such as - and . that readline's stops at.
unsigned char deleteWordBefore(EditLine* editor, int /*key*/)
{
    const LineEditor::Library* const library = libraryOf(editor);
    const LineInfoW* const line = library == nullptr ? nullptr : library->wideLine(editor);
    if (line == nullptr) {
        return CC_ERROR;
    }
    library->deleteBefore(editor, static_cast<int>(line->cursor - startOfWordBefore(*line)));
    return CC_REFRESH;
}

// Alt-D: deletes from the cursor to the end of the word at or after it.
unsigned char deleteWordAfter(EditLine* editor, int /*key*/)
{
    const LineEditor::Library* const library = libraryOf(editor);
    const LineInfoW* const line = library == nullptr ? nullptr : library->wideLine(editor);
    if (line == nullptr) {
        return CC_ERROR;
    }
    const auto length = static_cast<int>(endOfWordAfter(*line) - line->cursor);
    library->moveCursor(editor, length);
    library->deleteBefore(editor, length);
    return CC_REFRESH;
}

// The line libedit holds now; nothing where it does not say.
std::optional<LineState> lineNow(const LineEditor::Library& library, EditLine* editor)
{
    const LineInfoW* const line = library.wideLine(editor);
    if (line == nullptr) {
        return std::nullopt;
    }
    return LineState{std::wstring(line->buffer, line->lastchar),
                     static_cast<std::size_t>(line->cursor - line->buffer)};
}

// Notes the line as it is before `key` acts on it, where it changed since the last note; a run of
// characters typed by themselves is one change, as readline undoes it.
void noteBeforeKey(LineEditor::Library& library, EditLine* editor, bool typed)
{
    const bool inARun = typed && library.lastKeyTyped;
    library.lastKeyTyped = typed;
    const std::optional<LineState> now = lineNow(library, editor);
    if (inARun || !now || (!library.changes.empty() && library.changes.back() == *now)) {
        return;
    }
    constexpr std::size_t remembered = 1000;
    if (library.changes.size() == remembered) {
        library.changes.erase(library.changes.begin());
    }
    library.changes.push_back(*now);
}

// Makes the line `now` libedit holds `wanted`; false where libedit refuses the text.
bool replaceLine(const LineEditor::Library& library, EditLine* editor, const LineState& now,
                 const LineState& wanted)
{
    // el_cursor moves by as many characters as it is told, and stops at either end of the line.
    library.moveCursor(editor, static_cast<int>(now.text.size()));
    library.deleteBefore(editor, static_cast<int>(now.text.size()));
    if (!wanted.text.empty() && library.wideInsert(editor, wanted.text.c_str()) != 0) {
        return false;
    }
    library.moveCursor(editor,
                       static_cast<int>(wanted.cursor) - static_cast<int>(wanted.text.size()));
    return true;
}

// Ctrl-_: the line as it was before its last change, and a bell where it has none.
unsigned char undoLastChange(EditLine* editor, int /*key*/)
{
    LineEditor::Library* const library = libraryOf(editor);
    const std::optional<LineState> now =
        library == nullptr ? std::nullopt : lineNow(*library, editor);
    if (!now) {
        return CC_ERROR;
    }
    std::vector<LineState>& changes = library->changes;
    while (!changes.empty() && changes.back() == *now) {
        changes.pop_back();
    }
    if (changes.empty()) {
        return CC_ERROR;
    }
    const LineState before = std::move(changes.back());
    changes.pop_back();
    return replaceLine(*library, editor, *now, before) ? CC_REFRESH : CC_ERROR;
}

// Whether `character` joins the one before it on the screen (a combining mark, a zero-width
// joiner), so that the cursor never stands between them.
bool joinsThePrevious(wchar_t character) noexcept
{
    return character != L'\0' && ::wcwidth(character) == 0;
}

// Where the character before `at` starts, its marks with it.
const wchar_t* characterBefore(const LineInfoW& line, const wchar_t* at) noexcept
{
    if (at > line.buffer) {
        --at;
    }
    while (at > line.buffer && joinsThePrevious(*at)) {
        --at;
    }
    return at;
}

// Where the character at `at` ends, its marks with it.
const wchar_t* characterAfter(const LineInfoW& line, const wchar_t* at) noexcept
{
    if (at < line.lastchar) {
        ++at;
    }
    while (at < line.lastchar && joinsThePrevious(*at)) {
        ++at;
    }
    return at;
}

// The line libedit holds, for a key bound here; null where there is none.
const LineInfoW* lineOf(const LineEditor::Library* library, EditLine* editor)
{
    return library == nullptr ? nullptr : library->wideLine(editor);
}

// Left and Right: the cursor moves by a character and the marks that go with it.
unsigned char moveACharacterBack(EditLine* editor, int /*key*/)
{
    const LineEditor::Library* const library = libraryOf(editor);
    const LineInfoW* const line = lineOf(library, editor);
    if (line == nullptr) {
        return CC_ERROR;
    }
    library->moveCursor(editor,
                        static_cast<int>(characterBefore(*line, line->cursor) - line->cursor));
    return CC_CURSOR;
}

unsigned char moveACharacterOn(EditLine* editor, int /*key*/)
{
    const LineEditor::Library* const library = libraryOf(editor);
    const LineInfoW* const line = lineOf(library, editor);
    if (line == nullptr) {
        return CC_ERROR;
    }
    library->moveCursor(editor,
                        static_cast<int>(characterAfter(*line, line->cursor) - line->cursor));
    return CC_CURSOR;
}

// Backspace: deletes the character before the cursor with its marks; a bell at the start.
unsigned char deleteACharacterBefore(EditLine* editor, int /*key*/)
{
    const LineEditor::Library* const library = libraryOf(editor);
    const LineInfoW* const line = lineOf(library, editor);
    if (line == nullptr || line->cursor == line->buffer) {
        return CC_ERROR;
    }
    library->deleteBefore(editor,
                          static_cast<int>(line->cursor - characterBefore(*line, line->cursor)));
    return CC_REFRESH;
}

// Delete, and Ctrl-D in a line: deletes the character under the cursor with its marks; Ctrl-D
// on an empty line ends the input, as in a shell.
unsigned char deleteACharacterAfter(EditLine* editor, int key)
{
    const LineEditor::Library* const library = libraryOf(editor);
    const LineInfoW* const line = lineOf(library, editor);
    if (line == nullptr) {
        return CC_ERROR;
    }
    if (line->buffer == line->lastchar && key == '\x04') {
        return CC_EOF;
    }
    if (line->cursor == line->lastchar) {
        return CC_ERROR;
    }
    const auto length = static_cast<int>(characterAfter(*line, line->cursor) - line->cursor);
    library->moveCursor(editor, length);
    library->deleteBefore(editor, length);
    return CC_REFRESH;
}

// A key that does nothing at a prompt, with no bell.
unsigned char ignoreKey(EditLine* /*editor*/, int /*key*/)
{
    return CC_NORM;
}

// The terminal's width, or `otherwise` where it does not say.
int terminalColumns(int otherwise) noexcept
{
    winsize size{};
    return ::ioctl(editingDescriptor(), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col
                                                                                   : otherwise;
}

// Draws the prompt and the line again after the window was resized: from the start of the
// screen row the line starts on, cleared to the end of the screen. That row is as many rows up
// from the cursor as the old width or the new one puts it, whichever is fewer: a terminal that
// rewraps its rows (tmux, VTE) keeps the cursor where the new width puts it, one that does not
// (xterm) where the old one did, and earlier output is never cleared.
void redrawForNewWidth(LineEditor::Library& library)
{
    const int before = library.columns;
    library.resize(library.editor);
    const int now = terminalColumns(before);
    library.columns = now;
    const LineInfoW* const line = library.wideLine(library.editor);
    const int rowsUp = line == nullptr
                           ? 0
                           : std::min(cursorPlace(library, *line, std::max(before, 1)).row,
                                      cursorPlace(library, *line, std::max(now, 1)).row);
    std::string moves = "\r";
    if (rowsUp > 0) {
        moves += "\033[" + std::to_string(rowsUp) + "A";
    }
    moves += "\033[J";
    static_cast<void>(std::fflush(library.screen));
    static_cast<void>(::write(fileno(library.screen), moves.data(), moves.size()));
    library.set(library.editor, EL_REFRESH);
}

constexpr wchar_t ctrlG = L'\x07';
constexpr wchar_t ctrlR = L'\x12';

// `text` as libedit shows a line: a control character as ^ and a letter.
std::wstring visibleForm(const std::wstring& text)
{
    std::wstring shown;
    for (const wchar_t character : text) {
        if (character < 0x20 || character == 0x7f) {
            shown += L'^';
            shown += character == 0x7f ? L'?' : static_cast<wchar_t>(character + 0x40);
        } else {
            shown += std::iswprint(static_cast<wint_t>(character)) != 0 ? character : L'?';
        }
    }
    return shown;
}

// How many rows below the one it started on the terminal leaves the cursor once it has written
// `text`, printable characters alone: as libedit lays a line out, but a row written to its end
// keeps the cursor on it until more is written.
int rowsBelowAfterWriting(const LineEditor::Library& library, const std::wstring& text)
{
    const ScreenPlace place = placeAfter(text, std::max(library.columns, 1));
    return place.column == 0 && place.row > 0 ? place.row - 1 : place.row;
}

// Clears the screen from the start of the row `rowsUp` rows above the cursor's.
void clearFromStartOf(const LineEditor::Library& library, int rowsUp)
{
    std::string moves = "\r";
    if (rowsUp > 0) {
        moves += "\033[" + std::to_string(rowsUp) + "A";
    }
    moves += "\033[J";
    static_cast<void>(std::fputs(moves.c_str(), library.screen));
}

// The earlier answers at the prompt, the latest first.
std::vector<std::wstring> answersBefore(LineEditor::Library& library)
{
    std::vector<std::wstring> answers;
    History* const history = library.historyOf(*library.prompt);
    HistEvent event{};
    if (history == nullptr) {
        return answers;
    }
    for (int found = library.historyCall(history, &event, H_FIRST); found == 0;
         found = library.historyCall(history, &event, H_NEXT)) {
        std::wstring answer(std::strlen(event.str), L'\0');
        const std::size_t length = std::mbstowcs(answer.data(), event.str, answer.size());
        if (length != static_cast<std::size_t>(-1)) {
            answer.resize(length);
            answers.push_back(std::move(answer));
        }
    }
    return answers;
}

// The first of `answers` from `from` on that holds `text`, or their count where none does.
std::size_t answerWith(const std::vector<std::wstring>& answers, std::size_t from,
                       const std::wstring& text)
{
    while (from < answers.size() && answers[from].find(text) == std::wstring::npos) {
        ++from;
    }
    return from;
}

// Ctrl-R: searches the earlier answers at the prompt as the text typed grows, as readline's
// reverse-search-history, in its words: "(reverse-i-search)`text': answer". Ctrl-R again finds
// an older answer, Backspace takes back a key of the text, Enter reads the answer found, Ctrl-G
// leaves the line as it was; any other key leaves the answer in the line, the cursor where the
// text was found, and acts there.
unsigned char searchAnswersBack(EditLine* editor, int /*key*/)
{
    LineEditor::Library* const library = libraryOf(editor);
    const std::optional<LineState> before =
        library == nullptr ? std::nullopt : lineNow(*library, editor);
    if (!before) {
        return CC_ERROR;
    }
    const std::vector<std::wstring> answers = answersBefore(*library);
    const LineInfoW* const line = library->wideLine(editor);
    clearFromStartOf(*library,
                     line == nullptr ? 0 : cursorPlace(*library, *line, library->columns).row);
    std::wstring text;
    std::optional<std::size_t> match;
    // Where the next search starts: the answer found last, or past the oldest once Ctrl-R found
    // none older, which Backspace does not go back on.
    std::size_t position = 0;
    bool failed = false;
    wchar_t key = 0;
    while (true) {
        std::wstring row = failed ? L"(failed reverse-i-search)`" : L"(reverse-i-search)`";
        row += visibleForm(text) + L"': " + (match ? visibleForm(answers[*match]) : L"");
        static_cast<void>(std::fprintf(library->screen, "%ls", row.c_str()));
        static_cast<void>(std::fflush(library->screen));
        const bool read = readKey(editor, &key) == 1;
        clearFromStartOf(*library, rowsBelowAfterWriting(*library, row));
        if (!read) {
            key = ctrlG;
        }
        const bool older = key == ctrlR;
        const bool typed = key != L'\x7f' && std::iswprint(static_cast<wint_t>(key)) != 0;
        const bool takenBack = key == L'\x7f' || key == L'\b';
        if (!older && !typed && !takenBack) {
            break;
        }
        if (typed) {
            text += key;
        } else if (takenBack && !text.empty()) {
            text.pop_back();
        }
        const std::size_t next =
            answerWith(answers, older && match ? std::max(position, *match + 1) : position, text);
        failed = next == answers.size();
        if (!failed) {
            match = next;
            position = next;
        } else {
            position = older ? answers.size() : position;
            static_cast<void>(std::fputc('\a', library->screen));
        }
    }
    // The cursor where the text was found, at its last place in the answer; at the start where
    // the search failed.
    std::size_t cursor = 0;
    if (match && !failed) {
        cursor = text.empty() ? answers[*match].size() : answers[*match].rfind(text);
    }
    const LineState wanted = key == ctrlG || !match ? *before : LineState{answers[*match], cursor};
    const std::optional<LineState> now = lineNow(*library, editor);
    if (!now || !replaceLine(*library, editor, *now, wanted)) {
        return CC_ERROR;
    }
    // Enter too is given back, so that libedit reads the line as at any Enter.
    if (key != ctrlG) {
        library->pendingKeys.insert(library->pendingKeys.begin(), key);
    }
    return CC_REDISPLAY;
}

// Reads one byte of standard input; false at its end or on a failure (errno set). A resize of the
// window meanwhile draws the line again for the new width at once.
bool readByte(LineEditor::Library& library, unsigned char& byte)
{
    while (true) {
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 1) {
            return true;
        }
        if (got == 0) {
            errno = 0;
            return false;
        }
        if (errno != EINTR) {
            return false;
        }
        if (windowResized != 0) {
            windowResized = 0;
            redrawForNewWidth(library);
        }
    }
}

// Whether another byte comes within a moment: the rest of an escape sequence comes at once, where
// a lone ESC (Alt pressed as a key of its own) has none after it.
bool moreComesAtOnce()
{
    constexpr int sequenceMilliseconds = 100;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return ::poll(&input, 1, sequenceMilliseconds) > 0;
}

// Where standard output is not the screen, the prompt is written there and reaches the screen,
// if at all, through whatever reads it (a tee), later than anything libedit draws. So libedit
// draws nothing of it until the first key comes, which is typed once the prompt shows; then it
// draws the prompt again over the one shown, from the row's start, and the line after it.
void drawThePromptOver(LineEditor::Library& library)
{
    library.promptDrawn = true;
    static_cast<void>(std::fputc('\r', library.screen));
    library.set(library.editor, EL_REFRESH);
}

// Makes Ctrl-\ a key of the line rather than the signal that ends every program of the
// terminal's foreground (a tee after a pipe too), as a shell has it at a prompt. libedit sets
// the terminal a key at a time before it reads the first key, and back as it was (Ctrl-\ the
// signal again) once the line is read or a signal stops it.
void takeTheQuitKey(LineEditor::Library& library)
{
    if (library.quitKeyTaken) {
        return;
    }
    library.quitKeyTaken = true;
    termios settings{};
    if (::tcgetattr(STDIN_FILENO, &settings) == 0 && settings.c_cc[VQUIT] != _POSIX_VDISABLE) {
        settings.c_cc[VQUIT] = _POSIX_VDISABLE;
        static_cast<void>(::tcsetattr(STDIN_FILENO, TCSANOW, &settings));
    }
}

// What a terminal that brackets pastes sends around what is pasted.
constexpr std::string_view pasteStarts = "\033[200~";
constexpr std::string_view pasteEnds = "\033[201~";

// The key of libedit's quoted insert, which inserts the key after it as it is.
constexpr char quotedInsert = '\x16';

// The keys of the terminal as libedit gets them (EL_GETCFN): a byte at a time, so that nothing
// typed is held where another read would not see it, and an escape sequence read whole and given
// in the form keysFor gives, or not at all. 1 with a character, 0 at the end of the input, -1 on
// a failure.
int readKey(EditLine* editor, wchar_t* key)
{
    LineEditor::Library* const library = libraryOf(editor);
    if (library == nullptr) {
        return -1;
    }
    takeTheQuitKey(*library);
    while (library->pendingKeys.empty()) {
        unsigned char byte = 0;
        if (!readByte(*library, byte)) {
            return errno == 0 ? 0 : -1;
        }
        std::string keys(1, static_cast<char>(byte));
        if (byte == '\033') {
            while (sequenceState(keys) == SequenceState::incomplete && moreComesAtOnce() &&
                   readByte(*library, byte)) {
                keys += static_cast<char>(byte);
            }
            if (keys == pasteStarts || keys == pasteEnds) {
                library->pasting = keys == pasteStarts;
                continue;
            }
            // A sequence cut short is dropped, never typed; a lone ESC stays a key.
            keys = sequenceState(keys) == SequenceState::complete ? keysFor(keys)
                   : keys.size() == 1                             ? keys
                                                                  : std::string();
        } else if (library->pasting && (byte < 0x20 || byte == 0x7f)) {
            // Pasted, no key acts: a line break or a tab is a blank of the line, so that the
            // line is read when Enter is pressed, and any other control is part of it, as
            // libedit's quoted insert (Ctrl-V) takes it, shown as ^ and a letter.
            keys = isWhitespace(static_cast<char>(byte))
                       ? std::string(" ")
                       : std::string{quotedInsert, static_cast<char>(byte)};
        }
        library->pendingTyped = byte != '\033';
        for (const char part : keys) {
            wchar_t character = 0;
            const std::size_t used = std::mbrtowc(&character, &part, 1, &library->decoding);
            if (used == static_cast<std::size_t>(-1)) {
                // Not a character of the locale: it is dropped, and the next byte starts afresh.
                library->decoding = std::mbstate_t{};
            } else if (used != static_cast<std::size_t>(-2)) {
                library->pendingKeys += character;
            }
        }
    }
    if (!library->promptDrawn) {
        drawThePromptOver(*library);
    }
    *key = library->pendingKeys.front();
    library->pendingKeys.erase(0, 1);
    library->tabsInARow = *key == L'\t' && !library->pasting ? library->tabsInARow + 1 : 0;
    noteBeforeKey(*library, editor,
                  library->pendingTyped && std::iswprint(static_cast<wint_t>(*key)) != 0);
    return 1;
}

// Where the line is drawn: standard output where it is a terminal, else the terminal of standard
// input, written through a descriptor of its own; null where it cannot be written.
std::FILE* screenOfInput()
{
    if (::isatty(STDOUT_FILENO) != 0) {
        return stdout;
    }
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) != O_RDWR) {
        return nullptr;
    }
    const int written = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    std::FILE* const screen = written < 0 ? nullptr : ::fdopen(written, "w");
    if (screen == nullptr && written >= 0) {
        ::close(written);
    }
    return screen;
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
    if (::isatty(STDIN_FILENO) == 0) {
        return nullptr;
    }
    auto library = std::make_unique<Library>();
    if (!library->load()) {
        return nullptr;
    }
    library->screen = screenOfInput();
    if (library->screen == nullptr) {
        return nullptr;
    }
    takeTheTerminalsCharacters();
    // A TERM without a terminfo entry is read as a dumb terminal, without libedit's word on it.
    library->quiet = std::fopen("/dev/null", "we");
    library->editor = library->init("corvale-txt", stdin, library->screen,
                                    library->quiet != nullptr ? library->quiet : stderr);
    if (library->editor == nullptr) {
        return nullptr;
    }
    std::unique_ptr<LineEditor> lines(new LineEditor(std::move(library)));
    Library& editing = *lines->library;
    EditLine* const editor = editing.editor;
    editing.prompt = &lines->prompt;
    editing.completesNames = &lines->namesFiles;
    editing.set(editor, EL_EDITOR, "emacs");
    // Ctrl-C and the like end the program as before, with the terminal set back first.
    editing.set(editor, EL_SIGNAL, 1);
    editing.set(editor, EL_CLIENTDATA, &editing);
    editing.set(editor, EL_PROMPT, promptOf);
    editing.set(editor, EL_GETCFN, readKey);
    editing.set(editor, EL_ADDFN, "corvale-complete", "Complete a file name", completeFileName);
    editing.set(editor, EL_ADDFN, "corvale-word-start", "Move to the start of a word",
                moveToWordStart);
    editing.set(editor, EL_ADDFN, "corvale-word-end", "Move to the end of a word", moveToWordEnd);
    editing.set(editor, EL_ADDFN, "corvale-delete-word-before", "Delete the word before the cursor",
                deleteWordBefore);
    editing.set(editor, EL_ADDFN, "corvale-delete-word-after", "Delete the word after the cursor",
                deleteWordAfter);
    editing.set(editor, EL_ADDFN, "corvale-undo", "Undo the last change", undoLastChange);
    editing.set(editor, EL_ADDFN, "corvale-ignore", "Do nothing", ignoreKey);
    editing.set(editor, EL_ADDFN, "corvale-character-back", "Move a character back",
                moveACharacterBack);
    editing.set(editor, EL_ADDFN, "corvale-character-on", "Move a character on", moveACharacterOn);
    editing.set(editor, EL_ADDFN, "corvale-delete-character-before",
                "Delete the character before the cursor", deleteACharacterBefore);
    editing.set(editor, EL_ADDFN, "corvale-delete-character-after",
                "Delete the character under the cursor", deleteACharacterAfter);
    editing.set(editor, EL_BIND, "^B", "corvale-character-back", nullptr);
    editing.set(editor, EL_BIND, "^F", "corvale-character-on", nullptr);
    editing.set(editor, EL_BIND, "^?", "corvale-delete-character-before", nullptr);
    editing.set(editor, EL_BIND, "^H", "corvale-delete-character-before", nullptr);
    editing.set(editor, EL_BIND, "^D", "corvale-delete-character-after", nullptr);
    editing.set(editor, EL_BIND, "^I", "corvale-complete", nullptr);
    editing.set(editor, EL_BIND, "^W", "ed-delete-prev-word", nullptr);
    editing.set(editor, EL_BIND, "^U", "vi-kill-line-prev", nullptr);
    editing.set(editor, EL_BIND, "^V", "ed-quoted-insert", nullptr);
    editing.set(editor, EL_BIND, "^_", "corvale-undo", nullptr);
    editing.set(editor, EL_ADDFN, "corvale-search-back", "Search the earlier answers",
                searchAnswersBack);
    editing.set(editor, EL_BIND, "^R", "corvale-search-back", nullptr);
    // Ctrl-\ does nothing at a prompt (see takeTheQuitKey).
    editing.set(editor, EL_BIND, "\034", "corvale-ignore", nullptr);
    // The one form of each key that readKey gives.
    const std::pair<const char*, const char*> bindings[] = {
        {"\033[A", "ed-prev-history"},
        {"\033[B", "ed-next-history"},
        {"\033[C", "corvale-character-on"},
        {"\033[D", "corvale-character-back"},
        {"\033[H", "ed-move-to-beg"},
        {"\033[F", "ed-move-to-end"},
        {"\033[3~", "corvale-delete-character-after"},
        {"\033b", "corvale-word-start"},
        {"\033f", "corvale-word-end"},
        {"\033\177", "corvale-delete-word-before"},
        {"\033\b", "corvale-delete-word-before"},
        {"\033d", "corvale-delete-word-after"},
    };
    for (const auto& [keys, command] : bindings) {
        editing.set(editor, EL_BIND, keys, command, nullptr);
    }
    editing.columns = terminalColumns(editing.columns);
    // As readline has it: a dumb terminal, or one of no type, is not asked to bracket pastes.
    const char* const type = std::getenv("TERM");
    editing.bracketsPastes = type != nullptr && *type != '\0' && std::strcmp(type, "dumb") != 0;
    // A resize draws the line again at once, in the read it interrupts (no SA_RESTART).
    struct sigaction resized {};
    resized.sa_handler = noteResize;
    sigemptyset(&resized.sa_mask);
    static_cast<void>(::sigaction(SIGWINCH, &resized, nullptr));
    // What libedit's completion asks reads standard input through stdio: unbuffered, it takes one
    // key, and what is typed after the answer is left to be read.
    static_cast<void>(std::setvbuf(stdin, nullptr, _IONBF, 0));
    return lines;
}

LineEditor::LineEditor(std::unique_ptr<Library> opened) : library(std::move(opened)) {}

bool LineEditor::drawsOnOutput() const noexcept
{
    return library->screen == stdout;
}

LineEditor::~LineEditor() = default;

Outcome<std::size_t> LineEditor::readInto(std::string& typed)
{
    if (library->ended) {
        return std::size_t{0};
    }
    library->promptDrawn = library->screen == stdout;
    library->changes.clear();
    library->lastKeyTyped = false;
    library->quitKeyTaken = false;
    History* const answers = library->historyOf(prompt);
    if (answers != nullptr) {
        library->set(library->editor, EL_HIST, library->historyCall, answers);
    }
    struct sigaction interrupted {};
    interrupted.sa_handler = endLineAndStop;
    sigemptyset(&interrupted.sa_mask);
    struct sigaction before {};
    const bool handled = ::sigaction(SIGINT, &interrupted, &before) == 0;
    int count = 0;
    library->pasting = false;
    if (library->bracketsPastes) {
        static_cast<void>(std::fputs(bracketingPastes.data(), library->screen));
    }
    errno = 0;
    const char* line = library->gets(library->editor, &count);
    const int failure = errno;
    if (library->bracketsPastes) {
        static_cast<void>(std::fputs(notBracketingPastes.data(), library->screen));
        static_cast<void>(std::fflush(library->screen));
    }
    if (handled) {
        static_cast<void>(::sigaction(SIGINT, &before, nullptr));
    }
    if (line == nullptr && count < 0) {
        return SystemError{failure != 0 ? failure : EIO};
    }
    if (line == nullptr || count <= 0) {
        library->ended = true;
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
