#pragma once

#include "engine/code/MetadataImage.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// What the launcher's end-to-end tests put in packages and on servers.
namespace LauncherTests {

// CRC-32 (zlib) of a file's bytes, as version lists carry it.
std::uint32_t Crc(const std::string& bytes);
// A version list file image naming `files` (name → content).
std::string VersionListOf(const std::map<std::string, std::string>& files);
// A code pack (scrambled layout) whose entries are `entries` (name → content) in order.
std::string CodePackOf(const std::vector<std::pair<std::string, std::string>>& entries, std::uint16_t count);
// The scene package holding "gamemain": one object with the Lua component "GameMain".
std::string GameScenePackage();
// A launch configuration with every tip the launcher shows; `webpath` is the update server.
std::string Configuration(const std::string& webpath, const std::string& extraNodes = "");
// The Lua module that defines "GameMain", whose start step logs "GameMain started <answer>".
std::string GameMainModule();
// The compiled module the tests add to the app ("LauncherTestUtility", answer() → 42) and its
// metadata image.
EngineHost::Code::NativeModule LauncherTestModule();
std::string TestModuleImage();
// A small PNG.
std::string SplashPicture();
std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries);

std::string Text(const std::vector<std::uint8_t>& bytes);

} // namespace LauncherTests
