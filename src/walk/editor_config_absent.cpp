// Built where EditorConfig's core library is not to be had (a static program cannot load it):
// .editorconfig files are not read.
#include "walk/editor_config.h"

namespace corvale {

std::optional<std::string> editorConfigEndOfLine(const std::string& /*path*/)
{
    return std::nullopt;
}

}  // namespace corvale
