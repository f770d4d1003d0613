// Ownership of one open POSIX file descriptor, closed when its owner goes away.
#pragma once

#include <cstddef>
#include <sys/types.h>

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

    // Closes now and says whether the system reported success; errno tells why it did not.
    [[nodiscard]] bool close() noexcept;

private:
    int descriptor;
};

// Reads until `size` bytes have arrived, the file ends or an error occurs; returns the number of
// bytes read, or -1 with errno set on an error.
[[nodiscard]] ssize_t readFully(int descriptor, std::byte* into, std::size_t size) noexcept;

// Writes all `size` bytes; returns 0, or the errno value of the write that failed.
[[nodiscard]] int writeFully(int descriptor, const std::byte* from, std::size_t size) noexcept;

}  // namespace corvale
