/*
 * Turns the arguments of the command line into one CommandLine, or into text printed at once for
 * help, version and usage errors. readCommandLine walks the arguments once, gathering file names,
 * an output name and the switches in an InPlaceRun, and checks that they go together after the
 * last one is read, so their order does not matter to those checks. Its result carries an exit
 * status where the program is to stop, a single file operand, or a run over several files; all
 * three empty means no file was named. The switches table drives both the lettered and the long
 * forms.
 */
#include "corvale/dialogue/command_line.h"

#include "corvale/dialogue/output_name.h"
#include "dialogue/version.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace corvale {

namespace {

// The help text, built from adjacent literals that the compiler joins. The default output name is
// spliced in twice, so the text follows that constant when it changes.
std::string usage()
{
    // Held as a std::string so that + joins it to the literals on both sides; two bare literals
    // cannot be added.
    const std::string output = defaultOutputName;
    return "Usage: corvale-txt [-h | --help | --version]\n"
           "  or:  corvale-txt [-u] [-o NAME | --output=NAME] FILE\n"
           "  or:  corvale-txt -i [-r [-x]] [-v] [-k] [-u] [--force] [--lone-cr] [--no-declared]\n"
           "                     FILE...\n"
           "  or:  corvale-txt --check [-r [-x]] [-z] [-u] [--force] [--lone-cr] [--no-declared]\n"
           "                     FILE...\n"
           "Converts a text file with Windows line ends (CR LF) into one with Linux line ends "
           "(LF).\n"
           "\n"
           "Without FILE, the program asks at its menu for the name of the file to convert, and\n"
           "writes the converted text to " +
           output +
           " in the current folder. With FILE, it converts\n"
           "FILE the same way without asking, and prints nothing unless it fails; the file named "
           "is\n"
           "not changed. FILE - reads standard input. With -i, each FILE is converted into "
           "itself.\n"
           "\n"
           "  corvale-txt -ri .  makes every Windows text file in this folder and below Linux "
           "text\n"
           "\n"
           "With -i or --check only CR LF is a line end: a lone CR is kept, as data. A file that\n"
           "the project declares CR LF, CR or not text is left as it is, even with --force:\n"
           "-text, binary, eol=crlf or -crlf in .gitattributes (read as git reads them), or\n"
           "end_of_line = crlf or cr in .editorconfig. A file declared text is converted though\n"
           "it holds a NUL. So the .gitattributes line  *.bat text eol=crlf  keeps batch files\n"
           "CR LF, as cmd.exe needs them; -v names the line that kept each one.\n"
           "\n"
           "  -o, --output=NAME  write the converted text to NAME instead of " +
           output +
           ";\n"
           "                     - writes it to standard output\n"
           "  -i, --in-place     convert each FILE into itself, all or nothing, keeping its\n"
           "                     owner, mode, ACL, attributes and hard links; a file with no CR\n"
           "                     LF is not written, and one that looks binary (a NUL byte,\n"
           "                     unless it is UTF-16 or UTF-32) is left alone\n"
           "  -r, --recursive    with -i, a FILE that is a folder stands for the files in it and\n"
           "                     in its folders (links not followed; .git, .hg and .svn left out)\n"
           "  -x, --one-file-system\n"
           "                     with -r, enter no mount point below a FILE named: neither\n"
           "                     another file system nor a bind mount\n"
           "  -v, --verbose      with -i, say on standard error what was done with each file\n"
           "  -j, --jobs=N       with -i or --check, convert N files at once (by default as many\n"
           "                     as there are processors); what is said is the same\n"
           "  -k, --keep-time    with -i, a converted file keeps its access and modification\n"
           "                     times\n"
           "  -u, --utf8         write UTF-16 and UTF-32 (with their mark) as UTF-8, and drop a\n"
           "                     UTF-8 mark\n"
           "      --force        with -i, convert files that look binary too\n"
           "      --check        write nothing: name each FILE that would change, with its CR LF\n"
           "                     and lone CRs, on standard output; exit status 1 where any would\n"
           "  -z, --null         with --check, end each name with a NUL byte instead\n"
           "      --lone-cr      with -i or --check, a CR not followed by LF becomes LF too, as\n"
           "                     for a file named alone (old Mac text)\n"
           "      --no-declared  with -i or --check, convert as if no .gitattributes or\n"
           "                     .editorconfig declared anything\n"
           "  -h, --help         show this help and exit\n"
           "      --version      show the version and the licence, and exit\n"
           "\n"
           "The manual: man corvale-txt\n";
}

// The text for --version: the program's name and version on the first line, the licence on the
// second.
std::string version()
{
    return "corvale-txt " + std::string(programVersion) +
           "\n"
           "Licence: MIT (Expat). This is free software: you may change and pass it on.\n";
}

// A switch of the command line: its letter (none for --force and --check), its long name, and
// what it sets.
struct Switch {
    // '\0' stands for no letter, and the loop over the letters passes such a switch by.
    char letter;
    std::string_view name;
    // A pointer to the flag in InPlaceRun, so that one assignment through run.* serves every row
    // of the table.
    bool InPlaceRun::*member;
};

// A new switch with a letter needs that letter in switchLetters as well: without it, an argument
// holding the letter is not taken as a group of switches and ends up refused. A switch with only a
// long name needs no more than its row here, and any rule on what it goes with is added after the
// loop in readCommandLine.
constexpr std::array switches{
    Switch{'i', "--in-place", &InPlaceRun::inPlace},
    Switch{'r', "--recursive", &InPlaceRun::recursive},
    Switch{'v', "--verbose", &InPlaceRun::verbose},
    Switch{'x', "--one-file-system", &InPlaceRun::oneFileSystem},
    Switch{'k', "--keep-time", &InPlaceRun::keepTime},
    Switch{'z', "--null", &InPlaceRun::nulEnded},
    Switch{'u', "--utf8", &InPlaceRun::utf8},
    Switch{'\0', "--force", &InPlaceRun::force},
    Switch{'\0', "--check", &InPlaceRun::check},
    Switch{'\0', "--lone-cr", &InPlaceRun::loneCr},
    Switch{'\0', "--no-declared", &InPlaceRun::noDeclared},
};

// The letters of the switches, which may come together after one dash.
constexpr std::string_view switchLetters = "irxvkzu";

// A usage error: what is wrong, and where to learn more.
CommandLine refused(TextOutput& errors, const std::string& problem)
{
    errors << "corvale-txt: " << problem << "\n"
           << "Try 'corvale-txt --help' for more information." << endLine;
    // Status 2 marks a usage error, apart from the 1 given where help or version text could not be
    // written. The two empty members leave nothing to convert.
    return {2, std::nullopt, std::nullopt};
}

}  // namespace

