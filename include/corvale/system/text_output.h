// Where the program's texts go: what is written is kept, up to a few KiB, until a line end or a
// flush hands it on, as an output stream with `std::endl` does.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvale {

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
    // The errno value of the first failure to hand text on; 0 while there was none.
    [[nodiscard]] int failure() const noexcept { return firstError; }

protected:
    // Hands `text` on; 0, or the errno value of why it could not be.
    [[nodiscard]] virtual int deliver(std::string_view text) noexcept = 0;

private:
    std::array<char, 4096> buffer{};
    std::size_t used = 0;
    int firstError = 0;
};

}  // namespace corvale
