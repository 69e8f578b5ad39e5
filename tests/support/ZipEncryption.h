#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport {

// Rewrites the zip at `path` with the entries `names` encrypted under `password` (AES-256 where
// libzip can write it, else traditional PKWARE). Build the zip first with WriteZip.
void EncryptZipEntries(
    const std::filesystem::path& path, const std::vector<std::string>& names, const std::string& password);

} // namespace TestSupport
