/*
 * Checks every argument before printing anything, so one unknown argument refuses the whole
 * command line with status 2 and leaves `out` untouched.
 */
#include "command_line.h"

#include <ostream>

namespace corvale {

namespace {

constexpr std::string_view usage =
    "Usage: corvale-txt [--help | --version]\n"
    "Converts a text file with Windows line ends (CR LF) into one with Linux line ends (LF).\n"
    "\n"
    "At its menu the program asks for the name of the file to convert, and writes the\n"
    "converted text to LinText.txt in the current folder; the file named is never changed.\n"
    "\n"
    "      --help     show this help and exit\n"
    "      --version  show the version and the licence, and exit\n"
    "\n"
    "The manual: man corvale-txt\n";

constexpr std::string_view version =
    "corvale-txt 0.1\n"
    "Licence: MIT (Expat). This is free software: you may change and pass it on.\n";

}  // namespace

std::optional<int> answerCommandLine(std::span<const std::string_view> arguments, std::ostream& out,
                                     std::ostream& errors)
{
    if (arguments.empty()) {
        return std::nullopt;
    }
    for (const std::string_view argument : arguments) {
        if (argument != "--help" && argument != "--version") {
            errors << "corvale-txt: unrecognised argument '" << argument << "'\n"
                   << "Try 'corvale-txt --help' for more information." << std::endl;
            return 2;
        }
    }
    // With several known arguments the first decides: `--version --help` prints the version only.
    out << (arguments.front() == "--help" ? usage : version) << std::flush;
    // The flush comes before this test, so that a write that fails only when the buffer is
    // emptied, as on a full disk, still gives status 1.
    return out ? 0 : 1;
}

}  // namespace corvale
