#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace LaunchBenchTools {

// Runs `command`, its standard output into `output` (when given, else nowhere; its errors go
// nowhere), and returns its exit status (-1: it did not exit); `peakKiB`, when given, receives
// the most memory it held.
int Run(const std::vector<std::string>& command, const std::filesystem::path& output = {}, long* peakKiB = nullptr);

} // namespace LaunchBenchTools
