#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace PreUpdateHost {

// Where a child's standard output and error go.
struct ChildOutput {
    // Empty: inherited from this process. Otherwise the file receives both streams.
    std::filesystem::path file;
};

// Starts `program` (searched on PATH when it holds no "/") with `arguments`, no shell in
// between, standard input from /dev/null, and waits for it. Returns its exit status, or none
// when it could not be started or was killed by a signal.
std::optional<int> RunChild(const std::string& program, const std::vector<std::string>& arguments, const ChildOutput& output = {});

// This program's own executable, for starting it again as a child.
std::string OwnExecutable();

} // namespace PreUpdateHost
