#include "extract/OutputFile.h"

#include <cerrno>
#include <system_error>

namespace Tessera::GameAssets {

OutputFile::OutputFile(const std::filesystem::path& path, std::span<char> writeBuffer)
    : m_path(path.string())
{
    m_file = std::fopen(m_path.c_str(), "wb");
    if (!m_file)
        Fail("cannot create");
    if (!writeBuffer.empty())
        std::setvbuf(m_file, writeBuffer.data(), _IOFBF, writeBuffer.size());
}

OutputFile::~OutputFile()
{
    if (m_file)
        std::fclose(m_file);
}

void OutputFile::Write(std::span<const std::byte> bytes)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size())
        Fail("cannot write");
}

void OutputFile::Flush()
{
    if (std::fflush(m_file) != 0)
        Fail("cannot write");
}

void OutputFile::Close()
{
    std::FILE* file = m_file;
    m_file = nullptr;
    if (file && std::fclose(file) != 0)
        Fail("cannot close");
}

void OutputFile::Fail(const char* what) const
{
    throw std::system_error(errno, std::generic_category(), std::string(what) + " " + m_path);
}

} // namespace Tessera::GameAssets
