#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace GamePreUpdate {

// The web address of `name` at the root of the app's packaged folder: the folder's own address
// where it has one (inside an Android package, jar:file://…), a file:// address otherwise.
std::string PackagedFileAddress(std::string_view name);

// The path of `name` in the packaged folder, for platforms where it is a plain folder (iOS).
std::string PackagedFilePath(std::string_view name);

} // namespace GamePreUpdate

namespace GamePreUpdate {

// The bytes of a small local file (a splash picture, a version list, a signature); empty when it
// cannot be read. Read at once on the calling thread, so only for files that stay small.
std::vector<std::uint8_t> ReadSmallFile(const std::string& path);

// The installed-version marker of the running app version: the cache root's empty file named
// after the version. Its presence means the packaged resources of this version are in the cache.
std::string InstalledVersionMarkerPath();

} // namespace GamePreUpdate
