/*
 * Hands out a text's valid bytes and rewrites them in place, never making them longer.
 */
#include "corvale/save/text_file.h"

#include "save/bus_error_guard.h"

#include <algorithm>

namespace corvale {

std::span<std::byte> TextFile::bytes() noexcept
{
    return {data.data(), std::min(static_cast<std::size_t>(count), data.size())};
}

Outcome<void> TextFile::rewrite(ByteRewrite rewriteBytes) noexcept
{
    const std::span<std::byte> valid = bytes();
    // Touching bytes mapped from a file can raise SIGBUS, hence the guard.
    const Outcome<std::size_t> newCount =
        data.file() >= 0 ? rewriteGuarded(valid, rewriteBytes) : rewriteBytes(valid);
    if (!newCount.ok()) {
        // The old count stays, though some bytes may be rewritten already.
        return newCount.problem();
    }
    count = static_cast<std::int32_t>(std::min(newCount.value(), valid.size()));
    return {};
}

}  // namespace corvale
