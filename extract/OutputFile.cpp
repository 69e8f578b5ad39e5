#include "extract/OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace Tessera::GameAssets {

std::string OutputFile::PartialPathFor(const std::filesystem::path& target) { return target.string() + ".extracting"; }

OutputFile::OutputFile(const std::filesystem::path& target)
    : m_target(target.string())
    , m_partial(PartialPathFor(target))
{
    // O_EXCL also refuses a link at the target, which is then replaced, not followed.
    m_fd = ::open(m_target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd >= 0)
        return;
    if (errno != EEXIST)
        Fail("cannot create", m_target);
    m_besideTarget = true;
    m_fd = ::open(m_partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        Fail("cannot create", m_partial);
}

OutputFile::~OutputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed)
        ::unlink(m_besideTarget ? m_partial.c_str() : m_target.c_str());
}

void OutputFile::Write(std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            Fail("cannot write", m_partial);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

void OutputFile::Commit()
{
    const int fd = m_fd;
    m_fd = -1;
    if (fd >= 0 && ::close(fd) != 0)
        Fail("cannot close", m_partial);
    if (m_besideTarget && std::rename(m_partial.c_str(), m_target.c_str()) != 0)
        Fail("cannot move into place", m_target);
    m_committed = true;
}

void OutputFile::Fail(const char* what, const std::string& path) const
{
    throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path);
}

} // namespace Tessera::GameAssets
