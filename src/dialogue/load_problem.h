// Why the dialogue could not read a file to convert, and the largest it takes.
#pragma once

#include "corvale/system/opened_file.h"
#include "corvale/system/outcome.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace corvale {

// Why a file could not be read.
struct LoadProblem {
    enum class Kind {
        // 2 GiB or more: the dialogue's byte count is a signed 32-bit number.
        tooLarge,
        noMemory,
        // A read failed; `error` holds its errno value.
        readFailed,
        // The file grew or shrank while it was read, or reports no true size.
        changedWhileRead,
    };

    Kind kind = Kind::readFailed;
    int error = 0;

    bool operator==(const LoadProblem&) const = default;
};

// The most bytes the dialogue converts: its count is a signed 32-bit number.
inline constexpr auto largestLoadable =
    static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// `tooLarge` where the opened file has more bytes than the dialogue counts.
[[nodiscard]] inline Outcome<void, LoadProblem> checkLoadable(const OpenedFile& opened) noexcept
{
    if (opened.status.st_size > static_cast<off_t>(largestLoadable)) {
        return LoadProblem{LoadProblem::Kind::tooLarge};
    }
    return {};
}

}  // namespace corvale
