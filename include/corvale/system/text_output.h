// Where the program's texts go: what is written is kept, up to a few KiB, until a line end or a
// flush hands it on, as an output stream with `std::endl` does.
#pragma once

#include "corvale/system/outcome.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvale {

// Which of the program's two outputs are terminals, where names are shown so that none of their
// bytes drives the terminal.
struct Terminals {
    bool out = false;
    bool errors = false;
    // Whether the terminal of `errors` can erase a line (not TERM=dumb, nor a type it has no
    // entry for), so that a line that goes may be shown on it.
    bool errorsErase = false;
    // The width of that terminal in columns, asked each time, as a resize changes it; none where
    // it cannot be told.
    std::function<std::size_t()> errorsWidth;
};

// Ends a line and hands what was written on.
struct LineEnd {};
inline constexpr LineEnd endLine{};

class TextOutput {
public:
    TextOutput() = default;
    TextOutput(const TextOutput&) = delete;
    TextOutput& operator=(const TextOutput&) = delete;
    virtual ~TextOutput() = default;

    TextOutput& operator<<(std::string_view text) noexcept;
    TextOutput& operator<<(const std::string& text) noexcept
    {
        return *this << std::string_view(text);
    }
    TextOutput& operator<<(const char* text) noexcept { return *this << std::string_view(text); }
    TextOutput& operator<<(char byte) noexcept { return *this << std::string_view(&byte, 1); }
    TextOutput& operator<<(std::int32_t number) noexcept;
    TextOutput& operator<<(LineEnd /*end*/) noexcept;

    // Hands on what was written; false once anything could not be, when nothing more is.
    bool flush() noexcept;
    // Whether all that was flushed so far was handed on; else the first failure.
    [[nodiscard]] const Outcome<void>& delivered() const noexcept { return firstFailure; }

protected:
    // Hands `text` on, all of it.
    [[nodiscard]] virtual Outcome<void> deliver(std::string_view text) noexcept = 0;

private:
    std::array<char, 4096> buffer{};
    std::size_t used = 0;
    Outcome<void> firstFailure;
};

}  // namespace corvale
