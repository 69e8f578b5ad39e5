#pragma once

#include "download/DownloadSettings.h"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace GamePreUpdate {

// The headers of the final answer that matter to a download.
struct ResponseHead {
    long status = 0;
    // -1 when none is announced. For a 206 answer, the length of the part sent.
    std::int64_t contentLength = -1;
    std::string etag; // as sent, quotes included; empty when none
    std::string lastModified; // empty when none
    // From "Content-Range: bytes first-last/total"; -1 when absent or not understood.
    std::int64_t rangeFirst = -1;
    std::int64_t rangeTotal = -1;
};

// Receives one answer: first its head, then its body in reads.
class ResponseBodyReader {
public:
    virtual ~ResponseBodyReader() = default;
    // The final answer's headers arrived. False: the body is not read at all.
    virtual bool OnResponse(const ResponseHead& head) = 0;
    // One read of at most HttpFileClient::kReadChunk bytes; only the last one may be shorter.
    // False: stop reading.
    virtual bool OnRead(std::span<const char> bytes) = 0;
    // Polled while the transfer runs: true abandons it.
    virtual bool Cancelled() const = 0;
    // Whether `bytes` more would be taken at once. False: the transfer is paused, so that the
    // other transfers go on meanwhile, and asked again at each turn of the client.
    virtual bool TakesWithoutWaiting(std::size_t) const { return true; }
};

// Asks for the rest of a body: the bytes from `first` on, only if the file still has `validator`
// (an entity tag or a modification date), else the whole of it.
struct RangeRequest {
    std::int64_t first = 0;
    std::string validator;
};

// The download worker's HTTP client: many GETs at once on one curl multi handle, driven by
// Pump from the one thread that owns the client. No headers are added (but for a range
// request), redirects are followed, each body streams to its reader in reads of 10240 bytes.
// Connections are kept alive and reused from file to file, at most `connectionLimit` to one
// host. A stop request on `stop` wakes a Pump in progress.
class HttpFileClient {
public:
    static constexpr std::size_t kReadChunk = 10240;

    // What became of a transfer: none when the body ended (complete or short: the reader
    // judges), when the reader declined or stopped it, or when it was cancelled. Otherwise a
    // WebError (no good answer: connection, TLS, certificate, error status, time limits), a
    // FileIoError (the body failed once it had begun), or what the reader threw.
    using Finished = std::function<void(ResponseBodyReader& reader, std::exception_ptr error)>;

    HttpFileClient(const DownloadSettings& settings, std::stop_token stop);
    ~HttpFileClient();
    HttpFileClient(const HttpFileClient&) = delete;
    HttpFileClient& operator=(const HttpFileClient&) = delete;

    // Begins a GET of `uri` for `reader`, which must live until its transfer finished or the
    // client is destroyed. Throws WebError when the transfer cannot be set up.
    void Start(const std::string& uri, ResponseBodyReader& reader, const std::optional<RangeRequest>& range = {});
    // Waits at most `wait` for the network (or Wake), moves every transfer along, and reports
    // each one that finished or was cancelled, in the order curl finished them.
    void Pump(std::chrono::milliseconds wait, const Finished& finished);
    // Any thread: ends the wait of a Pump in progress early.
    void Wake();
    // The most connections to one host, and kept in the cache. At least 1.
    void SetConnectionLimit(long limit);
    std::size_t running() const { return m_exchanges.size(); }

private:
    struct Exchange;
    static std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* exchange);
    static std::size_t OnBodyBytes(char* data, std::size_t size, std::size_t count, void* exchange);
    static CURLcode OnSslContext(CURL* easy, void* sslContext, void* client);
    CURL* TakeEasyHandle();
    void ConfigureEasyHandle(CURL* easy) const;
    // Takes the exchange off the multi handle and keeps its easy handle for the next transfer.
    std::unique_ptr<Exchange> Detach(std::size_t index);
    void FinishAll(std::exception_ptr error, const Finished& finished);
    // Lets the paused transfers whose readers take bytes again go on; true when some stay paused.
    bool ResumePausedTransfers();
    // How long a turn waits at most while a transfer is paused.
    static constexpr std::chrono::milliseconds kPausedTurn{1};

    const DownloadSettings m_settings;
    CURLM* m_multi = nullptr;
    long m_connectionLimit = 0;
    std::vector<std::unique_ptr<Exchange>> m_exchanges; // in transfer
    std::vector<CURL*> m_idleHandles; // ready for the next transfer
    std::stop_token m_stop;
    std::optional<std::stop_callback<std::function<void()>>> m_wakeOnStop;
};

} // namespace GamePreUpdate
