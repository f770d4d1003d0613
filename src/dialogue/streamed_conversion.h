// Converting a text read from a descriptor a block at a time, each block handed on as soon as it
// is converted: a file or a pipe of any length, in the memory of a block.
#pragma once

#include "corvale/conversion/line_end_stream.h"
#include "corvale/conversion/utf8.h"
#include "corvale/save/save_outcome.h"
#include "corvale/system/outcome.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>

namespace corvale {

// The bytes read at a time: on 1 GiB here, 128 KiB blocks took 1.2 times as long, 256 KiB 1.15.
inline constexpr std::size_t streamBlock = std::size_t{1} << 20;

// Why a streamed conversion stopped.
struct StreamProblem {
    enum class Kind {
        // Reading the input failed; `error` holds the errno value.
        readFailed,
        // Handing a block on failed; `written` holds what the handler failed with, and `error`
        // its errno value.
        writeFailed,
        noMemory,
        // The text could not be written as UTF-8; `utf8` says why and where.
        notUtf8,
    };

    Kind kind = Kind::readFailed;
    int error = 0;
    Utf8Problem utf8{};
    SaveProblem written = SystemError{};
};

// The one conversion of a text that comes a block at a time: its line ends as convertLineEnds
// converts them, its lone CRs as `lone` says, then, with `utf8`, its form as Utf8Stream writes it.
class BlockConversion {
public:
    explicit BlockConversion(bool utf8,
                             LoneCarriageReturns lone = LoneCarriageReturns::converted) noexcept
        : lines(lone), toUtf8(utf8)
    {
    }

    // Converts the next piece, which LineEndStream::convert takes as it takes it, and returns the
    // bytes to write, valid until the next call; `carried()` bytes at the end of `bytes` are left
    // for the next piece.
    [[nodiscard]] Outcome<std::span<const std::byte>, StreamProblem>
    convert(std::span<std::byte> bytes, bool last);

    [[nodiscard]] std::size_t carried() const noexcept { return lines.carried(); }

private:
    LineEndStream lines;
    bool toUtf8;
    std::optional<Utf8Stream> asUtf8;
};

// Reads `input` from where it stands to its end, converts its line ends as convertLineEnds
// converts a whole text (with `utf8`, then writes it as Utf8Stream does), and hands each converted
// block to `write` in order: the number of bytes read. Where the text is of single bytes and
// holds both a NUL byte and a CR, `looksBinary` is called once with the offset of its first NUL,
// before the block that made it known is handed on.
[[nodiscard]] Outcome<std::size_t, StreamProblem>
convertStreamed(int input, bool utf8,
                const std::function<Outcome<void, SaveProblem>(std::span<const std::byte>)>& write,
                const std::function<void(std::size_t)>& looksBinary);

}  // namespace corvale
