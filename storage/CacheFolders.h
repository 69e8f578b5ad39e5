#pragma once

#include <filesystem>
#include <system_error>

namespace GameAsset {

// Folder work that never follows a symbolic link inside the app's writable folder, so that a
// link planted in the cache (by another app, a backup tool, a tampered device) cannot make the
// launcher read, write or delete anything outside it. Paths outside the writable folder are
// handled as the file system does. Any thread.

// Makes `folder` (a trailing separator allowed) and every missing folder above it. Inside the
// writable folder a link where a folder should be is removed, not followed, and replaced by a
// real folder, with an error line. Throws std::filesystem::filesystem_error when a folder cannot
// be made (a file in its place, a read-only parent).
void CreateFoldersWithoutLinks(const std::filesystem::path& folder);

// Removes `path`, a file or a folder with its content, without following a link: a link at the
// path is removed itself, and when a folder above it inside the writable folder is a link, that
// link is removed instead (nothing below it is the cache's). A missing path is no error.
void RemoveWithoutFollowing(const std::filesystem::path& path, std::error_code& error);

} // namespace GameAsset