// Reads left to right and stops at the first argument that decides the outcome: an unknown one
// before --help is refused, while --help before an unknown one prints the help. The views are
// copied into strings, so what is returned does not depend on the arguments staying alive.
CommandLine readCommandLine(std::span<const std::string_view> arguments, TextOutput& out,
                            TextOutput& errors)
{
    std::vector<std::string> files;
    // Empty until an -o is met, so that an output name given can be told from none given. Where
    // several are given, the last one holds.
    std::optional<std::string> output;
    bool optionsEnded = false;
    // Filled for a single file too: its flags are then what the checks after the loop look at, and
    // only utf8 is carried over to the operand.
    InPlaceRun run;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string_view argument = arguments[at];
        // True for a dash followed by nothing but switch letters, as -ri or -xrv. The size test
        // keeps a lone dash out and guards the look at the first byte. One foreign letter spoils
        // the whole group: -rh is not split into -r and -h but refused.
        const bool letters = argument.size() > 1 && argument[0] == '-' &&
                             argument.find_first_not_of(switchLetters, 1) == std::string_view::npos;
        // Finds a long name only where the whole argument equals it, so abbreviations such as
        // --verb are not accepted.
        const auto* const named =
            std::find_if(switches.begin(), switches.end(),
                         [argument](const Switch& option) { return option.name == argument; });
        // Tested before any option, so that after -- even a name like -i is a file. A lone dash is
        // an operand, and so is an empty argument, as it does not start with a dash.
        if (optionsEnded || argument == "-" || !argument.starts_with('-')) {
            files.emplace_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h" || argument == "--version") {
            out << (argument == "--version" ? version() : usage());
            // The flush comes before the status is chosen, so help that could not be written, to a
            // full disk for one, ends with 1 and not 0.
            return {out.flush() ? 0 : 1, std::nullopt, std::nullopt};
        } else if (letters) {
            // One or more of the switches' letters, as -ri.
            for (const Switch& option : switches) {
                // The order of the letters and repeats make no difference: -ri, -ir and -rir set
                // the same two flags.
                if (option.letter != '\0' &&
                    argument.find(option.letter) != std::string_view::npos) {
                    run.*option.member = true;
                }
            }
        } else if (named != switches.end()) {
            run.*named->member = true;
        } else if (argument == "-j" || argument == "--jobs" || argument.starts_with("--jobs=") ||
                   (argument.starts_with("-j") && !argument.starts_with("--"))) {
            std::string_view count;
            if (argument == "-j" || argument == "--jobs") {
                // The count must be a further argument; this test keeps the step to the next one
                // from running past the end.
                if (at + 1 == arguments.size()) {
                    return refused(errors,
                                   "option '" + std::string(argument) + "' requires an argument");
                }
                // Moving the index on uses the argument up, so the loop does not read it again as
                // a file name.
                count = arguments[++at];
            } else {
                // Skips the 7 characters of --jobs= or the 2 of -j: both --jobs=8 and -j8 leave 8.
                count = argument.substr(argument.starts_with("--") ? 7 : 2);
            }
            std::size_t jobs = 0;
            const auto [end, problem] =
                std::from_chars(count.data(), count.data() + count.size(), jobs);
            // The whole text must be a number. For 4x, from_chars stops at the x, short of the
            // end; an empty count, a minus sign or a value too large for the type comes back as an
            // error. As 0 is refused too, a count accepted here is above 0, which the later test
            // of run.jobs relies on.
            if (problem != std::errc() || end != count.data() + count.size() || jobs == 0 ||
                jobs > 1024) {
                return refused(errors, "invalid number of jobs '" + std::string(count) +
                                           "' (a whole number from 1 to 1024)");
            }
            run.jobs = jobs;
        } else if (argument == "-o" || argument == "--output") {
            if (at + 1 == arguments.size()) {
                return refused(errors,
                               "option '" + std::string(argument) + "' requires an argument");
            }
            // The next argument is taken whatever it looks like: after -o, even -i is a name and
            // sets no switch.
            output = std::string(arguments[++at]);
        } else if (argument.starts_with("--output=")) {
            output = std::string(argument.substr(std::string_view("--output=").size()));
        } else if (argument.starts_with("-o")) {
            output = std::string(argument.substr(2));
        } else {
            return refused(errors, "unrecognised argument '" + std::string(argument) + "'");
        }
    }
    // Comes before the split between runs and single files, so -z is refused with -i alone as well
    // as with neither.
    if (run.nulEnded && !run.check) {
        return refused(errors, "-z goes with --check");
    }
    // From here the two kinds of work part: a run over FILEs always returns inside this block, so
    // the checks below it see only a command line without -i and --check.
    if (run.inPlace || run.check) {
        if (output) {
            return refused(errors, run.check ? "--check writes nothing and takes no -o"
                                             : "-i converts each FILE into itself and takes no -o");
        }
        if (files.empty()) {
            return refused(errors, "missing file operand");
        }
        // Applies to a dash given after -- too, as the list no longer tells the two apart.
        if (std::find(files.begin(), files.end(), "-") != files.end()) {
            return refused(errors, "standard input (-) goes with -o, not with -i or --check");
        }
        run.files = std::move(files);
        return {std::nullopt, std::nullopt, std::move(run)};
    }
    if (run.loneCr || run.noDeclared) {
        return refused(errors, "--lone-cr and --no-declared go with -i or --check");
    }
    if (run.recursive || run.verbose || run.force || run.keepTime || run.oneFileSystem ||
        run.jobs > 0) {
        return refused(errors, "-r, -x, -v, -k, -j and --force go with -i");
    }
    // Names the second file, the first one too many: for a.txt b.txt the message speaks of b.txt.
    if (files.size() > 1) {
        return refused(errors, "extra operand '" + files[1] +
                                   "' (to convert several files each into itself, use -i)");
    }
    // An output name alone has nothing to convert and is refused; with neither, the empty result
    // stands for no file named.
    if (files.empty()) {
        if (output) {
            return refused(errors, "missing file operand");
        }
        return {};
    }
    FileOperand operand{files.front()};
    // Without -o the operand keeps the output it was constructed with.
    if (output) {
        operand.output = *output;
    }
    operand.utf8 = run.utf8;
    return {std::nullopt, operand, std::nullopt};
}

}  // namespace corvale
