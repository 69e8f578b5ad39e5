#pragma once

#include "engine/web/LocalReaders.h"
#include "engine/web/WebTransferThread.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace EngineHost {

class WebRequest;

// The main thread's side of the web transfers: starts the transfer thread (HTTP) and the local
// readers (files, package entries, opening packages) for the running engine at the first
// request, publishes finished transfers to their requests at each frame start, and stops both
// with the engine's workers when it quits or shuts down (aborting what is in flight: those
// requests never complete). A fetched asset package goes from the transfer thread to the readers to be opened.
// Main thread only.
class WebTransfers {
public:
    static WebTransfers& Instance();

    void Send(const std::shared_ptr<WebRequest>& request);
    void Cancel(std::uint64_t transferId);
    bool running() const { return m_thread.has_value(); }

private:
    WebTransfers() = default;
    ~WebTransfers() = default;
    void StartForCurrentEngine();
    void Stop();
    void PublishFinished();

    struct InFlight {
        std::weak_ptr<WebRequest> request;
        bool opensPackage = false;
    };
    void Complete(std::uint64_t id, WebResponse response);

    std::optional<WebTransferThread> m_thread;
    std::optional<LocalReaders> m_readers;
    std::map<std::uint64_t, InFlight> m_inFlight;
    std::uint64_t m_nextTransferId = 1; // never reused, so a stale id matches nothing
    int m_frameStartCallback = 0;
    int m_workerStopHandler = 0;
};

} // namespace EngineHost
