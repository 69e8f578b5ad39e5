/*
 * Gives the test process mounts of its own and puts size-limited tmpfs disks in them. A gtest
 * environment, registered during static initialisation, enters the mount namespace before the
 * first test and keeps the reason for any failure in one shared string. The constructor mounts
 * only when that string is empty, and the destructor unmounts only what was mounted.
 */
#include "SmallDisk.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace ReliabilityTest {
namespace {

std::string& Reason()
{
    // Starts with a reason, so the disk counts as unavailable until SetUp() has succeeded in full.
    static std::string reason = "the private mount namespace was not entered";
    return reason;
}

// Entering a mount namespace needs a single-threaded process: gtest calls this before the
// first test, while nothing else runs.
class PrivateMounts : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            Reason() = "needs root for a private tmpfs (CI runs as root)";
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0) {
            Reason() = std::string("unshare(CLONE_NEWNS) failed: ") + std::strerror(errno);
            return;
        }
        // A new namespace keeps the propagation of the old one, so under a shared "/" later mounts
        // would still reach the host. MS_REC covers the mounts below it as well.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            Reason() = std::string("making mounts private failed: ") + std::strerror(errno);
            return;
        }
        Reason().clear();
    }
};

// The variable exists for its initialiser; gtest takes ownership of the environment.
[[maybe_unused]] const auto* const kPrivateMounts = ::testing::AddGlobalTestEnvironment(new PrivateMounts);

} // namespace

const std::string& SmallDisk::unavailable() { return Reason(); }

SmallDisk::SmallDisk(std::uint64_t bytes, std::filesystem::path at)
    : m_path(std::move(at))
{
    if (m_path.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "preupdate-disk-XXXXXX").string();
        // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a mount point");
        m_path = pattern;
    } else {
        std::filesystem::create_directories(m_path);
    }
    if (!unavailable().empty())
        return;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("preupdate-test", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        throw std::runtime_error(std::string("mounting a tmpfs failed: ") + std::strerror(errno));
    m_mounted = true;
}

SmallDisk::~SmallDisk()
{
    if (m_mounted)
        ::umount2(m_path.c_str(), MNT_DETACH);
    // Removal follows the unmount and reports into `ignored`, because a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::uint64_t SmallDisk::freeBytes() const
{
    struct statvfs info { };
    if (::statvfs(m_path.c_str(), &info) != 0)
        throw std::runtime_error("statvfs failed");
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// Writes whole blocks, so slightly less than `bytes` may remain: with 40960 free and 10000 asked
// for, eight blocks go out and 8192 stay.
void SmallDisk::LeaveFree(std::uint64_t bytes) const
{
    const std::uint64_t available = freeBytes();
    if (available <= bytes)
        return;
    std::ofstream filler(m_path / "filler", std::ios::binary | std::ios::trunc);
    const std::vector<char> block(4096, 'f');
    for (std::uint64_t written = 0; written + bytes < available; written += block.size())
        filler.write(block.data(), static_cast<std::streamsize>(block.size()));
}

} // namespace ReliabilityTest
