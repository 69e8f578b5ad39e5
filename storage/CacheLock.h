#pragma once

#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace GameAsset {

// Another launch holds the lock of the writable folder, and kept it for the whole wait.
class CacheLockBusy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One launch at a time per writable folder: two launches writing one cache would each take the
// other's bodies and temporaries for their own. An exclusive lock (flock) on a lock file in the
// folder, released when the holder ends, however it ends; not inherited by child processes.
class CacheLock {
public:
    // The file's name, inside the writable folder.
    static constexpr const char* kFileName = ".launch.lock";

    // Takes the lock of `writableFolder`, waiting up to `wait` for a launch that holds it.
    // Throws CacheLockBusy when it stays held, std::system_error when the lock file cannot be
    // opened (a missing or read-only folder, a link in its place).
    CacheLock(const std::filesystem::path& writableFolder, std::chrono::milliseconds wait);
    ~CacheLock();
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

private:
    int m_descriptor = -1;
};

} // namespace GameAsset
