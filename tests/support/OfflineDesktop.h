#pragma once

#include <filesystem>
#include <string_view>

namespace TestSupport {

// A desktop device under `root` whose network is unreachable, so the launcher's gate stays shut
// and no phase runs by itself once the splash is skipped; its packaged launch configuration holds
// `tips`. The launch settings are the build's and the launcher's process-wide state is reset.
void UseOfflineDesktop(const std::filesystem::path& root, std::string_view tips);

} // namespace TestSupport
