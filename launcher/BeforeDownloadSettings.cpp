/*
 * Measures free space with statvfs, repeating calls that a signal interrupted.
 */
#include "launcher/BeforeDownloadSettings.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

namespace GamePreUpdate {

std::uint64_t FreeBytesOnFileSystemOf(const std::filesystem::path& folder)
{
    struct statvfs figures { };
    int result = 0;
    do {
        result = ::statvfs(folder.c_str(), &figures);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        throw std::system_error(errno, std::generic_category(), "cannot tell the free space of " + folder.string());
    // f_bavail counts blocks of f_frsize bytes; widening both first keeps the product from
    // overflowing a narrower type.
    return static_cast<std::uint64_t>(figures.f_bavail) * static_cast<std::uint64_t>(figures.f_frsize);
}

} // namespace GamePreUpdate
