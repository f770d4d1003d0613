/*
 * Owns a file descriptor and closes it at most once, and moves bytes through descriptors in full
 * where a single system call may stop short. A descriptor of -1 means that nothing is held: moving
 * from an object leaves it so, which makes its later `close` do nothing.
 */
#include "corvale/system/file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <utility>

namespace corvale {

namespace {

// Linux moves at most this much in one read or write call; larger requests come back short.
constexpr std::size_t largestTransfer = 0x7ffff000;

}  // namespace

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1))
{
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        static_cast<void>(close());
        descriptor = std::exchange(other.descriptor, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    static_cast<void>(close());
}

Outcome<void> FileDescriptor::close() noexcept
{
    if (descriptor < 0) {
        return {};
    }
    // The number is given up before the call, so even a failed close is not tried again: by then
    // the number may belong to another file.
    return fromCall(::close(std::exchange(descriptor, -1)));
}

Outcome<std::size_t> readFully(int descriptor, std::span<std::byte> into) noexcept
{
    return readFully(descriptor, into, into.size());
}

// Stops when the count is exactly `enough`, which spares a further read that would just report the
// end. A read that goes past `enough` keeps the loop running until `into` is full or the input
// ends.
Outcome<std::size_t> readFully(int descriptor, std::span<std::byte> into,
                               std::size_t enough) noexcept
{
    std::size_t count = 0;
    while (count < into.size() && count != enough) {
        const ssize_t got =
            ::read(descriptor, into.data() + count, std::min(into.size() - count, largestTransfer));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return SystemError{errno};
        }
        if (got == 0) {
            break;
        }
        count += static_cast<std::size_t>(got);
    }
    return count;
}

Outcome<void> writeFully(int descriptor, std::span<const std::byte> bytes) noexcept
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(descriptor, bytes.data() + done,
                                    std::min(bytes.size() - done, largestTransfer));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return SystemError{errno};
        }
        // Trying again after a write of nothing could loop for ever.
        if (put == 0) {
            return SystemError{EIO};
        }
        done += static_cast<std::size_t>(put);
    }
    return {};
}

std::array<char, 32> procPathOf(int descriptor) noexcept
{
    std::array<char, 32> path{};
    // At most 14 characters of prefix, 11 of number and the final zero: 26 of the 32.
    static_cast<void>(std::snprintf(path.data(), path.size(), "/proc/self/fd/%d", descriptor));
    return path;
}

}  // namespace corvale
