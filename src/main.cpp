#include "corvale/dialogue/command_line.h"
#include "corvale/dialogue/file_operand.h"
#include "corvale/dialogue/in_place_run.h"
#include "corvale/dialogue/main_program.h"
#include "corvale/system/descriptor_input.h"
#include "corvale/system/descriptor_output.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

void reportNoMemory() noexcept
{
    constexpr std::string_view noMemory = "corvale-txt: not enough memory to run\n";
    static_cast<void>(::write(STDERR_FILENO, noMemory.data(), noMemory.size()));
}

// Memory that runs out before the dialogue starts ends the program at once: so little is left
// then that even the exception telling so may not be made.
[[noreturn]] void endForWantOfMemory()
{
    reportNoMemory();
    ::_exit(1);
}

// Whether the terminal TERM names can erase a line: not a dumb one, and one the terminal
// database has an entry for where ncurses looks for it.
bool terminalCanEraseLine()
{
    const char* const type = std::getenv("TERM");
    if (type == nullptr || *type == '\0' || std::strcmp(type, "dumb") == 0 ||
        std::strchr(type, '/') != nullptr) {
        return false;
    }
    const std::string entry = std::string(1, type[0]) + "/" + type;
    std::vector<std::string> folders;
    if (const char* const own = std::getenv("TERMINFO"); own != nullptr && *own != '\0') {
        folders.emplace_back(own);
    }
    if (const char* const home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        folders.push_back(std::string(home) + "/.terminfo");
    }
    for (const char* folder : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
        folders.emplace_back(folder);
    }
    return std::any_of(folders.begin(), folders.end(), [&entry](const std::string& folder) {
        return ::access((folder + "/" + entry).c_str(), R_OK) == 0;
    });
}

// The width of the terminal on standard error in columns; 0 where it cannot be told.
std::size_t errorsWidth()
{
    winsize size{};
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

int runProgram(int argc, char** argv)
{
    std::set_new_handler(endForWantOfMemory);
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    // The C++ library's streams are not used: setting them up costs more than converting a small
    // file.
    corvale::DescriptorOutput output(STDOUT_FILENO);
    corvale::DescriptorOutput errors(STDERR_FILENO);
    const corvale::CommandLine command = corvale::readCommandLine(arguments, output, errors);
    if (command.answered) {
        return *command.answered;
    }
    // Past a file size limit a write must fail with an error the program reports; by default
    // the signal would end the program instead.
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
    // Input left non-blocking (by a program that crashed, say) would read as ended while the
    // user is still to type; shells clear it the same way.
    if (const int flags = ::fcntl(STDIN_FILENO, F_GETFL); flags >= 0 && (flags & O_NONBLOCK) != 0) {
        ::fcntl(STDIN_FILENO, F_SETFL, flags & ~O_NONBLOCK);
    }
    const bool errorsOnATerminal = ::isatty(STDERR_FILENO) != 0;
    const corvale::Terminals terminals{::isatty(STDOUT_FILENO) != 0, errorsOnATerminal,
                                       errorsOnATerminal && terminalCanEraseLine(), errorsWidth};
    if (command.operand) {
        return corvale::convertFileOperand(*command.operand, errors, terminals.errors);
    }
    if (command.inPlace) {
        const int status = corvale::convertInPlace(*command.inPlace, output, errors, terminals);
        output.flush();
        if (const corvale::Outcome<void>& delivered = output.delivered(); !delivered.ok()) {
            // A check whose names were lost has not told what it was asked to.
            errors << "corvale-txt: write error: " << std::strerror(delivered.error())
                   << corvale::endLine;
            return command.inPlace->check ? 2 : 1;
        }
        return status;
    }
    corvale::DescriptorInput input(STDIN_FILENO);
    corvale::MainProgram program;
    const std::unique_ptr<corvale::LineEditor> editor = corvale::LineEditor::forTerminal();
    // From here on, the dialogue reports what it can do without, such as a line too long to hold.
    std::set_new_handler(nullptr);
    const int status = editor ? program.run(*editor, output, errors, terminals)
                              : program.run(input, output, errors, terminals);
    // The dialogue is all the program has to tell; when it could not be shown, the caller must
    // learn so in some other way.
    output.flush();
    if (const corvale::Outcome<void>& delivered = output.delivered(); !delivered.ok()) {
        static_cast<void>(std::fprintf(stderr, "corvale-txt: write error: %s\n",
                                       std::strerror(delivered.error())));
        return 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return runProgram(argc, argv);
    } catch (const std::bad_alloc&) {
        // What the program could not show for want of memory is lost; the caller must learn why.
        reportNoMemory();
        return 1;
    }
}
