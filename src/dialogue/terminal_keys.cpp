#include "dialogue/terminal_keys.h"

namespace corvale {

namespace {

constexpr char escape = '\033';

// A control sequence's parameters and intermediates (CSI), then its final byte.
bool isParameterOrIntermediate(char byte) noexcept
{
    return byte >= 0x20 && byte <= 0x3f;
}

bool isFinal(char byte) noexcept
{
    return byte >= 0x40 && byte <= 0x7e;
}

// The form the editor binds for an arrow, Home or End, from its final byte; "" for none.
std::string movementFor(char final, std::string_view modifiers)
{
    const bool byWord = modifiers == "5" || modifiers == "3" || modifiers == "9";
    switch (final) {
    case 'A':
    case 'B':
        // Up and Down bring back earlier answers; with a modifier they have no use here.
        return modifiers.empty() || modifiers == "1" ? std::string{escape, '[', final} : "";
    case 'C':
        return byWord ? "\033f" : modifiers.empty() || modifiers == "1" ? "\033[C" : "";
    case 'D':
        return byWord ? "\033b" : modifiers.empty() || modifiers == "1" ? "\033[D" : "";
    case 'H':
        return modifiers.empty() || modifiers == "1" ? "\033[H" : "";
    case 'F':
        return modifiers.empty() || modifiers == "1" ? "\033[F" : "";
    default:
        return "";
    }
}

// A CSI sequence, `body` being what follows ESC [.
std::string controlSequenceKeys(std::string_view body)
{
    const char final = body.back();
    const std::string_view parameters = body.substr(0, body.size() - 1);
    if (final == '~') {
        // VT220 keys: 1 and 7 Home, 4 and 8 End, 3 Delete; the rest (Insert, PageUp, PageDown,
        // the function keys) and every modified form have no use in a line.
        if (parameters == "1" || parameters == "7") {
            return "\033[H";
        }
        if (parameters == "4" || parameters == "8") {
            return "\033[F";
        }
        return parameters == "3" ? "\033[3~" : "";
    }
    if (parameters.empty()) {
        return movementFor(final, "");
    }
    // xterm's modified keys: "1;5D" is Ctrl-Left.
    if (parameters.starts_with("1;")) {
        return movementFor(final, parameters.substr(2));
    }
    return "";
}

// How far `bytes` are a sequence that is not Alt with another sequence.
SequenceState plainSequenceState(std::string_view bytes) noexcept
{
    if (bytes.size() < 2) {
        return SequenceState::incomplete;
    }
    const char second = bytes[1];
    if (second == '[') {
        // The Linux console's function keys are ESC [ [ and a letter.
        if (bytes.size() >= 3 && bytes[2] == '[') {
            return bytes.size() >= 4 ? SequenceState::complete : SequenceState::incomplete;
        }
        for (std::size_t at = 2; at < bytes.size(); ++at) {
            if (!isParameterOrIntermediate(bytes[at])) {
                return SequenceState::complete;
            }
        }
        return SequenceState::incomplete;
    }
    if (second == 'O') {
        return bytes.size() >= 3 ? SequenceState::complete : SequenceState::incomplete;
    }
    return second == escape ? SequenceState::incomplete : SequenceState::complete;
}

// The keys of a sequence that is not Alt with another sequence.
std::string plainKeysFor(std::string_view sequence)
{
    if (sequence.size() < 2 || sequence[0] != escape) {
        return std::string(sequence);
    }
    const char second = sequence[1];
    if (second == '[') {
        const std::string_view body = sequence.substr(2);
        if (body.empty() || body.front() == '[' || !isFinal(body.back())) {
            return "";
        }
        return controlSequenceKeys(body);
    }
    if (second == 'O') {
        // SS3: the arrows, Home and End in application mode; rxvt's Ctrl-arrows in lower case.
        if (sequence.size() != 3) {
            return "";
        }
        const char final = sequence[2];
        if (final == 'c') {
            return "\033f";
        }
        if (final == 'd') {
            return "\033b";
        }
        return movementFor(final, "");
    }
    // Alt with a key, which the editor binds as ESC and the key.
    return second == escape ? "" : std::string(sequence);
}

}  // namespace

SequenceState sequenceState(std::string_view bytes) noexcept
{
    // Alt with an arrow, as rxvt sends it: ESC and the arrow's own sequence.
    if (bytes.size() >= 2 && bytes[1] == escape) {
        bytes.remove_prefix(1);
        if (bytes.size() >= 2 && bytes[1] == escape) {
            return SequenceState::complete;
        }
    }
    return plainSequenceState(bytes);
}

std::string keysFor(std::string_view sequence)
{
    if (sequence.size() >= 3 && sequence[0] == escape && sequence[1] == escape) {
        const std::string inner = sequence[2] == escape ? "" : plainKeysFor(sequence.substr(1));
        if (inner == "\033[C") {
            return "\033f";
        }
        if (inner == "\033[D") {
            return "\033b";
        }
        return "";
    }
    return plainKeysFor(sequence);
}

}  // namespace corvale
