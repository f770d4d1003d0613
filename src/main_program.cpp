#include "main_program.h"

#include "line_ends.h"

#include <istream>
#include <limits>
#include <ostream>
#include <string>

namespace corvale {

namespace {

const std::string productTitle = "Corvale  TXT Converter";
const std::string outputFileName = "LinText.txt";

constexpr std::int32_t convertSelection = 1;
constexpr std::int32_t exitSelection = 2;

}  // namespace

void convertLineEnds(TextFile& file) noexcept
{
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
    banner.print(out);
    while (true) {
        const std::int32_t selection = mainMenu.show(in, out);
        if (!out) {
            // Nobody can follow a dialogue that cannot be shown, so nothing more is done.
            return 1;
        }
        if (in.fail() && !in.eof()) {
            // Not a whole number, or out of range: drop the rest of the line and ask again.
            in.clear();
            in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            out << "Please type the number of a menu entry." << std::endl;
            continue;
        }
        if (in.fail() || (selection == convertSelection && !runConversion(in, out))) {
            out << "Input ended." << std::endl;
            return 1;
        }
        if (selection == exitSelection) {
            return 0;
        }
    }
}

bool MainProgram::runConversion(std::istream& in, std::ostream& out)
{
    TextFile file;
    const std::optional<std::string> name = TextFile::askFileName(in, out);
    if (!name) {
        return false;
    }
    if (Failure failure = file.load(*name)) {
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
