#include "corvale/dialogue/main_program.h"

#include "corvale/conversion/line_ends.h"
#include "corvale/dialogue/output_name.h"
#include "corvale/save/text_file.h"
#include "dialogue/console.h"
#include "dialogue/failure_report.h"
#include "dialogue/file_name_question.h"
#include "dialogue/menu.h"
#include "dialogue/title_banner.h"
#include "dialogue/version.h"

#include <cerrno>
#include <ostream>
#include <string>
#include <string_view>

namespace corvale {

namespace {

// Made when used, not at start-up, where no memory to make them could be reported.
constexpr std::string_view productTitle = "Corvale  TXT Converter";

constexpr std::int32_t convertSelection = 1;
constexpr std::int32_t exitSelection = 2;

Menu mainMenu()
{
    const std::string title(productTitle);
    Menu menu(1);
    menu.setTitle(title + " - Main Menu");
    menu.setItem("Convert txt to Linux", convertSelection);
    menu.setQuitItem("Exit " + title);
    return menu;
}

TitleBanner titleBanner()
{
    TitleBanner banner;
    banner.setTitle(std::string(productTitle));
    banner.setVersion(std::string(programVersion));
    banner.setDescription(
        "This program will attempt to convert your windows format TXT files to Linux format.");
    return banner;
}

}  // namespace

struct MainProgram::Screens {
    TitleBanner banner = titleBanner();
    Menu menu = mainMenu();
};

MainProgram::MainProgram() : screens(std::make_unique<Screens>()) {}

MainProgram::~MainProgram() = default;

int MainProgram::run(std::istream& in, std::ostream& out, std::ostream& errors)
{
    Console console(in, out, errors);
    return converse(console);
}

int MainProgram::run(std::istream& in, std::ostream& out, std::ostream& errors, LineEditor& editor)
{
    Console console(in, out, errors, editor);
    return converse(console);
}

int MainProgram::converse(Console& console)
{
    std::ostream& out = console.out();
    screens->banner.print(out);
    bool anyFailed = false;
    while (true) {
        const std::int32_t selection = screens->menu.show(console);
        const ReadOutcome read = console.lastRead();
        if (read == ReadOutcome::unfit) {
            // Not a whole number, or out of range: drop the rest of the line and ask again.
            console.dropLine();
            out << "Please type the number of a menu entry." << std::endl;
            continue;
        }
        if (read == ReadOutcome::typed && selection == exitSelection) {
            return anyFailed ? 1 : 0;
        }
        const Conversion conversion = read == ReadOutcome::typed && selection == convertSelection
                                          ? runConversion(console)
                                          : Conversion::saved;
        anyFailed = anyFailed || conversion == Conversion::failed;
        if (read == ReadOutcome::typed && conversion != Conversion::noName) {
            continue;
        }
        // Nobody can follow a dialogue that cannot be shown, so nothing more is said.
        if (console.lastRead() == ReadOutcome::failed) {
            out << "Could not read the input: " << console.failure() << "." << std::endl;
        } else if (console.lastRead() != ReadOutcome::outputFailed) {
            out << "Input ended." << std::endl;
        }
        return 1;
    }
}

MainProgram::Conversion MainProgram::runConversion(Console& console)
{
    std::ostream& out = console.out();
    TextFile file;
    const std::optional<OpenedFile> opened = askFileName(console);
    if (!opened) {
        return Conversion::noName;
    }
    if (const SaveOutcome prepared = file.prepareSave(defaultOutputName); !prepared.ok()) {
        out << describeSaveFailure(defaultOutputName, prepared) << std::endl;
        return Conversion::failed;
    }
    if (const LoadOutcome loaded = file.load(*opened); !loaded.ok()) {
        out << describeLoadFailure(opened->name, loaded) << std::endl;
        return Conversion::failed;
    }
    if (!file.rewrite(convertLineEnds)) {
        // The file the bytes were read into lost its room.
        out << describeSaveFailure(defaultOutputName, SaveOutcome::failed(ENOSPC)) << std::endl;
        return Conversion::failed;
    }
    if (const SaveOutcome saved = file.save(defaultOutputName); !saved.ok()) {
        out << describeSaveFailure(defaultOutputName, saved) << std::endl;
        return Conversion::failed;
    }
    out << "Conversion complete!" << std::endl;
    out << "File saved as " << defaultOutputName << "." << std::endl;
    return Conversion::saved;
}

}  // namespace corvale
