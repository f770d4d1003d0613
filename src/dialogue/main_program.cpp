#include "corvale/dialogue/main_program.h"

#include "corvale/conversion/line_ends.h"
#include "corvale/dialogue/output_name.h"
#include "corvale/save/save_in_progress.h"
#include "corvale/system/file_descriptor.h"
#include "dialogue/console.h"
#include "dialogue/failure_report.h"
#include "dialogue/file_name_question.h"
#include "dialogue/load_problem.h"
#include "dialogue/menu.h"
#include "dialogue/shown_name.h"
#include "dialogue/streamed_conversion.h"
#include "dialogue/title_banner.h"
#include "dialogue/version.h"

#include <string>
#include <string_view>

namespace corvale {

namespace {

// Made when used, not at start-up, where no memory to make them could be reported.
constexpr std::string_view productTitle = "Corvale  TXT Converter";

constexpr std::int32_t convertSelection = 1;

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

int MainProgram::run(ByteSource& in, TextOutput& out, TextOutput& errors,
                     const Terminals& terminals)
{
    Console console(in, out, errors, terminals);
    return converse(console);
}

int MainProgram::run(LineEditor& editor, TextOutput& out, TextOutput& errors,
                     const Terminals& terminals)
{
    Console console(editor, out, errors, terminals);
    return converse(console);
}

int MainProgram::converse(Console& console)
{
    TextOutput& out = console.out();
    screens->banner.print(out);
    bool anyFailed = false;
    while (true) {
        Reply<std::int32_t> reply = screens->menu.show(console);
        if (reply.outcome == ReadOutcome::unfit) {
            // Not a whole number, or out of range: drop the rest of the line and ask again.
            console.dropLine();
            out << "Please type the number of a menu entry." << endLine;
            continue;
        }
        if (reply.value == screens->menu.quitNumber()) {
            return anyFailed ? 1 : 0;
        }
        if (reply.value == convertSelection) {
            const Reply<OpenedFile> named = askFileName(console);
            if (named.value) {
                anyFailed = !convert(console, *named.value) || anyFailed;
                continue;
            }
            // How the read of the name ended, which ends the dialogue as the menu's would.
            reply = Reply<std::int32_t>::from(named);
        } else if (reply.value) {
            // Another number: the menu again.
            continue;
        }
        // Nobody can follow a dialogue that cannot be shown, so nothing more is said.
        if (reply.outcome == ReadOutcome::failed) {
            out << "Could not read the input: " << readFailureReason(reply.failure) << "."
                << endLine;
        } else if (reply.outcome != ReadOutcome::outputFailed) {
            out << "Input ended." << endLine;
        }
        return 1;
    }
}

bool MainProgram::convert(Console& console, const OpenedFile& opened)
{
    TextOutput& out = console.out();
    const Terminals& terminals = console.onTerminals();
    const std::string shown = shownName(opened.name, terminals.out);
    if (const Outcome<void, LoadProblem> loadable = checkLoadable(opened); !loadable.ok()) {
        out << describeLoadFailure(shown, loadable.problem()) << endLine;
        if (loadable.problem().kind == LoadProblem::Kind::tooLarge) {
            console.errors() << describeCommandForLargeFile(opened.name, terminals.errors)
                             << endLine;
        }
        return false;
    }
    Outcome<SaveInProgress, SaveProblem> begun = SaveInProgress::begin(defaultOutputName);
    if (!begun.ok()) {
        out << (begun.problem().kind == SaveProblem::Kind::noBuffer
                    ? describeLoadFailure(shown, {LoadProblem::Kind::noMemory})
                    : describeSaveFailure(defaultOutputName, begun.problem()))
            << endLine;
        return false;
    }
    SaveInProgress& output = begun.value();
    const Outcome<std::size_t, StreamProblem> converted = convertStreamed(
        opened.file.get(), false,
        [&output](std::span<const std::byte> block) { return output.write(block); },
        [&console, &opened, &terminals](std::size_t nul) {
            console.errors() << describeBinary(opened.name, static_cast<std::ptrdiff_t>(nul),
                                               terminals.errors)
                             << endLine;
        });
    if (!converted.ok()) {
        const StreamProblem& problem = converted.problem();
        out << (problem.kind == StreamProblem::Kind::writeFailed
                    ? describeSaveFailure(defaultOutputName, problem.written)
                    : describeLoadFailure(shown, loadProblemOf(problem)))
            << endLine;
        return false;
    }
    // What was read is the file as it was when it was opened, or the save would mix two of its
    // states.
    if (converted.value() != static_cast<std::size_t>(opened.status.st_size)) {
        out << describeLoadFailure(shown, {LoadProblem::Kind::changedWhileRead}) << endLine;
        return false;
    }
    const Outcome<SaveMade, SaveProblem> saved = output.commit();
    if (!saved.ok()) {
        out << describeSaveFailure(defaultOutputName, saved.problem()) << endLine;
        return false;
    }
    if (const std::optional<LeftBehind>& left = saved.value().leftBehind) {
        console.errors() << describeLeftBehind(defaultOutputName, *left) << endLine;
    }
    out << "Conversion complete!" << endLine;
    out << "File saved as " << defaultOutputName << "." << endLine;
    return true;
}

}  // namespace corvale
