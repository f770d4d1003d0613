#include "main_program.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

int main()
{
    // Past a file size limit a write must fail with an error the program reports; by default
    // the signal would end the program instead.
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
    // Input left non-blocking (by a program that crashed, say) would read as ended while the
    // user is still to type; shells clear it the same way.
    if (const int flags = ::fcntl(STDIN_FILENO, F_GETFL); flags >= 0 && (flags & O_NONBLOCK) != 0) {
        ::fcntl(STDIN_FILENO, F_SETFL, flags & ~O_NONBLOCK);
    }
    // Unsynchronised, the console streams tell a failed read from the end of the input, and
    // retry a read that a signal interrupted.
    std::ios::sync_with_stdio(false);
    corvale::MainProgram program;
    const int status = program.run(std::cin, std::cout);
    // The dialogue is all the program has to tell; when it could not be shown, the caller must
    // learn so in some other way. The dialogue ends right after a write to it failed, so errno
    // still holds the reason.
    const int error = errno;
    if (!std::cout.flush()) {
        static_cast<void>(
            std::fprintf(stderr, "corvale-txt: write error: %s\n", std::strerror(error)));
        return 1;
    }
    return status;
}
