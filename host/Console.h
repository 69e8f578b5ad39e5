#pragma once

#include <functional>
#include <ostream>
#include <stdexcept>

namespace PreUpdateHost {

// Exit statuses of the program.
enum ExitStatus : int {
    kExitSuccess = 0,
    kExitUsage = 1, // bad arguments, unusable files or folders
    kExitAlert = 2, // a launch stopped at an alert
    kExitTimeout = 3, // a launch ran out of time
    kExitInterrupted = 130, // SIGINT or SIGTERM stopped the command (128 + SIGINT, as shells report it)
};

// Bad arguments or an unusable file or folder: the program prints the message and exits with
// kExitUsage. The message names the offending argument or path.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a command writes: its results to `out`, diagnostics to `err`. `outIsTerminal` tells
// whether `out` is a terminal that can redraw a line in place.
struct Console {
    std::ostream& out;
    std::ostream& err;
    bool outIsTerminal = false;
};

// The command chosen on the command line, run once parsing has succeeded. Returns an exit status.
using CommandAction = std::function<int(Console&)>;

} // namespace PreUpdateHost
