// An owned, uninitialised block of bytes: in memory, or a file mapped to be read.
#pragma once

#include "corvale/system/outcome.h"

#include <cstddef>
#include <memory>
#include <span>

namespace corvale {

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

    // The first `size` (more than 0) bytes of `file`, mapped to be read only where they are
    // read: its pages are read in as they are touched, and none is touched here. The mapping
    // does not need the descriptor kept open.
    [[nodiscard]] static Outcome<ByteBuffer> mapForReading(int file, std::size_t size);

    [[nodiscard]] std::byte* data() noexcept { return bytes.get(); }
    [[nodiscard]] const std::byte* data() const noexcept { return bytes.get(); }
    [[nodiscard]] std::size_t size() const noexcept { return length; }

private:
    std::unique_ptr<std::byte, ReleaseBytes> bytes;
    std::size_t length = 0;
};

}  // namespace corvale
