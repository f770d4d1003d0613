// The line-end rule stated as plainly as possible, for the tests and the fuzz target to check the
// real conversion against.
#pragma once

#include <cstdint>
#include <string>

namespace corvale::test_support {

// The bytes that `text` becomes: read in units of 1 byte, or of 2 or 4 bytes where it starts with
// a byte-order mark, a CR unit and the LF unit after it become one LF unit, any other CR unit
// becomes an LF unit (or is kept where `keepLoneCarriageReturns`), and all else is kept.
inline std::string referenceConversion(const std::string& text,
                                       bool keepLoneCarriageReturns = false)
{
    std::size_t width = 1;
    bool bigEndian = false;
    if (text.starts_with(std::string("\xFF\xFE\0\0", 4))) {
        width = 4;
    } else if (text.starts_with(std::string("\0\0\xFE\xFF", 4))) {
        width = 4;
        bigEndian = true;
    } else if (text.starts_with("\xFF\xFE")) {
        width = 2;
    } else if (text.starts_with("\xFE\xFF")) {
        width = 2;
        bigEndian = true;
    }
    const auto valueAt = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < width; ++k) {
            const auto byte =
                static_cast<unsigned char>(text[at + (bigEndian ? k : width - 1 - k)]);
            value = value << 8U | byte;
        }
        return value;
    };
    std::string lineFeed(width, '\0');
    lineFeed[bigEndian ? width - 1 : 0] = '\n';

    std::string result;
    std::size_t at = 0;
    for (; at + width <= text.size(); at += width) {
        if (valueAt(at) != '\r') {
            result += text.substr(at, width);
            continue;
        }
        if (at + 2 * width <= text.size() && valueAt(at + width) == '\n') {
            result += lineFeed;
            at += width;
        } else {
            result += keepLoneCarriageReturns ? text.substr(at, width) : lineFeed;
        }
    }
    return result + text.substr(at);
}

}  // namespace corvale::test_support
