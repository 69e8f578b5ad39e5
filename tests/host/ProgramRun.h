#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace HostTests {

// What one run of the preupdate program left behind.
struct ProgramResult {
    int status = -1; // exit status; -1 when a signal ended it
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
};

// Runs the built preupdate program with `arguments` as its own process, standard output and
// error captured, in the working folder `folder` (the caller's when empty). A run that outlives
// `deadline` is killed and fails the calling test.
ProgramResult RunPreupdate(const std::vector<std::string>& arguments, const std::filesystem::path& folder = {},
    std::chrono::seconds deadline = std::chrono::seconds(120));

// The same with `environment` added to (or replacing entries of) the caller's environment.
ProgramResult RunPreupdateWithEnvironment(const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment,
    std::chrono::seconds deadline = std::chrono::seconds(120));

// The same for another program, found on PATH.
ProgramResult RunCommand(const std::string& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& folder = {}, std::chrono::seconds deadline = std::chrono::seconds(120));

// Path of the built preupdate program.
std::string PreupdateProgram();

} // namespace HostTests
