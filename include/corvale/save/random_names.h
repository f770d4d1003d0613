// Randomness for the names of temporary files, drawn from the kernel many names' worth at a time
// rather than once for each name: each name has as many random bytes as one drawn alone.
#pragma once

#include <array>
#include <cstddef>

namespace corvale {

class RandomNames {
public:
    // The random bytes of one name.
    static constexpr std::size_t bytesPerName = 12;
    using Bytes = std::array<unsigned char, bytesPerName>;

    // Bytes no name was made of before. Where the kernel gives fewer, those of a name are what it
    // gave and zeros: less random, which O_EXCL keeps unique all the same.
    [[nodiscard]] Bytes next() noexcept;

private:
    static constexpr std::size_t namesAtOnce = 32;

    std::array<unsigned char, bytesPerName * namesAtOnce> drawn{};
    // Where the bytes not yet given start, and where those drawn end.
    std::size_t given = 0;
    std::size_t drawnEnd = 0;
};

// As many random bytes as `into` holds, or fewer where the kernel has none to give: how many.
[[nodiscard]] std::size_t drawRandom(unsigned char* into, std::size_t size) noexcept;

}  // namespace corvale
