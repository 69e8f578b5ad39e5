#pragma once

#include "download/BodyFile.h"
#include "download/DownloadFileInfo.h"
#include "download/DownloadProgressInfo.h"
#include "download/HttpFileClient.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace GamePreUpdate {

// Per-transfer counts.
struct TransferTally {
    std::int64_t announced = 0; // the whole file's length
    std::int64_t received = 0;  // resumed bytes included
    std::int64_t written = 0;
    std::uint32_t crc32 = 0;    // of the bytes received so far
};

// The transfer of one request on the worker thread: takes the answer, opens the file beside
// the save path when a length is announced, streams every read into it and queues a progress
// report for each read. Once the client is done, Conclude moves a complete body into place.
class DownloadTransfer final : public ResponseBodyReader {
public:
    // Reports go to `progress`, which the worker publishes in batches.
    DownloadTransfer(std::shared_ptr<DownloadFileInfo> request, std::vector<DownloadProgressInfo>& progress);

    bool OnResponse(const ResponseHead& head) override;
    bool OnRead(std::span<const char> bytes) override;
    bool Cancelled() const override { return m_request->cancel.load(); }

    // Commits a complete body. Throws FileIoError.
    void Conclude();
    bool Succeeded() const;

    const std::shared_ptr<DownloadFileInfo>& request() const { return m_request; }
    const TransferTally& tally() const { return m_tally; }

private:
    std::shared_ptr<DownloadFileInfo> m_request;
    std::vector<DownloadProgressInfo>& m_progress;
    TransferTally m_tally;
    std::unique_ptr<BodyFile> m_file;
};

} // namespace GamePreUpdate
