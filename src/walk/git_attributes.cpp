#include "walk/git_attributes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace corvale {

namespace {

constexpr std::string_view blanks = " \t\r\n";
// git ignores a line this long or longer.
constexpr std::size_t longestLine = 2047;

// git's names of attributes: letters, digits, '-', '.' and '_', not starting with '-'.
bool isAttributeName(std::string_view name) noexcept
{
    return !name.empty() && name.front() != '-' && !name.starts_with("builtin_") &&
           std::all_of(name.begin(), name.end(), [](char letter) {
               return std::isalnum(static_cast<unsigned char>(letter)) != 0 || letter == '-' ||
                      letter == '.' || letter == '_';
           });
}

std::string_view withoutLeadingBlanks(std::string_view text) noexcept
{
    const std::size_t start = text.find_first_not_of(blanks);
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// The word at the start of `text`, up to a blank.
std::string_view firstWord(std::string_view text) noexcept
{
    return text.substr(0, std::min(text.find_first_of(blanks), text.size()));
}

// A pattern written in double quotes with C escapes, and what follows it; none where the quotes
// do not close, and the pattern is then taken as written.
std::optional<std::pair<std::string, std::string_view>> unquoted(std::string_view text)
{
    std::string pattern;
    for (std::size_t at = 1; at < text.size(); ++at) {
        const char letter = text[at];
        if (letter == '"') {
            return std::pair{pattern, text.substr(at + 1)};
        }
        if (letter != '\\') {
            pattern += letter;
            continue;
        }
        if (++at == text.size()) {
            return std::nullopt;
        }
        constexpr std::string_view escapes = "abtnvfr";
        constexpr std::string_view meant = "\a\b\t\n\v\f\r";
        const char escaped = text[at];
        if (const std::size_t found = escapes.find(escaped); found != std::string_view::npos) {
            pattern += meant[found];
        } else if (escaped >= '0' && escaped <= '3' && at + 2 < text.size()) {
            pattern += static_cast<char>((escaped - '0') << 6 | (text[at + 1] - '0') << 3 |
                                         (text[at + 2] - '0'));
            at += 2;
        } else if (escaped == '"' || escaped == '\\') {
            pattern += escaped;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The states written in `text`; none where one of them is not a valid name, which makes git
// drop the whole line.
std::optional<std::vector<AttributeState>> statesOf(std::string_view text)
{
    std::vector<AttributeState> states;
    for (text = withoutLeadingBlanks(text); !text.empty();
         text = withoutLeadingBlanks(text.substr(firstWord(text).size()))) {
        const std::string_view word = firstWord(text);
        AttributeState state;
        const std::size_t equals = word.find('=');
        std::string_view name = word.substr(0, equals);
        if (equals != std::string_view::npos) {
            state.kind = AttributeState::Kind::value;
            state.value = std::string(word.substr(equals + 1));
        } else if (name.starts_with('-') || name.starts_with('!')) {
            state.kind = name.front() == '-' ? AttributeState::Kind::unset
                                             : AttributeState::Kind::unspecified;
            name.remove_prefix(1);
        }
        if (!isAttributeName(name)) {
            return std::nullopt;
        }
        state.name = std::string(name);
        states.push_back(std::move(state));
    }
    return states;
}

// One character class at the start of `pattern` ("[a-z]", "[!0-9]", "[[:alpha:]]"), matched
// against `letter`: whether it matched, and how long the class is; 0 where it does not close.
std::pair<bool, std::size_t> matchClass(std::string_view pattern, char letter)
{
    std::size_t at = 1;
    const bool negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
    at += negated ? 1 : 0;
    bool matched = false;
    const auto byte = static_cast<unsigned char>(letter);
    for (bool first = true; at < pattern.size(); first = false) {
        char low = pattern[at];
        if (low == ']' && !first) {
            return {matched != negated, at + 1};
        }
        if (low == '[' && at + 1 < pattern.size() && pattern[at + 1] == ':') {
            const std::size_t close = pattern.find(":]", at + 2);
            if (close == std::string_view::npos) {
                return {false, 0};
            }
            const std::string_view named = pattern.substr(at + 2, close - at - 2);
            using Test = int (*)(int);
            constexpr std::array<std::pair<std::string_view, Test>, 12> classes{{
                {"alnum", std::isalnum},
                {"alpha", std::isalpha},
                {"blank", std::isblank},
                {"cntrl", std::iscntrl},
                {"digit", std::isdigit},
                {"graph", std::isgraph},
                {"lower", std::islower},
                {"print", std::isprint},
                {"punct", std::ispunct},
                {"space", std::isspace},
                {"upper", std::isupper},
                {"xdigit", std::isxdigit},
            }};
            const auto* found =
                std::find_if(classes.begin(), classes.end(),
                             [named](const auto& one) { return one.first == named; });
            if (found == classes.end()) {
                return {false, 0};
            }
            matched = matched || found->second(byte) != 0;
            at = close + 2;
            continue;
        }
        if (low == '\\' && at + 1 < pattern.size()) {
            low = pattern[++at];
        }
        ++at;
        char high = low;
        if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
            high = pattern[at + 1];
            if (high == '\\' && at + 2 < pattern.size()) {
                high = pattern[at + 2];
                ++at;
            }
            at += 2;
        }
        matched = matched || (letter >= low && letter <= high);
    }
    return {false, 0};
}

// git's wildmatch: with `pathname`, '*', '?' and classes match no '/', and "**" between slashes
// (or at either end) matches any number of folders.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname)
{
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        const char letter = pattern[at];
        if (letter == '*') {
            std::size_t stars = at;
            while (stars < pattern.size() && pattern[stars] == '*') {
                ++stars;
            }
            const std::string_view rest = pattern.substr(stars);
            const bool acrossFolders =
                !pathname || (stars - at >= 2 && (at == 0 || pattern[at - 1] == '/') &&
                              (rest.empty() || rest.front() == '/'));
            if (pathname && acrossFolders) {
                if (rest.empty()) {
                    return true;
                }
                // "**/": none or more folders.
                const std::string_view after = rest.substr(1);
                for (std::size_t from = 0; from <= text.size(); ++from) {
                    if ((from == 0 || text[from - 1] == '/') &&
                        wildmatch(after, text.substr(from), true)) {
                        return true;
                    }
                }
                return false;
            }
            for (std::size_t from = 0; from <= text.size(); ++from) {
                if (wildmatch(rest, text.substr(from), pathname)) {
                    return true;
                }
                if (from < text.size() && !acrossFolders && text[from] == '/') {
                    return false;
                }
            }
            return false;
        }
        if (text.empty()) {
            return false;
        }
        if (letter == '?' || letter == '[') {
            if (pathname && text.front() == '/') {
                return false;
            }
            if (letter == '[') {
                const auto [matched, length] = matchClass(pattern.substr(at), text.front());
                if (length == 0) {
                    // A class that does not close matches nothing, as in git.
                    return false;
                }
                if (!matched) {
                    return false;
                }
                at += length - 1;
            }
            text.remove_prefix(1);
            continue;
        }
        char literal = letter;
        if (letter == '\\' && at + 1 < pattern.size()) {
            literal = pattern[++at];
        }
        if (text.front() != literal) {
            return false;
        }
        text.remove_prefix(1);
    }
    return text.empty();
}

// Fills in `found` from `states` as git does, the last state of a line first: a state already
// found stays; a macro set brings its own states.
void fill(std::map<std::string, FoundAttribute, std::less<>>& found,
          const std::vector<AttributeState>& states, const AttributeSource& source,
          const AttributeLine& line,
          const std::map<std::string, const AttributeLine*, std::less<>>& macros, std::size_t depth)
{
    // A macro that names itself, at any remove, stops here.
    constexpr std::size_t deepestMacro = 64;
    for (auto state = states.rbegin(); state != states.rend(); ++state) {
        if (found.contains(state->name)) {
            continue;
        }
        found.emplace(state->name, FoundAttribute{*state, &source, &line});
        const auto macro = macros.find(state->name);
        if (macro != macros.end() && state->kind == AttributeState::Kind::set &&
            depth < deepestMacro) {
            fill(found, macro->second->states, source, line, macros, depth + 1);
        }
    }
}

// git's own macro, below every file.
const AttributeLine& builtInBinary()
{
    static const AttributeLine binary{"binary",
                                      true,
                                      {{"diff", AttributeState::Kind::unset, ""},
                                       {"merge", AttributeState::Kind::unset, ""},
                                       {"text", AttributeState::Kind::unset, ""}},
                                      0,
                                      "[attr]binary -diff -merge -text"};
    return binary;
}

}  // namespace

std::vector<AttributeLine> attributeLinesOf(std::string_view content, bool macrosAllowed)
{
    constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";
    if (content.starts_with(utf8Mark)) {
        content.remove_prefix(utf8Mark.size());
    }
    std::vector<AttributeLine> lines;
    std::size_t number = 0;
    while (!content.empty()) {
        const std::size_t end = std::min(content.find('\n'), content.size());
        const std::string_view text = content.substr(0, end);
        content.remove_prefix(std::min(end + 1, content.size()));
        ++number;
        const std::string_view said = withoutLeadingBlanks(text);
        if (said.empty() || said.front() == '#' || text.size() > longestLine) {
            continue;
        }
        AttributeLine line;
        line.number = number;
        line.text = std::string(said.substr(0, said.find_last_not_of(blanks) + 1));
        std::string_view rest;
        if (const auto quoted = said.front() == '"' ? unquoted(said) : std::nullopt) {
            line.pattern = quoted->first;
            rest = quoted->second;
        } else {
            line.pattern = std::string(firstWord(said));
            rest = said.substr(line.pattern.size());
        }
        constexpr std::string_view macroStart = "[attr]";
        if (line.pattern.size() > macroStart.size() && line.pattern.starts_with(macroStart)) {
            if (!macrosAllowed) {
                continue;
            }
            line.macro = true;
            const std::string_view afterStart =
                withoutLeadingBlanks(said.substr(macroStart.size()));
            line.pattern = std::string(firstWord(afterStart));
            rest = afterStart.substr(line.pattern.size());
            if (!isAttributeName(line.pattern)) {
                continue;
            }
        } else if (line.pattern.starts_with('!')) {
            continue;
        }
        std::optional<std::vector<AttributeState>> states = statesOf(rest);
        if (!states) {
            continue;
        }
        line.states = std::move(*states);
        lines.push_back(std::move(line));
    }
    return lines;
}

bool attributePatternMatches(std::string_view pattern, std::string_view path)
{
    // A pattern that ends in '/' matches folders alone, never a file.
    if (pattern.empty() || pattern.ends_with('/')) {
        return false;
    }
    if (pattern.find('/') == std::string_view::npos) {
        const std::size_t slash = path.rfind('/');
        return wildmatch(pattern, slash == std::string_view::npos ? path : path.substr(slash + 1),
                         false);
    }
    if (pattern.starts_with('/')) {
        pattern.remove_prefix(1);
    }
    return wildmatch(pattern, path, true);
}

std::map<std::string, FoundAttribute, std::less<>>
attributesOf(const std::vector<AttributeSource>& sources)
{
    // Of each macro, the definition of highest precedence; git's own below every file's.
    std::map<std::string, const AttributeLine*, std::less<>> macros;
    for (const AttributeSource& source : sources) {
        for (auto line = source.lines->rbegin(); line != source.lines->rend(); ++line) {
            if (line->macro && !macros.contains(line->pattern)) {
                macros.emplace(line->pattern, &*line);
            }
        }
    }
    macros.emplace("binary", &builtInBinary());
    std::map<std::string, FoundAttribute, std::less<>> found;
    for (const AttributeSource& source : sources) {
        for (auto line = source.lines->rbegin(); line != source.lines->rend(); ++line) {
            if (!line->macro && attributePatternMatches(line->pattern, source.pathFromFolder)) {
                fill(found, line->states, source, *line, macros, 0);
            }
        }
    }
    return found;
}

}  // namespace corvale
