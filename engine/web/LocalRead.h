#pragma once

#include "engine/web/WebAddress.h"
#include "engine/web/WebResponse.h"

#include <atomic>
#include <cstddef>
#include <functional>

namespace EngineHost {

// What a local read watches while it runs.
struct LocalReadControl {
    std::size_t maximumBytes = 0;
    // Asked between pieces of the read: true ends it at once with an error.
    std::function<bool()> stopped;
    // The text of that error (a cancelled read or one over its time limit).
    std::function<std::string()> stopReason;
    // 0 to 1 as the bytes arrive; may be null.
    std::atomic<float>* progress = nullptr;
};

// Reads a file:// or jar:file:// address whole, in pieces, so that a large read can be stopped
// between two of them. Never throws: failures are the error text.
WebResponse ReadLocalAddress(const WebAddress& address, const LocalReadControl& control);

} // namespace EngineHost
