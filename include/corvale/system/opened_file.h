// A regular file opened for reading, with the name it was opened by and its status then.
#pragma once

#include "corvale/system/file_descriptor.h"

#include "corvale/system/outcome.h"

#include <string>
#include <sys/stat.h>

namespace corvale {

struct OpenedFile {
    std::string name;
    FileDescriptor file{-1};
    struct stat status {};
};

// Opens `name` for reading, following symbolic links, where it names a regular file; else the
// reason: the open's or fstat's errno value, ENOENT for an empty name, EINVAL for one with a NUL
// byte, EISDIR for a folder and ENXIO for anything else that is not a regular file. A named pipe
// or a device is turned down at once, without waiting for a writer.
[[nodiscard]] Outcome<OpenedFile> openRegularFile(const std::string& name);

}  // namespace corvale
