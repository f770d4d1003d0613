/*
 * Reads the environment anew on each call; an empty TMPDIR counts as unset.
 */
#include "save/temporary_folder.h"

#include <cstdlib>

namespace corvale {

const char* temporaryFolder() noexcept
{
    const char* const folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace corvale
