#pragma once

#include "download/BodyDigest.h"
#include "download/DownloadException.h"

#include "common/Sha256.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace GamePreUpdate {

// Completion of a request, on the main thread: its save path and its failure (null on success).
using DownloadFinish = std::function<void(const std::string& fileName, const std::shared_ptr<DownloadException>& e)>;

// Completion of a request that also wants to check what was saved: the digest of the body as
// saved at the save path of the transfer (0 and 0 when it failed and nothing was saved).
using DownloadVerifiedFinish = std::function<void(
    const std::string& fileName, const std::shared_ptr<DownloadException>& e, const BodyDigest& digest)>;

// A chunk of a request arrived, on the main thread: bytes so far, bytes before this chunk, the
// announced size, and the percentage done.
using DownloadProgress = std::function<void(std::int64_t lastReceived, std::int64_t bytesReceived,
    std::int64_t totalBytesToReceive, std::int32_t progressPercentage)>;

// What the version list (and a signed manifest) says a file is. The worker refuses a body that
// differs before it replaces anything: an announced length that differs is not read, and a body
// whose CRC-32 or SHA-256 differs is discarded, so the earlier copy stays.
struct ExpectedBody {
    std::int64_t size = -1; // -1: not known
    std::optional<std::uint32_t> crc32;
    std::optional<Tessera::Common::Sha256Digest> sha256;
};

// One download request. Made on the main thread, shared with the worker while it is fetched,
// and owned by the service until its last callback has run.
struct DownloadFileInfo {
    DownloadFileInfo(std::string url, std::string param, std::string savePath, DownloadFinish downloadFinish,
        DownloadProgress downloadProgress);
    DownloadFileInfo(std::string url, std::string param, std::string savePath, DownloadVerifiedFinish verifiedFinish,
        DownloadProgress downloadProgress);
    DownloadFileInfo(const DownloadFileInfo&) = delete;
    DownloadFileInfo& operator=(const DownloadFileInfo&) = delete;

    // Full URL without query; also the key that merges requests for one file.
    const std::string url;
    // Query text: the worker asks for url + "?" + param.
    const std::string param;
    const std::string savePath;
    // Kept for resumed transfers; nothing sets or reads it.
    std::int64_t lastReceivedSize = 0;
    // Any thread may set it; the worker then abandons the request, which fails.
    std::atomic<bool> cancel{false};
    const DownloadFinish downloadFinish;
    const DownloadProgress downloadProgress;
    // Set instead of downloadFinish by callers that check the digest.
    const DownloadVerifiedFinish verifiedFinish;
    // Set before the request is queued; read by the worker.
    ExpectedBody expected;
    // Written by the worker under PreDownloadManager's lockObj before the URL is published as
    // finished; read on the main thread after it took that URL under the same lock.
    std::shared_ptr<DownloadException> exception;
    // Written and ordered like `exception`; the digest of what the transfer saved.
    BodyDigest digest;
};

} // namespace GamePreUpdate
