/*
 * Runs a menu dialogue that rewrites a text file's CR LF line ends as LF and saves the result
 * under a fixed name. The loop in run shows the menu and leaves a conversion to runConversion,
 * which takes one TextFile through prepareSave, load, convertLineEnds and save. Both read through
 * one Console, whose lastRead decides whether the loop asks again or ends.
 */
#include "main_program.h"

#include "file_name_question.h"
#include "line_ends.h"

#include <ostream>
#include <string>

namespace corvale {

namespace {

const std::string productTitle = "Corvale  TXT Converter";
const std::string outputFileName = "LinText.txt";

constexpr std::int32_t convertSelection = 1;
// Must equal what the menu returns for its quit item, as setQuitItem is given no number.
constexpr std::int32_t exitSelection = 2;

}  // namespace

void convertLineEnds(TextFile& file) noexcept
{
    // Works in place: the 4 bytes a, CR, LF, b become 3, and the file is then cut to that length.
    const std::size_t newCount = convertLineEnds(file.bytes());
    file.shrinkTo(static_cast<std::int32_t>(newCount));
}

MainProgram::MainProgram()
{
    setUp();
}

void MainProgram::setUp()
{
    mainMenu.setTitle(productTitle + " - Main Menu");
    mainMenu.setItem("Convert txt to Linux", convertSelection);
    mainMenu.setQuitItem("Exit " + productTitle);

    banner.setTitle(productTitle);
    banner.setVersion("0.1");
    banner.setDescription(
        "This program will attempt to convert your windows format TXT files to Linux format.");
}

int MainProgram::run(std::istream& in, std::ostream& out)
{
    Console console(in, out);
    banner.print(out);
    while (true) {
        const std::int32_t selection = mainMenu.show(console);
        if (!out) {
            // Nobody can follow a dialogue that cannot be shown, so nothing more is done.
            return 1;
        }
        // Must come before the next test, which ends the run on any outcome but typed.
        if (console.lastRead() == ReadOutcome::unfit) {
            // Not a whole number, or out of range: drop the rest of the line and ask again.
            console.dropLine();
            out << "Please type the number of a menu entry." << std::endl;
            continue;
        }
        if (console.lastRead() != ReadOutcome::typed ||
            (selection == convertSelection && !runConversion(console))) {
            if (console.lastRead() == ReadOutcome::failed) {
                out << "Could not read the input: " << console.failure() << "." << std::endl;
            } else {
                out << "Input ended." << std::endl;
            }
            return 1;
        }
        if (selection == exitSelection) {
            return 0;
        }
    }
}

// Returns false only when askFileName yields no file, which ends the run; a failed step is
// reported and returns true, so the menu comes back.
bool MainProgram::runConversion(Console& console)
{
    std::ostream& out = console.out();
    TextFile file;
    const std::optional<OpenedFile> opened = askFileName(console);
    if (!opened) {
        return false;
    }
    if (Failure failure = file.prepareSave(outputFileName)) {
        out << *failure << std::endl;
        return true;
    }
    if (Failure failure = file.load(*opened)) {
        out << *failure << std::endl;
        return true;
    }
    convertLineEnds(file);
    if (Failure failure = file.save(outputFileName)) {
        out << *failure << std::endl;
        return true;
    }
    out << "Conversion complete!" << std::endl;
    out << "File saved as LinText.txt." << std::endl;
    return true;
}

}  // namespace corvale
