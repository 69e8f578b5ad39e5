#include "download/DownloadTransfer.h"

#include "storage/Utility.h"

#include <zlib.h>

namespace GamePreUpdate {

DownloadTransfer::DownloadTransfer(std::shared_ptr<DownloadFileInfo> request, std::vector<DownloadProgressInfo>& progress)
    : m_request(std::move(request))
    , m_progress(progress)
{
}

bool DownloadTransfer::OnResponse(const ResponseHead& head)
{
    m_tally.announced = head.contentLength;
    // A body of unknown or zero length is not read: the transfer fails without an error.
    if (head.contentLength < 1)
        return false;
    GameAsset::Utility::CreateNeedPathDir(m_request->savePath);
    m_file = std::make_unique<ReplacingBodyFile>(m_request->savePath, head.contentLength);
    return true;
}

bool DownloadTransfer::OnRead(std::span<const char> bytes)
{
    if (Cancelled())
        return false;
    const auto count = static_cast<std::int64_t>(bytes.size());
    // More than announced is not taken: the file ends where the server said it would.
    if (m_tally.received + count > m_tally.announced)
        return false;
    m_tally.received += count;
    m_tally.crc32 =
        static_cast<std::uint32_t>(::crc32_z(m_tally.crc32, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    if (m_request->downloadProgress)
        m_progress.push_back({m_request, m_tally.announced, count, m_tally.received});
    m_file->Write(bytes);
    return true;
}

void DownloadTransfer::Conclude()
{
    if (m_file && !Cancelled() && m_tally.announced >= 1 && m_tally.received >= m_tally.announced)
        m_tally.written = m_file->Commit();
    m_file.reset();
}

bool DownloadTransfer::Succeeded() const
{
    return m_tally.announced >= 1 && m_tally.received >= m_tally.announced && m_tally.written >= m_tally.announced;
}

} // namespace GamePreUpdate
