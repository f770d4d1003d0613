/*
 * Appends to the caller's text what one `read` gives, at most 8192 bytes, starting over when a
 * signal interrupts it; a count of 0 means the input has ended.
 */
#include "corvale/system/descriptor_input.h"

#include <array>
#include <cerrno>
#include <unistd.h>

namespace corvale {

Outcome<std::size_t> DescriptorInput::readInto(std::string& typed)
{
    std::array<char, 8192> chunk{};
    ssize_t got = -1;
    do {
        got = ::read(descriptor, chunk.data(), chunk.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return SystemError{errno};
    }
    typed.append(chunk.data(), static_cast<std::size_t>(got));
    return static_cast<std::size_t>(got);
}

}  // namespace corvale
