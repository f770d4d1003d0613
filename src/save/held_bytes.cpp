/*
 * Sizes and maps the held file on the first successful call; later calls return a view of that
 * same mapping.
 */
#include "save/held_bytes.h"

#include <cerrno>
#include <sys/stat.h>

namespace corvale {

Outcome<std::span<const std::byte>> HeldBytes::get()
{
    if (!mapped) {
        struct stat status {};
        if (::fstat(holder, &status) != 0) {
            return SystemError{errno};
        }
        ByteBuffer bytes;
        // mmap refuses a length of zero, so an empty file keeps the default buffer.
        if (status.st_size > 0) {
            Outcome<ByteBuffer> mapping =
                ByteBuffer::mapForReading(holder, static_cast<std::size_t>(status.st_size));
            if (!mapping.ok()) {
                return mapping.problem();
            }
            bytes = std::move(mapping.value());
        }
        // Set only on success, so a call after a failure tries again.
        mapped.emplace(std::move(bytes));
    }
    return std::span<const std::byte>(mapped->data(), mapped->size());
}

}  // namespace corvale
