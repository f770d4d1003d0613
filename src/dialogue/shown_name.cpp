#include "dialogue/shown_name.h"

#include <cstddef>

namespace corvale {

namespace {

// What a shell takes as more than a letter of a word, anywhere in it or at its start.
constexpr std::string_view shellSpecial = " !\"#$&'()*;<>?[\\]^`{|}~";
// What a shell still takes as special within double quotes (`!` where history is on).
constexpr std::string_view specialInDoubleQuotes = "\"$\\`!";

// How many bytes the printable character that `text` starts with takes; 0 where its first byte is
// a control (C0, DEL), starts a C1 control, or starts no valid UTF-8 character (overlong forms and
// surrogates included).
std::size_t printableLength(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text.front());
    if (lead < 0x80) {
        return lead >= 0x20 && lead != 0x7f ? 1 : 0;
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if ((lead & 0xe0U) == 0xc0) {
        length = 2;
        code = lead & 0x1fU;
        least = 0x80;
    } else if ((lead & 0xf0U) == 0xe0) {
        length = 3;
        code = lead & 0x0fU;
        least = 0x800;
    } else if ((lead & 0xf8U) == 0xf0) {
        length = 4;
        code = lead & 0x07U;
        least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t at = 1; at < length; ++at) {
        const auto next = static_cast<unsigned char>(text[at]);
        if ((next & 0xc0U) != 0x80) {
            return 0;
        }
        code = (code << 6U) | (next & 0x3fU);
    }
    const bool valid = code >= least && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    const bool control = code <= 0x9f;
    return valid && !control ? length : 0;
}

// A byte as an escape within `$'...'`: the C names where there are ones, else three octal digits.
std::string escaped(unsigned char byte)
{
    switch (byte) {
    case '\a':
        return "\\a";
    case '\b':
        return "\\b";
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\v':
        return "\\v";
    case '\f':
        return "\\f";
    case '\r':
        return "\\r";
    default:
        return {'\\', static_cast<char>('0' + (byte >> 6U)),
                static_cast<char>('0' + ((byte >> 3U) & 7U)), static_cast<char>('0' + (byte & 7U))};
    }
}

// The name as single-quoted runs of its printable characters, `\'` for each single quote, and
// `$'...'` words for each run of the bytes a terminal acts on.
std::string quoted(std::string_view name)
{
    enum class Open { nothing, literal, escapes };
    Open open = Open::nothing;
    std::string shown;
    const auto openAs = [&](Open wanted) {
        if (open == wanted) {
            return;
        }
        if (open != Open::nothing) {
            shown += '\'';
        }
        if (wanted == Open::escapes) {
            shown += "$'";
        } else if (wanted == Open::literal) {
            shown += '\'';
        }
        open = wanted;
    };
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = printableLength(name.substr(at));
        if (length == 0) {
            openAs(Open::escapes);
            shown += escaped(static_cast<unsigned char>(name[at]));
            ++at;
        } else if (name[at] == '\'') {
            openAs(Open::nothing);
            shown += "\\'";
            ++at;
        } else {
            openAs(Open::literal);
            shown += name.substr(at, length);
            at += length;
        }
    }
    openAs(Open::nothing);
    return shown;
}

}  // namespace

bool holdsOnlyPrintable(std::string_view name)
{
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = printableLength(name.substr(at));
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string shownOnTerminal(std::string_view name)
{
    if (name.empty()) {
        return "''";
    }
    const bool allPrintable = holdsOnlyPrintable(name);
    const auto holdsAnyOf = [name](std::string_view characters) {
        return name.find_first_of(characters) != std::string_view::npos;
    };
    if (allPrintable && !holdsAnyOf(shellSpecial)) {
        return std::string(name);
    }
    if (allPrintable && holdsAnyOf("'") && !holdsAnyOf(specialInDoubleQuotes)) {
        return '"' + std::string(name) + '"';
    }
    return quoted(name);
}

std::string shownName(std::string_view name, bool onATerminal)
{
    return onATerminal ? shownOnTerminal(name) : std::string(name);
}

std::string quotedName(std::string_view name, bool onATerminal)
{
    if (onATerminal) {
        if (std::string shown = shownOnTerminal(name); shown != name) {
            return shown;
        }
    }
    std::string quoted(1, '\'');
    quoted.append(name);
    quoted.push_back('\'');
    return quoted;
}

}  // namespace corvale
