// Touching the bytes of a mapped file without dying of SIGBUS, which the kernel sends where a
// page of it cannot be had (a file system out of room, an I/O error).
#pragma once

#include "corvale/system/byte_buffer.h"
#include "corvale/system/outcome.h"

#include <cstddef>
#include <span>

namespace corvale {

// Runs `rewrite` over `bytes`, part of a mapped file, and returns what it returns. Fails with
// ENOSPC where touching them faulted (a page of a file that cannot be had most often means a full
// file system); the bytes are then partly rewritten and must not be used. A bus error elsewhere
// ends the program, as SIGBUS does by default.
[[nodiscard]] Outcome<std::size_t> rewriteGuarded(std::span<std::byte> bytes,
                                                  ByteRewrite rewrite) noexcept;

}  // namespace corvale
