#include "dialogue/console.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

namespace corvale {

bool Console::readMore()
{
    if (inputFailed) {
        return false;
    }
    try {
        // What was taken is let go first, so that what is held is what is still to come.
        held.erase(0, used);
        used = 0;
        const Outcome<std::size_t> read = input.readInto(held);
        if (read.ok()) {
            return read.value() > 0;
        }
        reason = read.problem();
    } catch (const std::bad_alloc&) {
        reason = SystemError{ENOMEM};
    }
    inputFailed = true;
    return false;
}

std::optional<char> Console::peek()
{
    if (used < held.size() || readMore()) {
        return held[used];
    }
    return std::nullopt;
}

void Console::take()
{
    ++used;
}

void Console::skipWhitespace()
{
    for (std::optional<char> next = peek(); next && isWhitespace(*next); next = peek()) {
        take();
    }
}

template <typename Value>
Reply<Value> Console::finishRead(ReadOutcome outcome, std::optional<Value> value)
{
    if (prompted != nullptr) {
        prompted->setPrompt("");
    }
    output << endLine;
    if (inputFailed && outcome != ReadOutcome::typed) {
        return {ReadOutcome::failed, std::nullopt, reason};
    }
    return {outcome, std::move(value), {}};
}

bool Console::outputShows(const std::string& prompt, bool namesFiles)
{
    if (prompted != nullptr) {
        // An Enter left from the last answer is not typed ahead; anything else is, and is read
        // without a new line being asked for, so the prompt is printed as on any input. Where
        // the editor asks for the line, it draws the prompt itself, so that it can redraw it.
        while (used < held.size() && isWhitespace(held[used])) {
            take();
        }
    }
    if (prompted != nullptr && used == held.size()) {
        prompted->setPrompt(prompt, namesFiles);
    }
    if (prompted == nullptr || used != held.size() || !prompted->drawsOnOutput()) {
        output << prompt;
    }
    return output.flush();
}

Reply<std::int32_t> Console::readNumber(const std::string& prompt)
{
    if (!outputShows(prompt, false)) {
        return {ReadOutcome::outputFailed, std::nullopt, {}};
    }
    skipWhitespace();
    std::optional<char> next = peek();
    if (!next) {
        return finishRead<std::int32_t>(ReadOutcome::ended);
    }
    const bool negative = *next == '-';
    if (*next == '-' || *next == '+') {
        take();
    }
    constexpr std::int64_t largest = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    bool anyDigit = false;
    for (next = peek(); next && *next >= '0' && *next <= '9'; next = peek()) {
        take();
        anyDigit = true;
        // Past the range the value no longer matters, only that it is too large.
        magnitude = std::min(magnitude * 10 + (*next - '0'), largest + 1);
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (!anyDigit || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return finishRead<std::int32_t>(ReadOutcome::unfit);
    }
    return finishRead<std::int32_t>(ReadOutcome::typed, static_cast<std::int32_t>(value));
}

Reply<std::string> Console::readWord(const std::string& prompt)
{
    if (!outputShows(prompt, true)) {
        return {ReadOutcome::outputFailed, std::nullopt, {}};
    }
    skipWhitespace();
    std::string word;
    try {
        for (std::optional<char> next = peek(); next && !isWhitespace(*next); next = peek()) {
            word += *next;
            take();
        }
    } catch (const std::bad_alloc&) {
        inputFailed = true;
        reason = SystemError{ENOMEM};
        return finishRead<std::string>(ReadOutcome::failed);
    }
    if (word.empty()) {
        return finishRead<std::string>(ReadOutcome::ended);
    }
    return finishRead<std::string>(ReadOutcome::typed, std::move(word));
}

std::string Console::restOfLine()
{
    std::size_t end = held.find('\n', used);
    while (end == std::string::npos) {
        const std::size_t searched = held.size() - used;
        if (!readMore()) {
            break;
        }
        end = held.find('\n', used + searched);
    }
    try {
        return held.substr(used, end == std::string::npos ? end : end - used);
    } catch (const std::bad_alloc&) {
        // No room for a copy of a line that long: it is not to be had, as if it could not be read.
        inputFailed = true;
        reason = SystemError{ENOMEM};
        return {};
    }
}

void Console::dropLine()
{
    for (std::optional<char> next = peek(); next; next = peek()) {
        take();
        if (*next == '\n') {
            return;
        }
    }
}

}  // namespace corvale
