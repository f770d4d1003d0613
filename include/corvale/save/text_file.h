// One file to convert: its whole content as bytes, loaded into the buffer its save will write,
// and that save.
#pragma once

#include "corvale/save/save_outcome.h"
#include "corvale/system/byte_buffer.h"
#include "corvale/system/opened_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace corvale {

// What came of loading a file.
struct LoadOutcome {
    enum class Problem {
        none,
        // The file named could not be opened as a regular file any more; `error` says why.
        noLongerOpens,
        // 2 GiB or more: a byte count must fit a signed 32-bit number.
        tooLarge,
        noMemory,
        // A read failed; `error` holds its errno value.
        readFailed,
        // The file grew or shrank while it was read, or reports no true size.
        changedWhileRead,
    };

    Problem problem = Problem::none;
    int error = 0;

    [[nodiscard]] bool ok() const noexcept { return problem == Problem::none; }
    bool operator==(const LoadOutcome&) const = default;
};

class FileReplacement;

class TextFile {
public:
    TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    TextFile(TextFile&&) noexcept;
    TextFile& operator=(TextFile&&) noexcept;
    ~TextFile();

    // Finds where the content will be saved under `name`, so that `load` can hold it the way
    // that saves it fastest there. Fails where a save under that name would be refused.
    [[nodiscard]] SaveOutcome prepareSave(const std::string& name);

    // Reads the whole opened file, from its start. On failure the content is empty and nothing
    // should be written.
    [[nodiscard]] LoadOutcome load(const OpenedFile& opened);
    // Opens the named file and reads it whole, as above.
    [[nodiscard]] LoadOutcome load(const std::string& name);
    // Reads `descriptor` (a pipe, say) until it ends, as above.
    [[nodiscard]] LoadOutcome loadStream(int descriptor);

    // Replaces the named file with the content, as FileReplacement::commit says: all or nothing
    // where the folder allows it. On success the content is handed over to the file, and this
    // holds nothing more.
    [[nodiscard]] SaveOutcome save(const std::string& name);

    // The valid bytes, `data[0..count)`; never more than the buffer holds.
    [[nodiscard]] std::span<std::byte> bytes() noexcept;
    [[nodiscard]] std::int32_t size() const noexcept { return count; }

    // Rewrites the valid bytes in place with `rewrite` and lowers their count to what it returns.
    // False where the bytes are held in a file that could not take them any more (its file
    // system ran out of room): then they are partly rewritten and must not be saved.
    [[nodiscard]] bool rewrite(ByteRewrite rewriteBytes) noexcept;

private:
    // Sets the byte count to the size the opened file had when it was opened.
    [[nodiscard]] LoadOutcome fileSize(const OpenedFile& opened);

    ByteBuffer data;
    std::int32_t count = 0;
    // The save prepared for the bytes, where one is.
    std::unique_ptr<FileReplacement> output;
};

}  // namespace corvale
