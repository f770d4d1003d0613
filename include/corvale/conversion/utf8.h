// Text written as UTF-8 for Linux tools: UTF-16 and UTF-32 with their byte-order mark re-encoded
// without it, a UTF-8 mark dropped.
#pragma once

#include "corvale/conversion/line_ends.h"
#include "corvale/system/outcome.h"

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace corvale {

// Why a text could not be written as UTF-8: EILSEQ where it is not valid in its form at
// `offset` (an unpaired surrogate, a unit past U+10FFFF, a unit cut short at the end); ENOMEM
// where no buffer for the result could be had; iconv_open's errno value (EINVAL) where the C
// library has no conversion from the text's form.
struct Utf8Problem {
    int error = 0;
    std::size_t offset = 0;
};

class Utf8Conversion;

// Writing a text that comes in pieces as UTF-8 without a byte-order mark: read in the units its
// mark tells (textUnitOf) and re-encoded through the C library's iconv; a text of single bytes
// loses a UTF-8 mark at its start and keeps every other byte as it is. A character whose units
// are split between two pieces comes out whole, and an offset in a problem counts from the text's
// start.
class Utf8Stream {
public:
    // For a text in units of `unit`, whose mark starts its first piece; iconv_open's errno value
    // where the C library has no conversion from that form.
    [[nodiscard]] static Outcome<Utf8Stream, Utf8Problem> open(TextUnit unit);

    Utf8Stream(Utf8Stream&& other) noexcept;
    Utf8Stream& operator=(Utf8Stream&& other) noexcept;
    ~Utf8Stream();

    // The next piece as UTF-8, valid until the next call; `last` where the text ends with it.
    // The bytes of a character not yet whole are kept for the next piece; at the end they are a
    // problem (EILSEQ).
    [[nodiscard]] Outcome<std::span<const std::byte>, Utf8Problem>
    convert(std::span<const std::byte> piece, bool last);

private:
    Utf8Stream(TextUnit unit, std::unique_ptr<Utf8Conversion> opened) noexcept;

    TextUnit form;
    // None for single bytes, which are kept as they are.
    std::unique_ptr<Utf8Conversion> conversion;
    // Whether the mark was looked for.
    bool started = false;
    // The bytes not written yet, as iconv reads them, and where the first of them stands in
    // the text; and what was written of them.
    std::vector<std::byte> staged;
    std::size_t stagedFrom = 0;
    std::vector<std::byte> written;
};

}  // namespace corvale
