// Fuzzes the whole dialogue: any bytes typed must end the program (by selection 2 or the end of
// input) without a crash or a hang, leave the input files as they were and no stray files, and
// report a conversion only when "LinText.txt" holds the right bytes.
#include "corvale/dialogue/main_program.h"
#include "fuzz_support.h"
#include "string_console.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace {

using corvale::fuzz_support::check;
using corvale::fuzz_support::readFile;

namespace fs = std::filesystem;

// The files a run starts with, and what converting each gives.
const std::map<std::string, std::pair<std::string, std::string>> seeds = {
    {"a.txt", {"one\r\ntwo\r\n", "one\ntwo\n"}},
    {"b.txt", {"x\ry\r\r\n\n", "x\ny\n\n\n"}},
    {"e.txt", {"", ""}},
};

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++found;
    }
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Without '/', every name typed stays inside the scratch directory.
    std::string typed(reinterpret_cast<const char*>(data), size);
    std::replace(typed.begin(), typed.end(), '/', '_');

    const fs::path previous = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "corvale-fuzz-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    const fs::path scratch = pattern;
    fs::current_path(scratch);
    for (const auto& [name, contents] : seeds) {
        std::ofstream(name, std::ios::binary) << contents.first;
    }
    fs::create_directory("folder");

    corvale::test_support::StringInput in(typed);
    corvale::test_support::StringOutput out;
    corvale::test_support::StringOutput errors;
    corvale::MainProgram program;
    const int status = program.run(in, out, errors);
    const std::string shown = out.text();

    check(status == 0 || status == 1);
    for (const auto& [name, contents] : seeds) {
        check(readFile(name) == contents.first);
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
        names.insert(entry.path().filename().string());
    }
    const std::size_t reported = occurrences(shown, "Conversion complete!\n");
    check(reported == occurrences(shown, "File saved as LinText.txt.\n"));
    if (reported == 0) {
        check(names.size() == seeds.size() + 1);
    } else {
        check(names.size() == seeds.size() + 2 && names.count("LinText.txt") == 1);
        const std::string saved = readFile("LinText.txt");
        check(std::any_of(seeds.begin(), seeds.end(),
                          [&saved](const auto& seed) { return seed.second.second == saved; }));
    }

    fs::current_path(previous);
    fs::remove_all(scratch);
    return 0;
}
