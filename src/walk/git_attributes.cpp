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

// How far a match came, as git's wildmatch tells it: besides a match and none, that no later
// start of the text can match either, or none before the next folder.
enum class Wild { match, noMatch, abortAll, abortToStarStar };

// git's wildmatch: with `pathname`, '*', '?' and classes match no '/', and "**" between slashes
// (or at either end) matches any number of folders. Each call goes one star further into the
// pattern, and the aborts keep a pattern of many stars from trying every split of the text.
// NOLINTNEXTLINE(misc-no-recursion): as deep as the pattern has stars, a line of 2047 bytes
Wild wildmatch(std::string_view pattern, std::string_view text, bool pathname)
{
    std::size_t at = 0;
    for (std::size_t in = 0; in < pattern.size(); ++in, ++at) {
        const char letter = pattern[in];
        if (at == text.size() && letter != '*') {
            return Wild::abortAll;
        }
        if (letter == '?') {
            if (pathname && text[at] == '/') {
                return Wild::noMatch;
            }
            continue;
        }
        if (letter == '[') {
            const auto [matched, length] = matchClass(pattern.substr(in), text[at]);
            if (length == 0) {
                return Wild::abortAll;
            }
            if (!matched || (pathname && text[at] == '/')) {
                return Wild::noMatch;
            }
            in += length - 1;
            continue;
        }
        if (letter != '*') {
            // A backslash makes the next letter plain; one at the very end matches nothing.
            const bool escaped = letter == '\\';
            if (escaped && ++in == pattern.size()) {
                return Wild::noMatch;
            }
            if (text[at] != pattern[in]) {
                return Wild::noMatch;
            }
            continue;
        }
        bool acrossFolders = !pathname;
        std::size_t rest = in + 1;
        if (pathname && rest < pattern.size() && pattern[rest] == '*') {
            while (rest < pattern.size() && pattern[rest] == '*') {
                ++rest;
            }
            const std::string_view after = pattern.substr(rest);
            if ((in == 0 || pattern[in - 1] == '/') &&
                (after.empty() || after.starts_with('/') || after.starts_with("\\/"))) {
                // "**/" may stand for no folder at all.
                if (after.starts_with('/') &&
                    wildmatch(after.substr(1), text.substr(at), pathname) == Wild::match) {
                    return Wild::match;
                }
                acrossFolders = true;
            }
        }
        const std::string_view afterStars = pattern.substr(rest);
        if (afterStars.empty()) {
            return acrossFolders || text.find('/', at) == std::string_view::npos ? Wild::match
                                                                                 : Wild::noMatch;
        }
        if (!acrossFolders && afterStars.front() == '/') {
            // One star before a slash stands for the rest of this folder's name.
            const std::size_t slash = text.find('/', at);
            if (slash == std::string_view::npos) {
                return Wild::noMatch;
            }
            // Both step past the slash.
            at = slash;
            in = rest;
            continue;
        }
        for (; at < text.size(); ++at) {
            const Wild matched = wildmatch(afterStars, text.substr(at), pathname);
            if (matched != Wild::noMatch) {
                if (!acrossFolders || matched != Wild::abortToStarStar) {
                    return matched;
                }
            } else if (!acrossFolders && text[at] == '/') {
                return Wild::abortToStarStar;
            }
        }
        return Wild::abortAll;
    }
    return at == text.size() ? Wild::match : Wild::noMatch;
}

// Fills in `found` from `states` as git does, the last state of a line first: a state already
// found stays; a macro set brings its own states.
// NOLINTNEXTLINE(misc-no-recursion): as deep as macros name macros, at most deepestMacro
void fill(std::map<std::string, FoundAttribute, std::less<>>& found,
          const std::vector<AttributeState>& states, const AttributeSource& source,
          const AttributeLine& line,
          const std::map<std::string, const AttributeLine*, std::less<>>& macros, std::size_t depth)
{
    // A macro that names itself, at any remove, stops here.
    constexpr std::size_t deepestMacro = 64;
    for (std::size_t at = states.size(); at > 0; --at) {
        const AttributeState& state = states[at - 1];
        if (found.contains(state.name)) {
            continue;
        }
        found.emplace(state.name, FoundAttribute{state, &source, &line});
        const auto macro = macros.find(state.name);
        if (macro != macros.end() && state.kind == AttributeState::Kind::set &&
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
                         false) == Wild::match;
    }
    if (pattern.starts_with('/')) {
        pattern.remove_prefix(1);
    }
    return wildmatch(pattern, path, true) == Wild::match;
}

std::map<std::string, FoundAttribute, std::less<>>
attributesOf(const std::vector<AttributeSource>& sources)
{
    // Of each macro, the definition of highest precedence; git's own below every file's.
    std::map<std::string, const AttributeLine*, std::less<>> macros;
    for (const AttributeSource& source : sources) {
        for (std::size_t at = source.lines->size(); at > 0; --at) {
            const AttributeLine& line = (*source.lines)[at - 1];
            if (line.macro && !macros.contains(line.pattern)) {
                macros.emplace(line.pattern, &line);
            }
        }
    }
    macros.emplace("binary", &builtInBinary());
    std::map<std::string, FoundAttribute, std::less<>> found;
    for (const AttributeSource& source : sources) {
        for (std::size_t at = source.lines->size(); at > 0; --at) {
            const AttributeLine& line = (*source.lines)[at - 1];
            if (!line.macro && attributePatternMatches(line.pattern, source.pathFromFolder)) {
                fill(found, line.states, source, line, macros, 0);
            }
        }
    }
    return found;
}

}  // namespace corvale
