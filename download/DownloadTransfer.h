#pragma once

#include "download/BodyFile.h"
#include "download/DownloadFileInfo.h"
#include "download/DownloadProgressInfo.h"
#include "download/HttpFileClient.h"
#include "download/ResumeStore.h"

#include "common/Sha256.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <deque>

namespace GamePreUpdate {

// Per-transfer counts.
struct TransferTally {
    std::int64_t announced = 0; // the whole file's length
    std::int64_t received = 0; // resumed bytes included
    std::int64_t written = 0;
    std::uint32_t crc32 = 0; // of the bytes received so far, resumed ones included

    // Every announced byte arrived.
    bool Received() const { return announced >= 1 && received >= announced; }
    // And all of them are in the file.
    bool Succeeded() const { return Received() && written >= announced; }
};

// The transfer of one request on the worker thread: takes the answer, opens the body file when
// a length is announced, streams every read into it and queues a progress report for each
// read. With a resume store, a body kept from an earlier attempt is asked for only from where
// it stopped. Once the client is done, Conclude moves a complete body into place.
class DownloadTransfer final : public ResponseBodyReader {
public:
    // Reports go to `progress`, which the worker publishes in batches. `store` may be null;
    // so may `writeBehind` (the body's full buffers are then written on the network thread).
    DownloadTransfer(std::shared_ptr<DownloadFileInfo> request, std::deque<DownloadProgressInfo>& progress,
        ResumeStore* store, WriteBehind writeBehind = {});
    // A transfer abandoned unfinished keeps what it received for a later resume.
    ~DownloadTransfer() override;
    DownloadTransfer(const DownloadTransfer&) = delete;
    DownloadTransfer& operator=(const DownloadTransfer&) = delete;

    // The range to ask for: the rest of a kept body, if there is one.
    std::optional<RangeRequest> Range();

    bool OnResponse(const ResponseHead& head) override;
    bool OnRead(std::span<const char> bytes) override;
    bool Cancelled() const override { return m_request->cancel.load(); }
    bool TakesWithoutWaiting(std::size_t bytes) const override { return !m_file || m_file->TakesWithoutWaiting(bytes); }

    // Given what the client reported: commits a complete body (throws FileIoError), or keeps
    // an incomplete one for a resume unless the failure makes its bytes worthless.
    void Conclude(const std::exception_ptr& error);
    // The body arrived whole: concluding is only file work, on files of its own save path,
    // and may run on another thread (after the writes handed to the write-behind).
    bool ConcludesAsFileWork() const;

    const std::shared_ptr<DownloadFileInfo>& request() const { return m_request; }
    const TransferTally& tally() const { return m_tally; }

private:
    enum class BodyStart {
        AfterTheKeptPart, // appending to the body kept from an earlier transfer
        Empty, // a new body
    };
    void OpenBody(BodyStart start);
    void KeepForResume();
    // Throws BodyMismatchError when `announced` (the whole file's length) is not the expected one.
    void RefuseAnotherLength(std::int64_t announced);
    // With a SHA-256 expected: the body file's hash from here on, after the `kept` bytes of a
    // resumed body (read back from the store). Throws FileIoError when those cannot be read.
    void HashBody(std::int64_t kept);

    std::shared_ptr<DownloadFileInfo> m_request;
    std::deque<DownloadProgressInfo>& m_progress;
    ResumeStore* m_store;
    WriteBehind m_writeBehind;
    std::optional<ResumePoint> m_kept; // found in the store before the request
    std::string m_validator; // of the answer being received
    TransferTally m_tally;
    std::unique_ptr<BodyFile> m_file;
    // A body in place is freed with the transfer, where the transfer is (its buffers come from
    // the network thread's memory).
    std::unique_ptr<BodyFile> m_committedFile;
    ResumableBody* m_resumable = nullptr; // m_file, when it lives in the store
};

} // namespace GamePreUpdate
