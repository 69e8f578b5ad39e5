#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PreUpdateHost {

// The whole content of a file given on the command line. Throws UsageError naming the path when
// it is missing, not a regular file, larger than `maximumBytes` or unreadable.
std::vector<std::uint8_t> ReadInputFile(const std::filesystem::path& path, std::uint64_t maximumBytes);

// The key byte of a --xor-key value: a decimal or 0x-hexadecimal 32-bit number of which only
// the low byte takes part. Without a value, `buildDefault`. Throws UsageError for anything else.
std::uint8_t KeyByteOption(const std::optional<std::string>& text, std::uint32_t buildDefault);

// A name from a file or a server, safe to print on a terminal: control characters and
// backslashes are written as \xNN escapes, so no name can move the cursor or recolour the screen.
std::string PrintableName(std::string_view name);

} // namespace PreUpdateHost
