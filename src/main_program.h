// The program's control flow: start-up, the main menu loop and the conversion command.
#pragma once

#include "menu.h"
#include "text_file.h"
#include "title_banner.h"

#include <iosfwd>

namespace corvale {

// Rewrites the file's content with Linux line ends and lowers its byte count to match; false
// where the content could not be touched any more (TextFile::rewrite).
[[nodiscard]] bool convertLineEnds(TextFile& file) noexcept;

class MainProgram {
public:
    MainProgram();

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

    void setUp();
    [[nodiscard]] int converse(Console& console);
    // Converts one file the user names.
    [[nodiscard]] static Conversion runConversion(Console& console);

    Menu mainMenu{1};
    TitleBanner banner;
};

}  // namespace corvale
