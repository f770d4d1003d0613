// An owned, uninitialised block of bytes: the whole content of one file while it is converted.
#pragma once

#include "corvale/system/file_descriptor.h"
#include "corvale/system/outcome.h"

#include <cstddef>
#include <memory>
#include <span>

namespace corvale {

// From this size on, the bytes of a file are best held in an unnamed file that becomes the saved
// file (see ByteBuffer::mapFile); below it, in memory. The measurements behind it are in
// docs/performance.md.
inline constexpr std::size_t fileBackedFrom = std::size_t{64} << 20;

// A rewrite of bytes in place that returns their new length. It must hold no resource that a
// jump out of it would leak (no allocation, no lock), as the conversion functions do.
using ByteRewrite = std::size_t (*)(std::span<std::byte>) noexcept;

// Gives back the memory of a ByteBuffer: unmapped when it was mapped, else freed.
struct ReleaseBytes {
    std::size_t mappedLength = 0;
    void operator()(std::byte* memory) const noexcept;
};

class ByteBuffer {
public:
    ByteBuffer() = default;

    // A buffer of `size` bytes in memory; ENOMEM where the memory cannot be had.
    [[nodiscard]] static Outcome<ByteBuffer> allocate(std::size_t size);

    // A buffer of `size` (more than 0) bytes that are the content of `file`, a new unnamed file,
    // with room for them reserved on disk, so that the file can take a name later without the
    // bytes being copied. Fails where the room or the mapping cannot be had.
    [[nodiscard]] static Outcome<ByteBuffer> mapFile(FileDescriptor file, std::size_t size);
    // The first `size` (more than 0) bytes of `file`, mapped to be read only where they are
    // read: its pages are read in as they are touched, and none is touched here.
    [[nodiscard]] static Outcome<ByteBuffer> mapForReading(FileDescriptor file, std::size_t size);

    // Makes the buffer `size` bytes long, keeping the bytes it has up to that; ENOMEM where the
    // memory cannot be had, when it stays as it was. Only for a buffer in memory.
    [[nodiscard]] Outcome<void> resize(std::size_t size);

    [[nodiscard]] std::byte* data() noexcept { return bytes.get(); }
    [[nodiscard]] const std::byte* data() const noexcept { return bytes.get(); }
    [[nodiscard]] std::size_t size() const noexcept { return length; }

    // The unnamed file that holds the bytes, or -1 when they are in plain memory.
    [[nodiscard]] int file() const noexcept { return backingFile.get(); }

private:
    // A buffer that owns the `size` bytes mapped at `mapped` from `file`, and the file.
    [[nodiscard]] static ByteBuffer ownMapping(void* mapped, std::size_t size,
                                               FileDescriptor file) noexcept;

    std::unique_ptr<std::byte, ReleaseBytes> bytes;
    std::size_t length = 0;
    FileDescriptor backingFile{-1};
};

}  // namespace corvale
