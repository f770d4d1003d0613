// Ownership of one open POSIX file descriptor, closed when its owner goes away.
#pragma once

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

    // Closes now; 0, or the errno value of the failure.
    [[nodiscard]] int close() noexcept;

private:
    int descriptor;
};

// Reads until `into` is full, the file ends or an error occurs, and sets `count` to the number of
// bytes read; returns 0, or the errno value of the read that failed.
[[nodiscard]] int readFully(int descriptor, std::span<std::byte> into, std::size_t& count) noexcept;

// Writes all `size` bytes; returns 0, or the errno value of the write that failed.
[[nodiscard]] int writeFully(int descriptor, const std::byte* from, std::size_t size) noexcept;

}  // namespace corvale
