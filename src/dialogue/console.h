// The console the dialogue runs on: where it prints, and the few kinds of reads it makes of what
// is typed. Reading a number or a word flushes what was printed first and prints one line end
// after it, so each prompt shows while the program waits and the user's Enter shows as an empty
// line; the rest of a line is looked at or dropped without either.
#pragma once

#include "corvale/dialogue/line_editor.h"
#include "corvale/system/byte_source.h"
#include "corvale/system/outcome.h"
#include "corvale/system/text_output.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace corvale {

// What a read came to.
enum class ReadOutcome {
    typed,
    // Something was typed that is not what was asked for (a number, say); it stays in the input.
    unfit,
    // The input ended before anything was typed.
    ended,
    // The input could not be read; the reply says why.
    failed,
    // What was printed could not be shown, so nothing was read: nobody could answer.
    outputFailed,
};

// The reply to a read: what was typed, or what came instead.
template <typename Value> struct Reply {
    ReadOutcome outcome = ReadOutcome::typed;
    // What was typed; there exactly where `outcome` is `typed`.
    std::optional<Value> value;
    // Why the input could not be read, where `outcome` is `failed`: the errno value of the read,
    // or ENOMEM where what was typed could not be held.
    SystemError failure;

    // The reply that `value` was typed.
    [[nodiscard]] static Reply of(Value typed)
    {
        return {ReadOutcome::typed, std::move(typed), {}};
    }
    // A reply that came to what `other` came to, where that carries no value.
    template <typename Other> [[nodiscard]] static Reply from(const Reply<Other>& other)
    {
        return {other.outcome, std::nullopt, other.failure};
    }
};

class Console {
public:
    // A console that reads `in`, shows the dialogue on `out` and says on `errors` what the
    // dialogue leaves unsaid (why a name does not open, say).
    Console(ByteSource& in, TextOutput& out, TextOutput& errors,
            Terminals onTerminals = {}) noexcept
        : input(in), output(out), errorOutput(errors), terminals(std::move(onTerminals))
    {
    }
    // A console whose input comes from `editor`, which shows each prompt itself where it is
    // asked for a new line.
    Console(LineEditor& editor, TextOutput& out, TextOutput& errors,
            Terminals onTerminals = {}) noexcept
        : input(editor), output(out), errorOutput(errors), terminals(std::move(onTerminals)),
          prompted(&editor)
    {
    }

    [[nodiscard]] TextOutput& out() noexcept { return output; }
    [[nodiscard]] TextOutput& errors() noexcept { return errorOutput; }
    // Which of `out()` and `errors()` are terminals.
    [[nodiscard]] const Terminals& onTerminals() const noexcept { return terminals; }

    // Shows `prompt` and reads one whole number from -2147483648 to 2147483647, after any
    // whitespace. Where no such number was typed (unfit), the digits of one too large are used
    // up, anything else stays.
    [[nodiscard]] Reply<std::int32_t> readNumber(const std::string& prompt);

    // Shows `prompt` and reads one word: after any whitespace, the bytes up to the next
    // whitespace byte, which stays in the input.
    [[nodiscard]] Reply<std::string> readWord(const std::string& prompt);

    // The rest of the input line, without its line end; it stays in the input for the next read.
    // Waits for the line to be ended, or the input to end.
    [[nodiscard]] std::string restOfLine();

    // Drops the rest of the input line and its line end.
    void dropLine();

private:
    // Shows the prompt of a read and flushes what was printed; false where it could not be
    // shown. `namesFiles`: what is read there is a file name, which the editor completes.
    bool outputShows(const std::string& prompt, bool namesFiles);
    // The next byte of the input without taking it; nothing at its end or on a failure.
    std::optional<char> peek();
    // Reads more of the input after what is held; false at its end or on a failure, which is
    // then kept with its reason.
    bool readMore();
    void take();
    void skipWhitespace();
    // Ends a read: one line end, and the reply, a failure of the input where there was one.
    template <typename Value>
    [[nodiscard]] Reply<Value> finishRead(ReadOutcome outcome, std::optional<Value> value = {});

    ByteSource& input;
    TextOutput& output;
    TextOutput& errorOutput;
    Terminals terminals;
    LineEditor* prompted = nullptr;
    // Bytes read from `input`; those from `used` on are still to be taken.
    std::string held;
    std::size_t used = 0;
    bool inputFailed = false;
    SystemError reason;
};

// Whitespace as the console reads it: tab, LF, vertical tab, form feed, CR and blank.
[[nodiscard]] constexpr bool isWhitespace(char byte) noexcept
{
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

}  // namespace corvale
