// Where the converted text goes unless the command line names another file.
#pragma once

namespace corvale {

inline constexpr const char* defaultOutputName = "LinText.txt";

}  // namespace corvale
