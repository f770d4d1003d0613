// Rewriting Windows line ends (CR LF) as Linux line ends (LF) in a buffer of bytes.
#pragma once

#include <cstddef>
#include <span>

namespace corvale {

inline constexpr std::byte carriageReturn{13};
inline constexpr std::byte lineFeed{10};

// Rewrites `bytes` in place and returns the new length, never more than the old one. A CR LF pair
// becomes one LF; a CR followed by anything else, or at the very end, becomes one LF and the byte
// after it is kept. Every other byte is kept as it is, in order. Uses the fastest way below.
[[nodiscard]] std::size_t convertLineEnds(std::span<std::byte> bytes) noexcept;

// The same conversion one byte at a time, for any processor.
[[nodiscard]] std::size_t convertLineEndsPortable(std::span<std::byte> bytes) noexcept;

#if defined(__SSE2__)
// The same conversion sixteen bytes at a time where no CR stands among them.
[[nodiscard]] std::size_t convertLineEndsSse2(std::span<std::byte> bytes) noexcept;
#endif

}  // namespace corvale
