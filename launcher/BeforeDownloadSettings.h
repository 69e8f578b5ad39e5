#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace GamePreUpdate {

// What the launcher checks once it knows what an update fetches and before the first transfer
// starts: room in the cache, and the player's consent to a large download on mobile data.
struct BeforeDownloadSettings {
    // Room asked for beyond the listed bytes, as a fraction of them: the bodies are written
    // beside the copies they replace, and the file system keeps some blocks for itself.
    double spaceMargin = 0.05;
    // Bytes free for the app on the file system of `cacheFolder`; runs on a worker and may raise
    // std::system_error. Empty: the system's figure (statvfs, blocks available to the app).
    std::function<std::uint64_t(const std::filesystem::path& cacheFolder)> freeSpace;
    // On mobile data, an update that fetches more than this asks first; below 0: never asks.
    std::int64_t mobileDataPromptBytes = 50LL * 1024 * 1024;
};

// The free bytes for the app (not the superuser's reserve) on the file system that holds
// `folder`. Blocks while the file system answers (a network mount can take long): a worker's
// call. Raises std::system_error when the system cannot tell.
std::uint64_t FreeBytesOnFileSystemOf(const std::filesystem::path& folder);

} // namespace GamePreUpdate
