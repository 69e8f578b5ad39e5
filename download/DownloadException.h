#pragma once

#include <stdexcept>
#include <string>

namespace GamePreUpdate {

// The one failure a download's callers see: which file failed, and whether a new attempt may
// succeed. The cause itself goes to the engine's log when it happens, not to the callers.
class DownloadException : public std::runtime_error {
public:
    explicit DownloadException(std::string msg);

    // The request's URL.
    std::string msg;
    // True when a new attempt may succeed; false for a file or stream error of a transfer that
    // was not cancelled.
    bool canReload = false;
    // True when the server that answered is to blame (no connection, a server error, a body that
    // is not the file), so that another content host may serve the file.
    bool hostFault = false;
};

} // namespace GamePreUpdate
