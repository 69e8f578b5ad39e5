#pragma once

#include "storage/BundleInfo.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace GamePreUpdate {

// Which files a local version list names that neither the cache nor the app's data folder (where
// an iOS app keeps what it was packaged with) holds as listed: missing, not a plain file, or of
// another size. Such a file is fetched again even when its checksum did not change, so a lost
// file is repaired by the next update. Runs on a thread of its own: a cache of thousands of files
// is never walked on the main thread.
class CachedFilesCheck {
public:
    // Starts checking each entry of `list` at each of `folders` + its name (each folder ending
    // with "/"). `list` is read by the thread: it stays unchanged until the check is destroyed.
    CachedFilesCheck(std::vector<std::string> folders, const GameAsset::VersionDictionary& list);
    // Stops the check and joins its thread.
    ~CachedFilesCheck();
    CachedFilesCheck(const CachedFilesCheck&) = delete;
    CachedFilesCheck& operator=(const CachedFilesCheck&) = delete;

    // Main thread: whether the check ended.
    bool Done() const { return m_done.load(std::memory_order_acquire); }
    // The names that do not hold; only once Done.
    const std::unordered_set<std::string>& NotAsListed() const { return m_notAsListed; }

private:
    void Run(std::stop_token stop);

    const std::vector<std::string> m_folders;
    const GameAsset::VersionDictionary& m_list;
    std::unordered_set<std::string> m_notAsListed; // written by the thread until m_done, then read only
    std::atomic<bool> m_done{false};
    std::jthread m_thread; // last: started once everything it uses exists
};

} // namespace GamePreUpdate
