/*
 * Turns a file's bytes into a new UTF-8 TextFile, checking the size before the count is narrowed
 * to std::int32_t, which could otherwise overflow.
 */
#include "dialogue/text_as_utf8.h"

#include <cerrno>

namespace corvale {

Outcome<TextFile, Utf8Problem> asUtf8Text(TextFile& file)
{
    Outcome<Utf8Text, Utf8Problem> written = asUtf8(file.bytes());
    if (!written.ok()) {
        return written.problem();
    }
    if (written.value().count > largestTextFile) {
        return Utf8Problem{EFBIG};
    }
    return TextFile(std::move(written.value().bytes),
                    static_cast<std::int32_t>(written.value().count));
}

}  // namespace corvale
