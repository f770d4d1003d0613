// The one-unit-at-a-time conversion, from any point on: the whole of the portable way, and the
// finish of the block-wise ways.
#pragma once

#include "line_ends.h"

namespace corvale {

// Converts the units at bytes[in..) into bytes[out..), where out <= in and `in` lies on a unit's
// start, and returns the new length.
[[nodiscard]] std::size_t convertUnitsFrom(std::span<std::byte> bytes, TextUnit unit,
                                           std::size_t in, std::size_t out) noexcept;

}  // namespace corvale
