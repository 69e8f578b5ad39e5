#pragma once

#include "engine/web/WebRequestSettings.h"
#include "engine/web/WebResponse.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace EngineHost {

// One HTTP(S) GET on a libcurl easy handle: collects the body (bounded), the status line and
// the progress. Lives on the transfer thread only.
class HttpTransfer {
public:
    // `timeout` bounds the whole transfer (0: no bound beyond the settings' limits).
    HttpTransfer(std::uint64_t id, const std::string& url, const WebRequestSettings& settings,
        std::chrono::milliseconds timeout, std::shared_ptr<std::atomic<float>> progress);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    std::uint64_t id() const { return m_id; }
    CURL* handle() const { return m_handle; }
    // The outcome once libcurl reports the transfer done with `result`.
    WebResponse Finish(CURLcode result);

private:
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
    static int OnProgress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t);
    std::string StatusText(long code) const;

    std::uint64_t m_id;
    CURL* m_handle = nullptr;
    std::size_t m_maximumBodyBytes;
    bool m_bodyTooLong = false;
    std::vector<std::uint8_t> m_body;
    std::string m_statusLine; // of the last response (after redirects)
    std::shared_ptr<std::atomic<float>> m_progress;
    char m_errorText[CURL_ERROR_SIZE] = {};
};

} // namespace EngineHost
