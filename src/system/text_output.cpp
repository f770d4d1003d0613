/*
 * Gathers text in a fixed buffer and hands it to `deliver` when the buffer is full and more comes,
 * at a line end or on `flush`. After a failed delivery nothing more is handed on, and that failure
 * is kept.
 */
#include "corvale/system/text_output.h"

#include <algorithm>
#include <charconv>

namespace corvale {

TextOutput& TextOutput::operator<<(std::string_view text) noexcept
{
    while (!text.empty() && firstFailure.ok()) {
        if (used == buffer.size()) {
            flush();
        }
        const std::size_t taken = std::min(text.size(), buffer.size() - used);
        std::copy_n(text.begin(), taken, buffer.begin() + static_cast<std::ptrdiff_t>(used));
        used += taken;
        text.remove_prefix(taken);
    }
    return *this;
}

TextOutput& TextOutput::operator<<(std::int32_t number) noexcept
{
    // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of
    // room.
    std::array<char, 12> digits{};
    const auto [end, problem] = std::to_chars(digits.begin(), digits.end(), number);
    return *this << std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

TextOutput& TextOutput::operator<<(LineEnd /*end*/) noexcept
{
    *this << '\n';
    flush();
    return *this;
}

bool TextOutput::flush() noexcept
{
    if (firstFailure.ok() && used > 0) {
        firstFailure = deliver(std::string_view(buffer.data(), used));
    }
    // What could not be handed on is dropped: nobody will see it.
    used = 0;
    return firstFailure.ok();
}

}  // namespace corvale
