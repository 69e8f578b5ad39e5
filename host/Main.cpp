/*
 * Runs the program on the standard streams and returns its exit code.
 */
#include "host/Program.h"

#include <unistd.h>

#include <iostream>

int main(int argc, char** argv)
{
    PreUpdateHost::Console console{std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1};
    return PreUpdateHost::RunProgram(argc, argv, console);
}
