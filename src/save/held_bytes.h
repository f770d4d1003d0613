// The bytes written to a save, read back from the file that holds them only where a way needs
// them copied: a file made beside that takes the name as it is never reads them.
#pragma once

#include "corvale/system/byte_buffer.h"
#include "corvale/system/outcome.h"

#include <cstddef>
#include <optional>
#include <span>

namespace corvale {

class HeldBytes {
public:
    // The bytes of `file`, which holds them from its start to its end.
    explicit HeldBytes(int file) noexcept : holder(file) {}

    // All of them, mapped the first time they are asked for.
    [[nodiscard]] Outcome<std::span<const std::byte>> get();

private:
    int holder;
    std::optional<ByteBuffer> mapped;
};

}  // namespace corvale
