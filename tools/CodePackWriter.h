#pragma once

#include "tools/ScrambledPackWriter.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace PreUpdateTools {

// One file of a code pack: its entry name and bytes.
struct CodePackEntry {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// A Lua code module: its source text and where it came from (for error texts).
struct LuaModuleSource {
    std::string source;
    std::filesystem::path origin;
};

// Entries numbered up to this are metadata images of modules compiled into the app; from
// kFirstCodeModuleNumber on they are code modules.
inline constexpr int kLastMetadataImageNumber = 99;
inline constexpr int kFirstCodeModuleNumber = 100;

// A scramble that moves real bytes: the start of the archive is XORed and its first byte
// swapped with a later one.
inline constexpr PackScramble kDefaultPackScramble{.xorLength = 4096, .xorKey = 0x5C, .swapLength = 300};

// Reads a Lua module from a file. Throws ReleaseInputError when it cannot be read or does not
// compile (the compiler's message is in the error text).
LuaModuleSource ReadLuaModule(const std::filesystem::path& file);
// Compiles `module` in a scratch Lua state, which runs nothing. Throws ReleaseInputError naming
// the module's origin with the compiler's message when the text does not compile.
void CheckLuaModule(const LuaModuleSource& module);

// The entries of a pack in load order: the metadata images numbered 1, 2, … (at most 99 of
// them), then the code modules numbered 100, 101, …. Throws std::invalid_argument for more
// than 99 images and ReleaseInputError for a module that does not compile.
std::vector<CodePackEntry> NumberCodePackEntries(
    std::span<const std::vector<std::uint8_t>> metadataImages, std::span<const LuaModuleSource> modules);

// The pack file: the entries, in order, in a zip archive, followed by `entryCount` (by default
// the number of entries; a test may give another) and scrambled with `scramble`. Throws
// std::invalid_argument for more than 65535 entries or two entries of the same name.
std::vector<std::uint8_t> WriteCodePack(std::span<const CodePackEntry> entries,
    const PackScramble& scramble = kDefaultPackScramble, std::optional<std::uint16_t> entryCount = std::nullopt);

} // namespace PreUpdateTools
