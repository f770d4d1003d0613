// The program's control flow: start-up, the main menu loop and the conversion command.
#pragma once

#include "corvale/dialogue/line_editor.h"
#include "corvale/system/byte_source.h"
#include "corvale/system/opened_file.h"
#include "corvale/system/text_output.h"

#include <memory>

namespace corvale {

class Console;

class MainProgram {
public:
    // Makes the banner and the menu now, before the dialogue runs: where there is no memory even
    // for them, the program ends at start-up with its own line.
    MainProgram();
    MainProgram(const MainProgram&) = delete;
    MainProgram& operator=(const MainProgram&) = delete;
    ~MainProgram();

    // Runs the whole console dialogue and returns the exit status: 0 when the user chose to
    // exit and every conversion asked for was saved; 1 when one could not be loaded or saved,
    // when the input ended first, or when `out` failed, which ends the dialogue at its next read.
    // What the dialogue leaves unsaid, such as why a name does not open, goes to `errors`.
    [[nodiscard]] int run(ByteSource& in, TextOutput& out, TextOutput& errors,
                          const Terminals& terminals = {});
    // The same, reading the lines of `editor`, which shows the prompts itself.
    [[nodiscard]] int run(LineEditor& editor, TextOutput& out, TextOutput& errors,
                          const Terminals& terminals = {});

private:
    [[nodiscard]] int converse(Console& console);
    // Converts the file the user named, saved as LinText.txt; false where it could not be.
    [[nodiscard]] static bool convert(Console& console, const OpenedFile& opened);

    // The banner and the main menu.
    struct Screens;
    std::unique_ptr<Screens> screens;
};

}  // namespace corvale
