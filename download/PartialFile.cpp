/*
 * Gathers body bytes in a memory buffer that Write fills and Flush empties through WriteAll each
 * time it is full. Commit writes out the remainder, closes the descriptor and renames the file
 * into place. Until that rename succeeds, the destructor deletes the partial file.
 */
#include "download/PartialFile.h"

#include "download/TransferErrors.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace GamePreUpdate {
namespace {

// The largest write buffer; a smaller file gets one of its own size, so it is written at once.
constexpr std::int64_t kMaxBuffer = 1024 * 1024;

std::string Reason() { return std::strerror(errno); }

} // namespace

std::string PartialFile::PartialPathFor(const std::string& savePath) { return savePath + ".partial"; }

// An expected size of 4000 gives a 4000-byte buffer, 5 MiB gives 1 MiB. The lower bound of 1 keeps
// Write's loop advancing when the size is zero or negative.
PartialFile::PartialFile(std::string savePath, std::int64_t expectedSize)
    : m_savePath(std::move(savePath))
    , m_partialPath(PartialPathFor(m_savePath))
    , m_capacity(static_cast<std::size_t>(std::clamp<std::int64_t>(expectedSize, 1, kMaxBuffer)))
{
    m_buffer = std::make_unique_for_overwrite<char[]>(m_capacity);
    m_descriptor = ::open(m_partialPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_descriptor < 0)
        throw FileIoError("cannot create " + m_partialPath + ": " + Reason());
}

PartialFile::~PartialFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    if (!m_committed) {
        std::error_code ignored; // nothing more can be done about a leftover here
        std::filesystem::remove(m_partialPath, ignored);
    }
}

void PartialFile::Write(std::span<const char> bytes)
{
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    m_written += static_cast<std::int64_t>(size);
    while (size > 0) {
        // With a 1 MiB buffer and reads of 10240 bytes, the 103rd read adds 4096 bytes, triggers a
        // flush and leaves 6144 buffered.
        const std::size_t take = std::min(m_capacity - m_buffered, size);
        std::memcpy(m_buffer.get() + m_buffered, data, take);
        m_buffered += take;
        data += take;
        size -= take;
        if (m_buffered == m_capacity)
            Flush();
    }
}

void PartialFile::Flush()
{
    WriteAll(m_buffer.get(), m_buffered);
    m_buffered = 0;
}

void PartialFile::WriteAll(const char* data, std::size_t size)
{
    while (size > 0) {
        // A write may accept only part of the data, so the loop continues from where it stopped.
        const ssize_t count = ::write(m_descriptor, data, size);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw FileIoError("cannot write " + m_partialPath + ": " + Reason());
        }
        data += count;
        size -= static_cast<std::size_t>(count);
    }
}

void PartialFile::CloseOrThrow()
{
    const int descriptor = m_descriptor;
    // Cleared before closing, so the destructor cannot close the same number again if this throws.
    m_descriptor = -1;
    if (::close(descriptor) != 0)
        throw FileIoError("cannot write " + m_partialPath + ": " + Reason());
}

std::int64_t PartialFile::Commit()
{
    Flush();
    // Closed before the rename, so an error reported only at close leaves the earlier copy in
    // place.
    CloseOrThrow();
    std::error_code error;
    std::filesystem::rename(m_partialPath, m_savePath, error);
    if (error)
        throw FileIoError("cannot replace " + m_savePath + ": " + error.message());
    m_committed = true;
    return m_written;
}

} // namespace GamePreUpdate
