/*
 * Builds the what() text from `msg` before moving the bare string into the member.
 */
#include "download/DownloadException.h"

#include <utility>

namespace GamePreUpdate {

DownloadException::DownloadException(std::string msg)
    : std::runtime_error("文件下载出错!" + msg)
    , msg(std::move(msg))
{
}

} // namespace GamePreUpdate
