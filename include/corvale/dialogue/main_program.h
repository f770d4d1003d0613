// The program's control flow: start-up, the main menu loop and the conversion command.
#pragma once

#include "corvale/dialogue/line_editor.h"

#include <iosfwd>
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
    [[nodiscard]] int run(std::istream& in, std::ostream& out, std::ostream& errors);
    // The same, with `in` reading the lines of `editor`, which shows the prompts itself.
    [[nodiscard]] int run(std::istream& in, std::ostream& out, std::ostream& errors,
                          LineEditor& editor);

private:
    // What came of one conversion command.
    enum class Conversion { saved, failed, noName };

    [[nodiscard]] int converse(Console& console);
    // Converts one file the user names.
    [[nodiscard]] static Conversion runConversion(Console& console);

    // The banner and the main menu.
    struct Screens;
    std::unique_ptr<Screens> screens;
};

}  // namespace corvale
