// The console the dialogue runs on: where it prints, and the few kinds of reads it makes of what
// is typed. Reading a number or a word flushes what was printed first and prints one line end
// after it, so each prompt shows while the program waits and the user's Enter shows as an empty
// line; the rest of a line is looked at or dropped without either.
#pragma once

#include "corvale/dialogue/line_editor.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace corvale {

// What the last read came to.
enum class ReadOutcome {
    typed,
    // Something was typed that is not what was asked for (a number, say); it stays in the input.
    unfit,
    // The input ended before anything was typed.
    ended,
    // The input could not be read; `Console::failure` says why.
    failed,
    // What was printed could not be shown, so nothing was read: nobody could answer.
    outputFailed,
};

class Console {
public:
    // A console that reads `in`, shows the dialogue on `out` and says on `errors` what the
    // dialogue leaves unsaid (why a name does not open, say).
    Console(std::istream& in, std::ostream& out, std::ostream& errors) noexcept
        : input(in), output(out), errorOutput(errors)
    {
    }
    // A console whose input comes from `editor`, which shows each prompt itself where it is
    // asked for a new line; `in` reads from it.
    Console(std::istream& in, std::ostream& out, std::ostream& errors, LineEditor& editor) noexcept
        : input(in), output(out), errorOutput(errors), prompted(&editor)
    {
    }

    [[nodiscard]] std::ostream& out() noexcept { return output; }
    [[nodiscard]] std::ostream& errors() noexcept { return errorOutput; }

    // Shows `prompt` and reads one whole number from -2147483648 to 2147483647, after any
    // whitespace. Nothing when no such number was typed; the digits of one too large are used
    // up, anything else stays.
    [[nodiscard]] std::optional<std::int32_t> readNumber(const std::string& prompt);

    // Shows `prompt` and reads one word: after any whitespace, the bytes up to the next
    // whitespace byte, which stays in the input. Nothing when the input ended or failed first.
    [[nodiscard]] std::optional<std::string> readWord(const std::string& prompt);

    // The rest of the input line, without its line end; it stays in the input for the next read.
    // Waits for the line to be ended, or the input to end.
    [[nodiscard]] std::string restOfLine();

    // Drops the rest of the input line and its line end.
    void dropLine();

    [[nodiscard]] ReadOutcome lastRead() const noexcept { return outcome; }
    // Why the input could not be read, when the last read failed.
    [[nodiscard]] const std::string& failure() const noexcept { return reason; }

private:
    // Shows the prompt of a read and flushes what was printed; false, with the outcome kept,
    // when it could not be shown.
    bool outputShows(const std::string& prompt);
    // The next byte of the input without taking it, or nothing at its end or on a failure.
    std::optional<char> peek();
    // The next byte of `input` itself, taken or only looked at; nothing at its end, or on a
    // failure, which is then kept with its reason.
    std::optional<char> fromInput(bool taken);
    void take();
    void skipWhitespace();
    // Ends a read: one line end, and the outcome kept for the caller.
    void finishRead(ReadOutcome result);

    std::istream& input;
    std::ostream& output;
    std::ostream& errorOutput;
    LineEditor* prompted = nullptr;
    // Bytes read ahead from `input`; those from `lookaheadUsed` on come before any other.
    std::string lookahead;
    std::size_t lookaheadUsed = 0;
    bool inputFailed = false;
    ReadOutcome outcome = ReadOutcome::typed;
    std::string reason;
};

// Whitespace as the console reads it: tab, LF, vertical tab, form feed, CR and blank.
[[nodiscard]] constexpr bool isWhitespace(char byte) noexcept
{
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

}  // namespace corvale
