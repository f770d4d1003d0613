// A regular file opened for reading, with the name it was opened by and its status then.
#pragma once

#include "corvale/system/file_descriptor.h"

#include <optional>
#include <string>
#include <sys/stat.h>

namespace corvale {

struct OpenedFile {
    std::string name;
    FileDescriptor file{-1};
    struct stat status {};
};

// Opens `name` for reading, following symbolic links, where it names a regular file; nothing
// otherwise. A named pipe or a device is turned down at once, without waiting for a writer.
[[nodiscard]] std::optional<OpenedFile> openRegularFile(const std::string& name);

}  // namespace corvale
