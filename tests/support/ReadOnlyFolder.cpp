/*
 * Takes away a folder's write permissions, then tests the result by trying to create a file. If
 * that still succeeds, as it can for root, the folder is marked immutable, and a second probe
 * decides refusesWrites. The destructor clears the flag, then gives the owner write permission
 * back.
 */
#include "support/ReadOnlyFolder.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace TestSupport {
namespace {

bool SetImmutable(const std::filesystem::path& folder, bool immutable)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    int flags = 0;
    // The present flags are read first so that only the immutable bit changes.
    bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(descriptor);
    return done;
}

bool CanCreateIn(const std::filesystem::path& folder)
{
    const std::filesystem::path probe = folder / ".write-probe";
    // O_EXCL makes the probe fail rather than open, and then delete, a file already there.
    const int descriptor = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    ::unlink(probe.c_str());
    return true;
}

} // namespace

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder)
    : m_folder(std::move(folder))
{
    using std::filesystem::perms;
    std::filesystem::permissions(
        m_folder, perms::owner_write | perms::group_write | perms::others_write, std::filesystem::perm_options::remove);
    if (CanCreateIn(m_folder))
        m_immutable = SetImmutable(m_folder, true);
    m_refusesWrites = !CanCreateIn(m_folder);
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    // The flag goes first, because an immutable folder refuses permission changes.
    if (m_immutable)
        SetImmutable(m_folder, false);
    // A destructor must not throw, so a failure here is dropped.
    std::error_code ignored;
    std::filesystem::permissions(
        m_folder, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ignored);
}

} // namespace TestSupport
