// What both fuzz targets need: a check that stops the run where it fails, and whole-file reads.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace corvale::fuzz_support {

// Ends the run at once, so that the fuzzer keeps the input that broke the rule.
inline void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace corvale::fuzz_support
