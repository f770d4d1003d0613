// One file to convert: asking the user for its name, and holding its whole content as bytes.
#pragma once

#include "byte_buffer.h"
#include "console.h"
#include "file_replacement.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace corvale {

// Why a file operation did not complete, as one line for the user; nothing when it succeeded.
using Failure = std::optional<std::string>;

class TextFile {
public:
    // Asks for a file name until one names a regular file that opens for reading, and returns
    // it. A word typed is taken as the name; where it does not open, the word with the rest of
    // its line (less whitespace at the end) is tried, so that names with blanks can be typed as
    // they stand. Nothing when the input ends or fails before such a name was typed.
    [[nodiscard]] static std::optional<std::string> askFileName(Console& console);

    // Sets the byte count to the size of the named file.
    [[nodiscard]] Failure fileSize(const std::string& name);

    // Finds where the content will be saved under `name`, so that `load` can hold it the way
    // that saves it fastest there. Fails where a save under that name would be refused.
    [[nodiscard]] Failure prepareSave(const std::string& name);

    // Reads the whole named file. On failure the content is empty and nothing should be written.
    [[nodiscard]] Failure load(const std::string& name);

    // Replaces the named file with the content, as FileReplacement::commit says: all or nothing
    // where the folder allows it. On success the content is handed over to the file, and this
    // holds nothing more.
    [[nodiscard]] Failure save(const std::string& name);

    // The valid bytes, `data[0..count)`; never more than the buffer holds.
    [[nodiscard]] std::span<std::byte> bytes() noexcept;
    [[nodiscard]] std::int32_t size() const noexcept { return count; }

    // Lowers the number of valid bytes after the content was rewritten shorter in place.
    void shrinkTo(std::int32_t newCount) noexcept;

private:
    ByteBuffer data;
    std::int32_t count = 0;
    std::optional<FileReplacement> output;
};

}  // namespace corvale
