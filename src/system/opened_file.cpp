#include "corvale/system/opened_file.h"

#include <fcntl.h>

namespace corvale {

std::optional<OpenedFile> openRegularFile(const std::string& name)
{
    if (name.empty() || name.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    OpenedFile opened{name,
                      FileDescriptor(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))};
    if (!opened.file.isOpen() || ::fstat(opened.file.get(), &opened.status) != 0 ||
        !S_ISREG(opened.status.st_mode)) {
        return std::nullopt;
    }
    return opened;
}

}  // namespace corvale
