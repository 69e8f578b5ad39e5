#pragma once

#include <filesystem>
#include <system_error>

namespace Tessera::Common {

// Whether a regular file (or a link to one) is at `path`; false for folders, missing paths and
// paths that cannot be inspected.
inline bool FileExists(const std::filesystem::path& path)
{
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

} // namespace Tessera::Common
