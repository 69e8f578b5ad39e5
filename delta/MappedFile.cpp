#include "delta/MappedFile.h"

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
    if (m_size > 0) {
        void* mapped = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (mapped == MAP_FAILED) {
            const int cause = errno;
            ::close(descriptor);
            throw std::system_error(cause, std::generic_category(), "cannot map " + path.string());
        }
        m_data = static_cast<const std::uint8_t*>(mapped);
    }
    ::close(descriptor); // the mapping keeps the file
}

MappedFile::~MappedFile()
{
    if (m_data)
        ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
}

} // namespace Tessera::Delta
