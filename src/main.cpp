#include "main_program.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

int main()
{
    // Past a file size limit a write must fail with an error the program reports; by default
    // the signal would end the program instead.
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
    corvale::MainProgram program;
    const int status = program.run(std::cin, std::cout);
    // The dialogue is all the program has to tell; when it could not be shown, the caller must
    // learn so in some other way. The dialogue ends right after a write to it failed, so errno
    // still holds the reason.
    const int error = errno;
    if (!std::cout.flush()) {
        std::fprintf(stderr, "corvale-txt: write error: %s\n", std::strerror(error));
        return 1;
    }
    return status;
}
