// An owned, uninitialised block of bytes: the whole content of one file while it is converted.
#pragma once

#include "file_descriptor.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace corvale {

// Gives back the memory of a ByteBuffer: unmapped when it was mapped, else freed.
struct ReleaseBytes {
    std::size_t mappedLength = 0;
    void operator()(std::byte* memory) const noexcept;
};

class ByteBuffer {
public:
    ByteBuffer() = default;

    // A buffer of `size` bytes in memory, or nothing when the memory cannot be had.
    [[nodiscard]] static std::optional<ByteBuffer> allocate(std::size_t size);

    // A buffer of `size` bytes that are the content of a new unnamed file in `directory`, with
    // room for them reserved on disk, so that they can be given a name there later without
    // being copied. Nothing when that directory or its file system cannot provide one.
    [[nodiscard]] static std::optional<ByteBuffer> allocateAsFile(const std::string& directory,
                                                                  std::size_t size);

    // A buffer of `size` bytes whose content is to be saved into `directory`, held the way that
    // makes reading, converting and saving them fastest at that size; nothing when no memory
    // can be had.
    [[nodiscard]] static std::optional<ByteBuffer> allocateToSave(const std::string& directory,
                                                                  std::size_t size);

    [[nodiscard]] std::byte* data() noexcept { return bytes.get(); }
    [[nodiscard]] const std::byte* data() const noexcept { return bytes.get(); }
    [[nodiscard]] std::size_t size() const noexcept { return length; }

    // The unnamed file that holds the bytes, or -1 when they are in plain memory.
    [[nodiscard]] int file() const noexcept { return backingFile.get(); }

private:
    std::unique_ptr<std::byte, ReleaseBytes> bytes;
    std::size_t length = 0;
    FileDescriptor backingFile{-1};
};

}  // namespace corvale
