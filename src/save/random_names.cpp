/*
 * Hands out name bytes from a pool, refilled from the kernel's random source once less than one
 * name is left.
 */
#include "corvale/save/random_names.h"

#include <algorithm>
#include <cerrno>
#include <sys/random.h>

namespace corvale {

std::size_t drawRandom(unsigned char* into, std::size_t size) noexcept
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t more = ::getrandom(into + got, size - got, 0);
        if (more < 0 && errno != EINTR) {
            break;
        }
        // An interrupted call returned -1, which counts as 0 here, so the loop tries again.
        got += static_cast<std::size_t>(std::max<ssize_t>(more, 0));
    }
    return got;
}

RandomNames::Bytes RandomNames::next() noexcept
{
    Bytes name{};
    if (drawnEnd - given < bytesPerName) {
        const std::size_t got = drawRandom(drawn.data(), drawn.size());
        given = 0;
        // Only whole names' worth is kept for later.
        drawnEnd = got - got % bytesPerName;
        // Where too little came for one name, what came is used, the rest stays zero, and the next
        // call draws again.
        if (drawnEnd == 0) {
            std::copy_n(drawn.begin(), got, name.begin());
            return name;
        }
    }
    std::copy_n(drawn.begin() + static_cast<std::ptrdiff_t>(given), bytesPerName, name.begin());
    // Given once only.
    std::fill_n(drawn.begin() + static_cast<std::ptrdiff_t>(given), bytesPerName, 0);
    given += bytesPerName;
    return name;
}

}  // namespace corvale
