#pragma once

#include "download/DownloadSettings.h"

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

namespace GamePreUpdate {

// Receives one response: first its announced length, then its body in reads.
class ResponseBodyReader {
public:
    virtual ~ResponseBodyReader() = default;
    // The final response's headers arrived; `contentLength` is -1 when none is announced.
    // False: the body is not read at all.
    virtual bool OnResponse(std::int64_t contentLength) = 0;
    // One read of at most HttpFileClient::kReadChunk bytes; only the last one may be shorter.
    // False: stop reading.
    virtual bool OnRead(std::span<const char> bytes) = 0;
    // Polled while the transfer waits on the network: true abandons it.
    virtual bool Cancelled() const = 0;
};

// The download worker's HTTP client: GET without added headers, redirects followed, the
// body streamed to a reader in reads of 10240 bytes. One client keeps one curl handle for
// all its transfers, so a connection to the server is kept alive from file to file.
// Worker thread only; a stop request on `stop` abandons a transfer in progress at once.
class HttpFileClient {
public:
    static constexpr std::size_t kReadChunk = 10240;

    HttpFileClient(const DownloadSettings& settings, std::stop_token stop);
    ~HttpFileClient();
    HttpFileClient(const HttpFileClient&) = delete;
    HttpFileClient& operator=(const HttpFileClient&) = delete;

    // Returns when the body has ended (also early: a short body is the reader's to judge),
    // when the reader declined or stopped it, or when stop was requested. Throws WebError
    // when no good response came (connection, TLS, certificate, error status, time limits),
    // FileIoError when the body failed once it had begun, and whatever the reader threw.
    void Get(const std::string& uri, ResponseBodyReader& reader);

private:
    struct Exchange;
    static std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* exchange);
    static std::size_t OnBodyBytes(char* data, std::size_t size, std::size_t count, void* exchange);
    static CURLcode OnSslContext(CURL* easy, void* sslContext, void* client);
    // Runs the transfer; the result code, or none when it was abandoned.
    std::optional<CURLcode> Run(Exchange& exchange);
    void Conclude(Exchange& exchange, std::optional<CURLcode> result) const;

    CURL* m_easy = nullptr;
    // Its connection cache keeps the connection to a server from one transfer to the next.
    CURLM* m_multi = nullptr;
    std::stop_token m_stop;
    std::optional<std::stop_callback<std::function<void()>>> m_wakeOnStop;
};

} // namespace GamePreUpdate
