// Text written as UTF-8 for Linux tools: UTF-16 and UTF-32 with their byte-order mark re-encoded
// without it, a UTF-8 mark dropped.
#pragma once

#include "corvale/system/byte_buffer.h"
#include "corvale/system/outcome.h"

#include <cstddef>
#include <span>

namespace corvale {

// Why a text could not be written as UTF-8: EILSEQ where it is not valid in its form at
// `offset` (an unpaired surrogate, a unit past U+10FFFF, a unit cut short at the end); ENOMEM
// where no buffer for the result could be had; iconv_open's errno value (EINVAL) where the C
// library has no conversion from the text's form.
struct Utf8Problem {
    int error = 0;
    std::size_t offset = 0;
};

// The UTF-8 bytes of a text, in a buffer that may be longer than they are.
struct Utf8Text {
    ByteBuffer bytes;
    std::size_t count = 0;
};

// `bytes` as UTF-8 without a byte-order mark: read in the units their mark tells (textUnitOf) and
// re-encoded through the C library's iconv; a text of single bytes loses a UTF-8 mark at its
// start and keeps every other byte as it is.
[[nodiscard]] Outcome<Utf8Text, Utf8Problem> asUtf8(std::span<const std::byte> bytes);

}  // namespace corvale
