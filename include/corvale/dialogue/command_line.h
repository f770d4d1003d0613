// What the program does with its command line: none starts the dialogue; a file operand is
// converted without it; --help and --version are answered as GNU tools answer them; anything
// else is refused.
#pragma once

#include "corvale/dialogue/output_name.h"

#include "corvale/system/text_output.h"
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

// A file named on the command line, to be converted without the dialogue.
struct FileOperand {
    // The file to convert; "-" for standard input.
    std::string input;
    // Where the converted text goes; "-" for standard output.
    std::string output = defaultOutputName;
    // -u: UTF-16 and UTF-32 written as UTF-8, a UTF-8 mark dropped.
    bool utf8 = false;
};

// Files to convert each into itself (-i), with what was asked of the run.
struct InPlaceRun {
    std::vector<std::string> files;
    // -i: asked for; --check alone asks for a run too.
    bool inPlace = false;
    // -r: a folder named stands for the files in it and in its folders.
    bool recursive = false;
    // -x: with -r, no mount point below a folder named is entered.
    bool oneFileSystem = false;
    // -v: a line for each file on standard error, whatever came of it.
    bool verbose = false;
    // --force: a file that looks binary is converted all the same.
    bool force = false;
    // --check: nothing is written; each file that would change is named on standard output.
    bool check = false;
    // -z: with --check, each name ended by a NUL byte instead of a line of what it holds.
    bool nulEnded = false;
    // -k: a converted file keeps its access and modification times.
    bool keepTime = false;
    // -u: UTF-16 and UTF-32 written as UTF-8, a UTF-8 mark dropped.
    bool utf8 = false;
    // -j: how many files are converted at once; 0 for as many as there are processors.
    std::size_t jobs = 0;
    // --lone-cr: a CR not followed by LF becomes LF too, as the dialogue makes it (old Mac text);
    // without it only CR LF is a line end, and a lone CR is kept.
    bool loneCr = false;
    // --no-declared: files are converted as if .gitattributes and .editorconfig declared nothing.
    bool noDeclared = false;
    // How long a run lasts before a terminal shows how far it is.
    std::chrono::steady_clock::duration progressAfter = std::chrono::seconds(1);
};

// What the command line asks for.
struct CommandLine {
    // The exit status to end with at once, where the command line was answered (--help,
    // --version) or refused.
    std::optional<int> answered;
    // The file to convert instead of starting the dialogue.
    std::optional<FileOperand> operand;
    // The files to convert in place instead of starting the dialogue.
    std::optional<InPlaceRun> inPlace;
};

// Reads `arguments` (those after the program's name): answers --help and --version on `out`,
// and says on `errors` what is refused. Neither an answer nor an operand: the dialogue starts.
[[nodiscard]] CommandLine readCommandLine(std::span<const std::string_view> arguments,
                                          TextOutput& out, TextOutput& errors);

}  // namespace corvale
