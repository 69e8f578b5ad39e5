#pragma once

#include "host/Console.h"

namespace PreUpdateHost {

// The preupdate program: parses the command line, runs the chosen subcommand and returns the
// exit status (see ExitStatus). Help goes to console.out; errors to console.err.
int RunProgram(int argc, const char* const* argv, Console& console);

} // namespace PreUpdateHost
