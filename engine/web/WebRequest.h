#pragma once

#include "engine/Task.h"
#include "engine/web/AssetPackage.h"
#include "engine/web/WebRequestSettings.h"
#include "engine/web/WebResponse.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace EngineHost {

// A GET of an http://, https://, file:// or jar:file://<zip>!/<entry> address. Created, sent
// and read on the main thread; the transfer runs on the engine's transfer thread and its result
// is published at a frame start, so isDone() and the results stay fixed within a frame.
//
// Failures are not exceptions: a failed connection, an unreadable file, a status of 400 or more
// or an address of another kind complete the request with a non-empty error(). The body of an
// error status is kept.
class WebRequest : public std::enable_shared_from_this<WebRequest> {
public:
    // What the request does with the bytes it receives.
    enum class DownloadHandlerKind {
        Buffer, // keeps them as the body
        AssetPackage, // opens them as an asset package
    };

    static std::shared_ptr<WebRequest> Get(std::string url);
    static std::shared_ptr<WebRequest> GetAssetPackage(std::string url);

    WebRequest(std::string url, DownloadHandlerKind kind);
    // Aborts the transfer if it is still running.
    ~WebRequest();
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    // Starts the transfer. Main thread, once; the request must be held by a shared_ptr and an
    // engine must be running. Throws std::logic_error when sent twice or after Dispose.
    void Send();
    // Aborts a transfer in flight and releases the body and the package. Safe to call twice.
    void Dispose();

    // A time limit for the whole request, from Send to the last byte (0: none, the default;
    // the process-wide connect and low-speed limits apply either way). Reaching it completes the
    // request with an error. Set before Send.
    void SetTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds timeout() const { return m_timeout; }
    // A cap on this request's answer below the process-wide one (0: that one alone). A longer
    // answer completes the request with an error and bodyTooLong(). Set before Send.
    void SetMaximumBodyBytes(std::size_t bytes) { m_maximumBodyBytes = bytes; }
    std::size_t maximumBodyBytes() const { return m_maximumBodyBytes; }
    bool bodyTooLong() const { return m_response.tooLong; }

    bool isDone() const { return m_state == State::Done; }
    bool isDisposed() const { return m_disposed; }
    const std::string& url() const { return m_url; }
    DownloadHandlerKind handlerKind() const { return m_kind; }
    const std::string& error() const { return m_response.error; }
    long responseCode() const { return m_response.responseCode; }
    // The body; empty until done, and for an asset-package request that opened its package.
    const std::vector<std::uint8_t>& data() const { return m_response.body; }
    std::string text() const { return std::string(data().begin(), data().end()); }
    // The received package (asset-package requests that succeeded), else null.
    std::shared_ptr<AssetPackage> assetPackage() const { return m_response.package; }
    // 0 to 1; 1 once done.
    float downloadProgress() const;

    // Process-wide HTTPS trust: the PEM file of trusted authorities; empty: the system's store.
    static void SetCertificateAuthorityFile(std::string path);

private:
    friend class WebTransfers;
    enum class State {
        Created,
        Sent,
        Done,
    };
    // Called by WebTransfers at a frame start.
    void Complete(WebResponse response);

    std::string m_url;
    DownloadHandlerKind m_kind;
    State m_state = State::Created;
    bool m_disposed = false;
    std::uint64_t m_transferId = 0; // 0 until sent
    std::chrono::milliseconds m_timeout{0};
    std::size_t m_maximumBodyBytes = 0;
    WebResponse m_response;
    // Written by the transfer thread while the request runs.
    std::shared_ptr<std::atomic<float>> m_progress = std::make_shared<std::atomic<float>>(0.0f);
};

// Waits until the request is done (or disposed).
struct UntilDone : WaitUntil {
    explicit UntilDone(std::shared_ptr<WebRequest> request);
};

} // namespace EngineHost
