#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace PreUpdateHost {

// Where a child's standard streams go and where it runs.
struct ChildOptions {
    // Empty: inherited from this process. `errorFile` empty with `outputFile` set: both
    // streams go to `outputFile`.
    std::filesystem::path outputFile;
    std::filesystem::path errorFile;
    std::filesystem::path workingFolder; // empty: this process's
    // Variables added to this process's environment, or replacing its entries of that name.
    std::vector<std::pair<std::string, std::string>> environment;
};

// Starts `program` (searched on PATH when it holds no "/") with `arguments`, no shell in
// between, standard input from /dev/null. None when it cannot be started.
std::optional<pid_t> StartChild(
    const std::string& program, const std::vector<std::string>& arguments, const ChildOptions& options = {});

// Waits for the child `pid` to end and returns its exit status; none when it was killed by a
// signal, or when `deadline` passed first (it is then killed and reaped, and `timedOut`, when
// given, is set).
std::optional<int> WaitForChild(
    pid_t pid, std::optional<std::chrono::milliseconds> deadline = std::nullopt, bool* timedOut = nullptr);

// StartChild, then WaitForChild without a deadline.
std::optional<int> RunChild(
    const std::string& program, const std::vector<std::string>& arguments, const ChildOptions& options = {});

// This program's own executable, for starting it again as a child.
std::string OwnExecutable();

} // namespace PreUpdateHost
