// A save of bytes under one name, found and decided on before the bytes are read, so that they
// can be read into what saves them fastest there.
#pragma once

#include "corvale/save/save_outcome.h"
#include "corvale/save/text_file.h"
#include "corvale/system/byte_buffer.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace corvale {

class FileReplacement;

class PendingSave {
public:
    // Saves under `target`; `threshold` is the size from which bytes are held in a file rather
    // than in memory (`fileBackedFrom` but in tests).
    explicit PendingSave(std::string target, std::size_t threshold = fileBackedFrom);
    PendingSave(const PendingSave&) = delete;
    PendingSave& operator=(const PendingSave&) = delete;
    PendingSave(PendingSave&& other) noexcept;
    PendingSave& operator=(PendingSave&& other) noexcept;
    ~PendingSave();

    // Finds where the target leads and how its file will be replaced. Fails where a save under
    // that name would be refused; then nothing is prepared.
    [[nodiscard]] SaveOutcome prepare();

    // A buffer for `size` bytes to be saved here, held the way that saves them fastest (a big
    // file's in an unnamed file beside the target, once prepared); ENOMEM where none can be had.
    [[nodiscard]] Outcome<ByteBuffer> allocate(std::size_t size);

    // Replaces the target with the bytes of `file`, all or nothing where the folder allows it,
    // preparing first where `prepare` was not called. On success the bytes are handed over to
    // the saved file and `file` holds none.
    [[nodiscard]] SaveOutcome save(TextFile& file);

    // A temporary file that a successful save could not remove, from a way it tried first.
    [[nodiscard]] const std::optional<LeftBehind>& leftBehind() const noexcept;

private:
    std::unique_ptr<FileReplacement> replacement;
};

}  // namespace corvale
