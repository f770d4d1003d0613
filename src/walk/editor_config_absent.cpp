// Built where EditorConfig's core library is not to be had (a static program cannot load it):
// a file below an .editorconfig cannot be judged, and is left as it is.
#include "walk/editor_config.h"

namespace corvale {

Outcome<std::optional<std::string>, EditorConfigProblem>
editorConfigEndOfLine(const std::string& /*path*/)
{
    return EditorConfigProblem{0, "this build of the program reads none", ""};
}

}  // namespace corvale
