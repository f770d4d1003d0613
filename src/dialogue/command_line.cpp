#include "corvale/dialogue/command_line.h"

#include "corvale/dialogue/output_name.h"
#include "dialogue/version.h"

#include <vector>

namespace corvale {

namespace {

std::string usage()
{
    const std::string output = defaultOutputName;
    return "Usage: corvale-txt [--help | --version]\n"
           "  or:  corvale-txt [-o NAME | --output=NAME] FILE\n"
           "Converts a text file with Windows line ends (CR LF) into one with Linux line ends "
           "(LF).\n"
           "\n"
           "Without FILE, the program asks at its menu for the name of the file to convert, and\n"
           "writes the converted text to " +
           output +
           " in the current folder. With FILE, it converts\n"
           "FILE the same way without asking, and prints nothing unless it fails. The file named "
           "is\n"
           "never changed. FILE - reads standard input.\n"
           "\n"
           "  -o, --output=NAME  write the converted text to NAME instead of " +
           output +
           ";\n"
           "                     - writes it to standard output\n"
           "      --help         show this help and exit\n"
           "      --version      show the version and the licence, and exit\n"
           "\n"
           "The manual: man corvale-txt\n";
}

std::string version()
{
    return "corvale-txt " + std::string(programVersion) +
           "\n"
           "Licence: MIT (Expat). This is free software: you may change and pass it on.\n";
}

// A usage error: what is wrong, and where to learn more.
CommandLine refused(TextOutput& errors, const std::string& problem)
{
    errors << "corvale-txt: " << problem << "\n"
           << "Try 'corvale-txt --help' for more information." << endLine;
    return {2, std::nullopt};
}

}  // namespace

CommandLine readCommandLine(std::span<const std::string_view> arguments, TextOutput& out,
                            TextOutput& errors)
{
    std::vector<std::string> files;
    std::optional<std::string> output;
    bool optionsEnded = false;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string_view argument = arguments[at];
        if (optionsEnded || argument == "-" || !argument.starts_with('-')) {
            files.emplace_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "--version") {
            out << (argument == "--help" ? usage() : version());
            return {out.flush() ? 0 : 1, std::nullopt};
        } else if (argument == "-o" || argument == "--output") {
            if (at + 1 == arguments.size()) {
                return refused(errors,
                               "option '" + std::string(argument) + "' requires an argument");
            }
            output = std::string(arguments[++at]);
        } else if (argument.starts_with("--output=")) {
            output = std::string(argument.substr(std::string_view("--output=").size()));
        } else if (argument.starts_with("-o")) {
            output = std::string(argument.substr(2));
        } else {
            return refused(errors, "unrecognised argument '" + std::string(argument) + "'");
        }
    }
    if (files.size() > 1) {
        return refused(errors, "extra operand '" + files[1] + "'");
    }
    if (files.empty()) {
        if (output) {
            return refused(errors, "missing file operand");
        }
        return {};
    }
    FileOperand operand{files.front()};
    if (output) {
        operand.output = *output;
    }
    return {std::nullopt, operand};
}

}  // namespace corvale
