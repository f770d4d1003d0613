/*
 * Passes each call on to a FileReplacement it owns through a pointer, and empties the text file
 * once its bytes are committed.
 */
#include "corvale/save/pending_save.h"

#include "save/file_replacement.h"

namespace corvale {

PendingSave::PendingSave(std::string target, std::size_t threshold)
    : replacement(std::make_unique<FileReplacement>(std::move(target), threshold))
{
}

// Defined here, where FileReplacement is complete, as deleting it needs. A moved-from object holds
// none, so it may only be assigned to or destroyed.
PendingSave::PendingSave(PendingSave&&) noexcept = default;
PendingSave& PendingSave::operator=(PendingSave&&) noexcept = default;
PendingSave::~PendingSave() = default;

SaveOutcome PendingSave::prepare()
{
    return replacement->prepare();
}

Outcome<ByteBuffer> PendingSave::allocate(std::size_t size)
{
    return replacement->allocate(size);
}

SaveOutcome PendingSave::save(TextFile& file)
{
    SaveOutcome outcome = replacement->commit(file.buffer(), file.bytes().size());
    if (outcome.ok()) {
        // The bytes may now be the saved file's own memory, which must not be written again.
        file = TextFile();
    }
    return outcome;
}

const std::optional<LeftBehind>& PendingSave::leftBehind() const noexcept
{
    return replacement->leftBehind();
}

}  // namespace corvale
