/*
 * Opens one regular file for two routes to its bytes: a read-only mapping and positioned reads on
 * the same descriptor. Both last from constructor to destructor. Release moves a page-aligned mark
 * forward through the mapping, and dropped pages stay readable because they reload from the file.
 */
#include "delta/MappedFile.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tessera::Delta {

MappedFile::MappedFile(const std::filesystem::path& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    struct stat status { };
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int cause = S_ISREG(status.st_mode) ? errno : EINVAL;
        ::close(descriptor);
        throw std::system_error(cause, std::generic_category(), "cannot map " + path.string());
    }
    m_size = static_cast<std::size_t>(status.st_size);
    // mmap refuses a zero length, so an empty file keeps a null m_data, which the destructor
    // checks.
    if (m_size > 0) {
        void* mapped = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (mapped == MAP_FAILED) {
            // Saved first, since close may overwrite errno.
            const int cause = errno;
            ::close(descriptor);
            throw std::system_error(cause, std::generic_category(), "cannot map " + path.string());
        }
        m_data = static_cast<const std::uint8_t*>(mapped);
    }
    m_descriptor = descriptor;
}

MappedFile::~MappedFile()
{
    if (m_data)
        ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
    ::close(m_descriptor);
}

std::size_t MappedFile::Read(std::uint64_t offset, std::span<std::uint8_t> into) const
{
    for (;;) {
        const ssize_t got = ::pread(m_descriptor, into.data(), into.size(), static_cast<off_t>(offset));
        if (got >= 0)
            return static_cast<std::size_t>(got);
        // A signal that interrupts the call before any byte arrives only repeats it.
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "cannot read a mapped file");
    }
}

void MappedFile::Release(std::size_t end)
{
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds down to whole pages: with 4096-byte pages, 10000 becomes 8192, so bytes from 8192 on
    // stay mapped in.
    end = std::min(end, m_size) / page * page;
    if (end <= m_released)
        return;
    ::madvise(const_cast<std::uint8_t*>(m_data) + m_released, end - m_released, MADV_DONTNEED);
    m_released = end;
}

} // namespace Tessera::Delta
