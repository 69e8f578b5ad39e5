#pragma once

#include <stdexcept>

namespace PreUpdateHost {

// Ctrl-C (SIGINT) and SIGTERM while a long command runs. The first asks the command to stop at
// its next safe point; a second one ends the program at once, as it would without this.
// Installed by the commands that can stop gracefully (a launch, a release build); the others keep
// the default action, so that a signal always ends the program.
void CatchInterruptions();

// Whether a signal has asked the command to stop. Any thread.
bool InterruptionRequested();

// Thrown by a command that stops at a signal's request, once it has cleaned up; the program
// exits with kExitInterrupted.
class InterruptedError : public std::runtime_error {
public:
    InterruptedError();
};

} // namespace PreUpdateHost
