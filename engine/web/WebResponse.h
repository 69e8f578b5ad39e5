#pragma once

#include "engine/web/AssetPackage.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace EngineHost {

// What a finished transfer hands back to its request.
struct WebResponse {
    std::string error; // empty on success
    long responseCode = 0; // the HTTP status; 0 for local reads and failed connections
    std::vector<std::uint8_t> body;
    std::shared_ptr<AssetPackage> package; // asset-package requests that succeeded
    bool tooLong = false; // the answer came but exceeded the cap; nothing was kept

    static WebResponse Failure(std::string error)
    {
        WebResponse response;
        response.error = std::move(error);
        return response;
    }
};

// A finished transfer or local read, by the id its request was sent under.
struct WebTransferResult {
    std::uint64_t id = 0;
    WebResponse response;
};

} // namespace EngineHost
