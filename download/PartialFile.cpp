#include "download/PartialFile.h"

#include "download/TransferErrors.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace GamePreUpdate {
namespace {

// Large enough that a small file is written with one call.
constexpr std::size_t kFileBuffer = 64 * 1024;

std::string Reason() { return std::strerror(errno); }

} // namespace

std::string PartialFile::PartialPathFor(const std::string& savePath) { return savePath + ".partial"; }

PartialFile::PartialFile(std::string savePath)
    : m_savePath(std::move(savePath))
    , m_partialPath(PartialPathFor(m_savePath))
{
    m_file = std::fopen(m_partialPath.c_str(), "wb");
    if (!m_file)
        throw FileIoError("cannot create " + m_partialPath + ": " + Reason());
    std::setvbuf(m_file, nullptr, _IOFBF, kFileBuffer);
}

PartialFile::~PartialFile()
{
    if (m_file)
        std::fclose(m_file);
    if (!m_committed) {
        std::error_code ignored; // nothing more can be done about a leftover here
        std::filesystem::remove(m_partialPath, ignored);
    }
}

void PartialFile::Write(std::span<const char> bytes)
{
    if (bytes.empty())
        return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size())
        throw FileIoError("cannot write " + m_partialPath + ": " + Reason());
    m_written += static_cast<std::int64_t>(bytes.size());
}

void PartialFile::CloseOrThrow()
{
    std::FILE* file = m_file;
    m_file = nullptr;
    if (std::fclose(file) != 0)
        throw FileIoError("cannot write " + m_partialPath + ": " + Reason());
}

std::int64_t PartialFile::Commit()
{
    CloseOrThrow();
    std::error_code error;
    std::filesystem::rename(m_partialPath, m_savePath, error);
    if (error)
        throw FileIoError("cannot replace " + m_savePath + ": " + error.message());
    m_committed = true;
    return m_written;
}

} // namespace GamePreUpdate
