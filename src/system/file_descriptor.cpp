#include "corvale/system/file_descriptor.h"

#include <algorithm>
#include <cerrno>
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

int FileDescriptor::close() noexcept
{
    if (descriptor < 0) {
        return 0;
    }
    // The descriptor is gone even when close reports an error, so it must not be closed again.
    return ::close(std::exchange(descriptor, -1)) == 0 ? 0 : errno;
}

int readFully(int descriptor, std::span<std::byte> into, std::size_t& count) noexcept
{
    count = 0;
    while (count < into.size()) {
        const ssize_t got =
            ::read(descriptor, into.data() + count, std::min(into.size() - count, largestTransfer));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            break;
        }
        count += static_cast<std::size_t>(got);
    }
    return 0;
}

int writeFully(int descriptor, const std::byte* from, std::size_t size) noexcept
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put =
            ::write(descriptor, from + done, std::min(size - done, largestTransfer));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (put == 0) {
            return EIO;
        }
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

}  // namespace corvale
