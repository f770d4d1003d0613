#include "dialogue/console.h"

#include <algorithm>
#include <istream>
#include <limits>
#include <new>
#include <ostream>
#include <system_error>

namespace corvale {

namespace {

constexpr const char* noMemory = "there is not enough memory to hold what was typed";

}  // namespace

std::optional<char> Console::peek()
{
    if (lookaheadUsed < lookahead.size()) {
        return lookahead[lookaheadUsed];
    }
    return fromInput(false);
}

std::optional<char> Console::fromInput(bool taken)
{
    if (inputFailed) {
        return std::nullopt;
    }
    // A read that breaks throws, carrying the errno value of the call that failed; the stream
    // would otherwise only be marked bad, and errno read after other calls had changed it.
    const std::ios::iostate mask = input.exceptions();
    std::istream::int_type next = std::istream::traits_type::eof();
    try {
        input.exceptions(mask | std::ios::badbit);
        next = taken ? input.get() : input.peek();
    } catch (const std::ios_base::failure& failure) {
        inputFailed = true;
        reason = failure.code().message();
    } catch (const std::bad_alloc&) {
        inputFailed = true;
        reason = noMemory;
    }
    input.exceptions(mask);
    if (next == std::istream::traits_type::eof()) {
        return std::nullopt;
    }
    return std::istream::traits_type::to_char_type(next);
}

void Console::take()
{
    if (lookaheadUsed < lookahead.size()) {
        if (++lookaheadUsed == lookahead.size()) {
            lookahead.clear();
            lookaheadUsed = 0;
        }
        return;
    }
    input.get();
}

void Console::skipWhitespace()
{
    for (std::optional<char> next = peek(); next && isWhitespace(*next); next = peek()) {
        take();
    }
}

void Console::finishRead(ReadOutcome result)
{
    if (prompted != nullptr) {
        prompted->setPrompt("");
    }
    outcome = inputFailed && result != ReadOutcome::typed ? ReadOutcome::failed : result;
    output << std::endl;
}

bool Console::outputShows(const std::string& prompt)
{
    if (prompted != nullptr) {
        // An Enter left from the last answer is not typed ahead; anything else is, and is read
        // without a new line being asked for, so the prompt is printed as on any input. Where
        // the editor asks for the line, it draws the prompt itself, so that it can redraw it.
        while (lookaheadUsed < lookahead.size() && isWhitespace(lookahead[lookaheadUsed])) {
            take();
        }
        while (lookaheadUsed == lookahead.size() && prompted->hasBufferedBytes() &&
               isWhitespace(static_cast<char>(input.peek()))) {
            input.get();
        }
    }
    if (prompted != nullptr && lookaheadUsed == lookahead.size() && !prompted->hasBufferedBytes()) {
        prompted->setPrompt(prompt);
    } else {
        output << prompt;
    }
    if (!output.flush()) {
        outcome = ReadOutcome::outputFailed;
        return false;
    }
    return true;
}

std::optional<std::int32_t> Console::readNumber(const std::string& prompt)
{
    if (!outputShows(prompt)) {
        return std::nullopt;
    }
    skipWhitespace();
    std::optional<char> next = peek();
    if (!next) {
        finishRead(ReadOutcome::ended);
        return std::nullopt;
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
        finishRead(ReadOutcome::unfit);
        return std::nullopt;
    }
    finishRead(ReadOutcome::typed);
    return static_cast<std::int32_t>(value);
}

std::optional<std::string> Console::readWord(const std::string& prompt)
{
    if (!outputShows(prompt)) {
        return std::nullopt;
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
        reason = noMemory;
        finishRead(ReadOutcome::failed);
        return std::nullopt;
    }
    if (word.empty()) {
        finishRead(ReadOutcome::ended);
        return std::nullopt;
    }
    finishRead(ReadOutcome::typed);
    return word;
}

std::string Console::restOfLine()
{
    std::size_t end = lookahead.find('\n', lookaheadUsed);
    while (end == std::string::npos) {
        const std::optional<char> next = fromInput(true);
        if (!next) {
            break;
        }
        try {
            lookahead += *next;
        } catch (const std::bad_alloc&) {
            inputFailed = true;
            reason = noMemory;
            break;
        }
        if (lookahead.back() == '\n') {
            end = lookahead.size() - 1;
        }
    }
    try {
        return lookahead.substr(lookaheadUsed,
                                end == std::string::npos ? end : end - lookaheadUsed);
    } catch (const std::bad_alloc&) {
        // No room for a copy of a line that long: it is not to be had, as if it could not be read.
        inputFailed = true;
        reason = noMemory;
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
