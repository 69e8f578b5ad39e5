#pragma once

#include "download/DownloadFileInfo.h"

#include <cstdint>
#include <memory>

namespace GamePreUpdate {

// One progress report, made by the worker after each read of the body.
struct DownloadProgressInfo {
    std::shared_ptr<DownloadFileInfo> downloadFileinfo;
    // The size the server announced.
    std::int64_t totalBytes = 0;
    // Bytes of this read.
    std::int64_t lastSize = 0;
    // Bytes received so far, this read included.
    std::int64_t lastReceivedSize = 0;
};

} // namespace GamePreUpdate
