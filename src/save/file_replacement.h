// Saving bytes under a name where a plain open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666) may
// write, and all or nothing wherever the folder allows it: the new content goes into a file
// beside the old one that already has what the old one had, and takes its name once complete.
#pragma once

#include "corvale/save/save_outcome.h"
#include "corvale/system/byte_buffer.h"
#include "corvale/system/file_descriptor.h"
#include "save/output_path.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvale {

class FileReplacement {
public:
    // Saves under `target`; `threshold` is the size from which bytes are held in a file rather
    // than in memory, those to be saved and an old file's kept for a write in place
    // (`fileBackedFrom` but in tests).
    explicit FileReplacement(std::string target, std::size_t threshold = corvale::fileBackedFrom)
        : name(std::move(target)), fileBackedFrom(threshold)
    {
    }

    [[nodiscard]] const std::string& target() const noexcept { return name; }

    // Finds where the name leads and decides how the bytes will take its place. Refused wherever
    // the kernel would refuse the plain open with Debian's link protections on
    // (fs.protected_symlinks=1, fs.protected_regular=2), whatever this machine's settings; only a
    // regular file is ever replaced. The replacing file is made in the folder the name leads to;
    // where it cannot take the name there (a folder that takes no new names, a file that is a
    // mount point or has other hard links), the bytes will be written into the existing file.
    [[nodiscard]] SaveOutcome prepare();

    // A buffer for `size` bytes that are to be saved here, held the way that saves them fastest:
    // from `fileBackedFrom` on, where the folder allows it, an unnamed file in the target's folder
    // that already has all the saved file will have; else memory.
    [[nodiscard]] Outcome<ByteBuffer> allocate(std::size_t size);

    // Saves the first `count` bytes of `buffer` under the name, preparing first where `prepare`
    // was not called. On failure, and on an ending signal meanwhile, an existing file stays as
    // it was and nothing is left behind: a temporary file is removed, and a file written in
    // place is given back the old bytes kept before its first byte was overwritten. The problem
    // says what is left only where that fails too (`restoreError`) or a new file could not be
    // removed (`leftEmpty`, `leftBehind`).
    [[nodiscard]] SaveOutcome commit(const ByteBuffer& buffer, std::size_t count);

    // A temporary file of a way tried first that could not be removed, where the save then went
    // another way and succeeded.
    [[nodiscard]] const std::optional<LeftBehind>& leftBehind() const noexcept { return trial; }

private:
    // How the bytes take the place of what the name had.
    enum class Way {
        // A file made beside takes the name, where there is none yet.
        create,
        // A file made beside with what the old one had replaces it.
        replace,
        // The bytes are written into the file that has the name, or one made under it.
        inPlace,
    };

    [[nodiscard]] SaveOutcome nameUnnamedFile(int file, std::span<const std::byte> bytes);
    [[nodiscard]] SaveOutcome writeTemporaryFile(std::span<const std::byte> bytes);
    [[nodiscard]] SaveOutcome writeInPlace(std::span<const std::byte> bytes);
    // Writes the bytes over those of the existing file, whose old length is `oldSize`; EAGAIN
    // where the name no longer leads to it.
    [[nodiscard]] SaveOutcome overwrite(std::span<const std::byte> bytes, off_t oldSize);
    // Whether the name, walked again, still leads to the existing file.
    [[nodiscard]] bool nameLeadsToExisting() const;
    [[nodiscard]] SaveOutcome writeNewFileInPlace(std::span<const std::byte> bytes) const;
    [[nodiscard]] SaveOutcome prepareOnce();
    // The target's last component, which the temporary names start with.
    [[nodiscard]] std::string_view baseName() const noexcept;
    // Whether `buffer` is held in the unnamed file that `allocate` made.
    [[nodiscard]] bool heldInTheUnnamedFile(const ByteBuffer& buffer) const noexcept;

    std::string name;
    std::size_t fileBackedFrom;
    bool prepared = false;
    OutputPath path;
    Way way = Way::create;
    // The existing file, opened for writing: what a new file takes its metadata from, and where
    // the bytes go in place.
    FileDescriptor existing{-1};
    // The unnamed file made by `allocate` for this preparation, held open here so that it stays
    // that file: a buffer is matched to it by device and inode, which a closed file would give
    // to the next one made, as it would give its descriptor's number.
    FileDescriptor unnamedFile{-1};
    // Set where a new file could not take what the old one has, or could not be made in the
    // folder at all: the bytes go into the old file instead, as the plain open writes them.
    bool inPlaceInstead = false;
    std::optional<LeftBehind> trial;
};

}  // namespace corvale
