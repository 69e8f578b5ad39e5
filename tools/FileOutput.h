#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace PreUpdateTools {

// Writes a whole file through the project's replacement helper (beside the target, flushed,
// renamed over it), so that a reader never sees a half-written file. Creates missing parent
// folders. Throws std::system_error when the file cannot be written.
void WriteWholeFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);
void WriteWholeFile(const std::filesystem::path& file, std::string_view text);

// A whole file's bytes. Throws std::system_error when it cannot be read.
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& file);

} // namespace PreUpdateTools
