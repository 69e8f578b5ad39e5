#include "extract/OutputFile.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace Tessera::GameAssets {

OutputFile::OutputFile(const std::filesystem::path& path)
    : m_path(path.string())
{
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        Fail("cannot create");
}

OutputFile::~OutputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void OutputFile::Write(std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            Fail("cannot write");
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

void OutputFile::Close()
{
    const int fd = m_fd;
    m_fd = -1;
    if (fd >= 0 && ::close(fd) != 0)
        Fail("cannot close");
}

void OutputFile::Fail(const char* what) const
{
    throw std::system_error(errno, std::generic_category(), std::string(what) + " " + m_path);
}

} // namespace Tessera::GameAssets
