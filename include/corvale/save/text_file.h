// The whole content of one file to convert, as bytes.
#pragma once

#include "corvale/system/byte_buffer.h"
#include "corvale/system/outcome.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

namespace corvale {

// The most bytes a TextFile can count: its count is a signed 32-bit number.
inline constexpr auto largestTextFile =
    static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

class TextFile {
public:
    // No bytes.
    TextFile() = default;
    // The first `valid` bytes of `held`.
    TextFile(ByteBuffer held, std::int32_t valid) noexcept : data(std::move(held)), count(valid) {}

    // The valid bytes, `data[0..count)`.
    [[nodiscard]] std::span<std::byte> bytes() noexcept;
    [[nodiscard]] std::int32_t size() const noexcept { return count; }
    // The buffer the bytes are held in, which may be more than they are.
    [[nodiscard]] const ByteBuffer& buffer() const noexcept { return data; }

    // Rewrites the valid bytes in place with `rewriteBytes` and lowers their count to what it
    // returns. ENOSPC where the bytes are held in a file whose file system could take them no
    // more: they are then partly rewritten and must not be saved.
    [[nodiscard]] Outcome<void> rewrite(ByteRewrite rewriteBytes) noexcept;

private:
    ByteBuffer data;
    std::int32_t count = 0;
};

}  // namespace corvale
