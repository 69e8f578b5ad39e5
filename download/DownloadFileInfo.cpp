/*
 * Builds a download request with one of two completion callbacks, chosen by constructor overload;
 * the other stays empty.
 */
#include "download/DownloadFileInfo.h"

#include <utility>

namespace GamePreUpdate {

DownloadFileInfo::DownloadFileInfo(std::string url, std::string param, std::string savePath,
    DownloadFinish downloadFinish, DownloadProgress downloadProgress)
    : url(std::move(url))
    , param(std::move(param))
    , savePath(std::move(savePath))
    , downloadFinish(std::move(downloadFinish))
    , downloadProgress(std::move(downloadProgress))
{
}

// A lambda taking the digest as third argument selects this overload; a bare nullptr fits both and
// is ambiguous. `downloadFinish` stays empty, and calling it would throw std::bad_function_call.
DownloadFileInfo::DownloadFileInfo(std::string url, std::string param, std::string savePath,
    DownloadVerifiedFinish verifiedFinish, DownloadProgress downloadProgress)
    : url(std::move(url))
    , param(std::move(param))
    , savePath(std::move(savePath))
    , downloadProgress(std::move(downloadProgress))
    , verifiedFinish(std::move(verifiedFinish))
{
}

} // namespace GamePreUpdate
