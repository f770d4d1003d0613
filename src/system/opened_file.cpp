/*
 * Opens a file for reading and hands it back with its status, refusing whatever is not a regular
 * file.
 */
#include "corvale/system/opened_file.h"

#include <cerrno>
#include <fcntl.h>

namespace corvale {

Outcome<OpenedFile> openRegularFile(const std::string& name)
{
    if (name.empty()) {
        return SystemError{ENOENT};
    }
    if (name.find('\0') != std::string::npos) {
        return SystemError{EINVAL};
    }
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here before its type could
    // be checked.
    OpenedFile opened{name,
                      FileDescriptor(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))};
    if (!opened.file.isOpen() || ::fstat(opened.file.get(), &opened.status) != 0) {
        return SystemError{errno};
    }
    if (!S_ISREG(opened.status.st_mode)) {
        return SystemError{S_ISDIR(opened.status.st_mode) ? EISDIR : ENXIO};
    }
    return opened;
}

}  // namespace corvale
