#include "storage/CacheLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace GameAsset {
namespace {

// How often a waiting launch tries again; a launch holds the lock for seconds, not milliseconds.
constexpr auto kRetryEvery = std::chrono::milliseconds(50);

} // namespace

CacheLock::CacheLock(const std::filesystem::path& writableFolder, std::chrono::milliseconds wait)
{
    const std::filesystem::path path = writableFolder / kFileName;
    // O_NOFOLLOW: a link planted in the lock file's place opens nothing outside the folder.
    m_descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_descriptor < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open the lock file " + path.string());
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(m_descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            ::close(m_descriptor);
            if (error != EWOULDBLOCK)
                throw std::system_error(error, std::generic_category(), "cannot lock " + path.string());
            throw CacheLockBusy("another launch holds " + path.string());
        }
        std::this_thread::sleep_for(kRetryEvery);
    }
}

CacheLock::~CacheLock() { ::close(m_descriptor); }

} // namespace GameAsset
