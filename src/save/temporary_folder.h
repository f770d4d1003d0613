// The folder the program keeps bytes of its own in, files that no name needs.
#pragma once

namespace corvale {

// $TMPDIR, else /tmp.
[[nodiscard]] const char* temporaryFolder() noexcept;

}  // namespace corvale
