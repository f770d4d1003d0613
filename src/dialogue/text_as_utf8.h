// The bytes of a file to convert, written as UTF-8 (-u) once their line ends are converted.
#pragma once

#include "corvale/conversion/utf8.h"
#include "corvale/save/text_file.h"

namespace corvale {

// `file`'s valid bytes as UTF-8 without a mark (asUtf8), as a file to save; EFBIG where they are
// more than a TextFile counts.
[[nodiscard]] Outcome<TextFile, Utf8Problem> asUtf8Text(TextFile& file);

}  // namespace corvale
