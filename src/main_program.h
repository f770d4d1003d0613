// The program's control flow: start-up, the main menu loop and the conversion command.
#pragma once

#include "menu.h"
#include "text_file.h"
#include "title_banner.h"

#include <iosfwd>

namespace corvale {

// Rewrites the file's content with Linux line ends and lowers its byte count to match.
void convertLineEnds(TextFile& file) noexcept;

class MainProgram {
public:
    MainProgram();

    // Runs the whole console dialogue and returns the exit status: 0 when the user chose to
    // exit, 1 when the input ended first or `out` failed, which ends it at the next menu.
    [[nodiscard]] int run(std::istream& in, std::ostream& out);

private:
    void setUp();
    // Converts one file the user names; false when the input ended or failed before a name was
    // typed.
    [[nodiscard]] static bool runConversion(Console& console);

    Menu mainMenu{1};
    TitleBanner banner;
};

}  // namespace corvale
