#include "main_program.h"

#include <csignal>
#include <iostream>

int main()
{
    // Past a file size limit a write must fail with an error the program reports; by default
    // the signal would end the program instead.
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
    corvale::MainProgram program;
    return program.run(std::cin, std::cout);
}
