// Ownership of one open POSIX file descriptor, closed when its owner goes away.
#pragma once

#include "corvale/system/outcome.h"

#include <array>
#include <cstddef>
#include <span>

namespace corvale {

class FileDescriptor {
public:
    explicit FileDescriptor(int opened) noexcept : descriptor(opened) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();

    [[nodiscard]] bool isOpen() const noexcept { return descriptor >= 0; }
    [[nodiscard]] int get() const noexcept { return descriptor; }

    // Closes now. The descriptor is gone even where the close fails.
    [[nodiscard]] Outcome<void> close() noexcept;

private:
    int descriptor;
};

// Reads until `into` is full or the file ends: the number of bytes read.
[[nodiscard]] Outcome<std::size_t> readFully(int descriptor, std::span<std::byte> into) noexcept;

// As above, but stops where it has `enough` bytes, just so many, where the caller knows the file
// to end there: its end is then not read. Past them it reads on to the end.
[[nodiscard]] Outcome<std::size_t> readFully(int descriptor, std::span<std::byte> into,
                                             std::size_t enough) noexcept;

// Writes all of `bytes`; EIO where a write takes none.
[[nodiscard]] Outcome<void> writeFully(int descriptor, std::span<const std::byte> bytes) noexcept;

// "/proc/self/fd/N" for the descriptor `descriptor`: a name that opens or links the file itself.
[[nodiscard]] std::array<char, 32> procPathOf(int descriptor) noexcept;

}  // namespace corvale
