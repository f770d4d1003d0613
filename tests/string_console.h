// A console's two ends held in strings, for the tests and fuzz targets that drive the dialogue
// in-process.
#pragma once

#include "corvale/system/byte_source.h"
#include "corvale/system/text_output.h"

#include <string>
#include <string_view>

namespace corvale::test_support {

// Typed input held in a string, handed to the console in one read.
class StringInput : public ByteSource {
public:
    explicit StringInput(std::string typed) : text(std::move(typed)) {}

    [[nodiscard]] Outcome<std::size_t> readInto(std::string& typed) override
    {
        const std::size_t count = text.size() - given;
        typed.append(text, given);
        given = text.size();
        return count;
    }

    // What no read has taken yet.
    [[nodiscard]] std::string rest() const { return text.substr(given); }

private:
    std::string text;
    std::size_t given = 0;
};

// Output kept in a string; or refused with `error`, as by a closed terminal.
class StringOutput : public TextOutput {
public:
    StringOutput() = default;
    explicit StringOutput(int error) noexcept : refusal(error) {}

    // What was handed on.
    [[nodiscard]] const std::string& text() const noexcept { return shown; }

protected:
    [[nodiscard]] Outcome<void> deliver(std::string_view text) noexcept override
    {
        if (refusal == 0) {
            shown += text;
            return {};
        }
        return SystemError{refusal};
    }

private:
    std::string shown;
    int refusal = 0;
};

}  // namespace corvale::test_support
