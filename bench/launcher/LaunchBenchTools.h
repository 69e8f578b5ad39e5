#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace LaunchBenchTools {

// Runs `command`, its standard output into `output` (when given, else nowhere; its errors go
// nowhere), and returns its exit status (-1: it did not exit); `peakKiB`, when given, receives
// the most memory it held.
int Run(const std::vector<std::string>& command, const std::filesystem::path& output = {}, long* peakKiB = nullptr);

// The --json summary of a launch that exited 0 with `status` and wrote its events to `events`,
// when it reached the game; throws std::runtime_error naming `updateUrl` otherwise.
nlohmann::json GameReachedSummary(int status, const std::filesystem::path& events, const std::string& updateUrl);

// Prints "what: value, target <= or >= target: met/MISSED" and returns whether it was met.
bool PrintTarget(const std::string& what, double value, double target, bool atLeast, const char* unit);

// The two Lua modules of the benches' game: a component that logs and the scene "gamemain".
void WriteGameModules(const std::filesystem::path& folder);

} // namespace LaunchBenchTools
