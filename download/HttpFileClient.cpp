#include "download/HttpFileClient.h"

#include "download/ResponseHeaders.h"
#include "download/ServerCertificateValidation.h"
#include "download/TransferErrors.h"

#include "engine/AsciiText.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>

namespace GamePreUpdate {
namespace {

// The size of curl's receive buffer: large reads keep big files fast; the reader still sees
// reads of kReadChunk.
constexpr long kReceiveBuffer = 256 * 1024;
constexpr long kMaxRedirects = 50;

void InitialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw WebError("cannot initialise the HTTP client");
    });
}

template <class Value>
void SetOption(CURL* easy, CURLoption option, Value value)
{
    if (curl_easy_setopt(easy, option, value) != CURLE_OK)
        throw WebError("cannot configure the HTTP client (option " + std::to_string(static_cast<int>(option)) + ")");
}

template <class Value>
void SetMultiOption(CURLM* multi, CURLMoption option, Value value)
{
    if (curl_multi_setopt(multi, option, value) != CURLM_OK)
        throw WebError("cannot configure the HTTP client (option " + std::to_string(static_cast<int>(option)) + ")");
}

std::string CurlErrorText(CURLcode code, const char* detail)
{
    std::string text = curl_easy_strerror(code);
    if (detail && *detail) {
        text += ": ";
        text += detail;
    }
    return text;
}

bool IsTimeLimit(CURLcode code) { return code == CURLE_OPERATION_TIMEDOUT; }

} // namespace

// The state of one transfer, reached from curl's callbacks.
struct HttpFileClient::Exchange {
    enum class Phase {
        AwaitingResponse, // no final response header yet
        Reading, // the reader takes the body
        NotRead, // the reader declined the body
        Stopped, // the reader stopped reading, or cancelled
    };

    Exchange(CURL* easy, ResponseBodyReader& reader)
        : easy(easy)
        , reader(reader)
    {
        pending.reserve(kReadChunk);
    }
    ~Exchange() { curl_slist_free_all(requestHeaders); }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Hands complete reads to the reader; keeps the rest in `pending`.
    bool Take(const char* data, std::size_t size)
    {
        while (size > 0) {
            if (pending.empty() && size >= kReadChunk) {
                if (!reader.OnRead({data, kReadChunk}))
                    return false;
                data += kReadChunk;
                size -= kReadChunk;
                continue;
            }
            const std::size_t take = std::min(kReadChunk - pending.size(), size);
            pending.append(data, take);
            data += take;
            size -= take;
            if (pending.size() == kReadChunk) {
                const bool more = reader.OnRead({pending.data(), pending.size()});
                pending.clear();
                if (!more)
                    return false;
            }
        }
        return true;
    }

    // What the transfer came to, once curl is done with it (`result` none: abandoned).
    std::exception_ptr Conclude(std::optional<CURLcode> result)
    {
        try {
            ConcludeOrThrow(result);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    }

    void ConcludeOrThrow(std::optional<CURLcode> result)
    {
        if (readerError)
            std::rethrow_exception(readerError);
        if (phase == Phase::NotRead || phase == Phase::Stopped || !result)
            return;
        if (errorStatus != 0)
            throw HttpStatusError(errorStatus);
        const CURLcode code = *result;
        if (phase == Phase::Reading && (code == CURLE_OK || code == CURLE_PARTIAL_FILE)) {
            // The body ended, complete or short: the rest forms the last read.
            if (!pending.empty())
                reader.OnRead({pending.data(), pending.size()});
            return;
        }
        if (code == CURLE_OK)
            throw WebError("the server sent no response");
        if (phase == Phase::Reading && !IsTimeLimit(code))
            throw BodyReadError("reading the body failed: " + CurlErrorText(code, errorText));
        throw WebError(CurlErrorText(code, errorText));
    }

    CURL* easy;
    ResponseBodyReader& reader;
    curl_slist* requestHeaders = nullptr;
    Phase phase = Phase::AwaitingResponse;
    long errorStatus = 0;
    // The answer whose headers are arriving: whether it names a Location to follow, and the
    // headers a download keeps.
    bool blockHasLocation = false;
    ResponseHeaders headers; // the lines of the answer arriving
    ResponseHead head;
    std::exception_ptr readerError;
    std::string pending;
    bool paused = false; // the reader could not take the last bytes at once
    char errorText[CURL_ERROR_SIZE] = {};
};

HttpFileClient::HttpFileClient(const DownloadSettings& settings, std::stop_token stop)
    : m_settings(settings)
    , m_stop(std::move(stop))
{
    InitialiseCurlOnce();
    m_multi = curl_multi_init();
    if (!m_multi)
        throw WebError("cannot create an HTTP client handle");
    try {
        SetConnectionLimit(1);
    } catch (...) {
        curl_multi_cleanup(m_multi);
        throw;
    }
    CURLM* multi = m_multi;
    m_wakeOnStop.emplace(m_stop, [multi] { curl_multi_wakeup(multi); });
}

HttpFileClient::~HttpFileClient()
{
    m_wakeOnStop.reset();
    // Removing an unfinished transfer closes its connection.
    while (!m_exchanges.empty())
        Detach(m_exchanges.size() - 1);
    curl_multi_cleanup(m_multi);
    for (CURL* easy : m_idleHandles)
        curl_easy_cleanup(easy);
}

void HttpFileClient::Wake() { curl_multi_wakeup(m_multi); }

void HttpFileClient::SetConnectionLimit(long limit)
{
    limit = std::max(limit, 1L);
    if (limit == m_connectionLimit)
        return;
    SetMultiOption(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, limit);
    SetMultiOption(m_multi, CURLMOPT_MAXCONNECTS, limit);
    m_connectionLimit = limit;
}

void HttpFileClient::ConfigureEasyHandle(CURL* easy) const
{
    SetOption(easy, CURLOPT_NOSIGNAL, 1L);
    SetOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    SetOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    SetOption(easy, CURLOPT_FOLLOWLOCATION, 1L);
    SetOption(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    SetOption(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    SetOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_settings.connectTimeout.count()));
    SetOption(easy, CURLOPT_LOW_SPEED_LIMIT, m_settings.lowSpeedBytesPerSecond);
    SetOption(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_settings.lowSpeedTime.count()));
    SetOption(easy, CURLOPT_HEADERFUNCTION, &HttpFileClient::OnHeaderLine);
    SetOption(easy, CURLOPT_WRITEFUNCTION, &HttpFileClient::OnBodyBytes);
    // Through a proxy, the answer to CONNECT is not the file's: only the final answer counts.
    SetOption(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Certificates: the process-wide validation decides, host name included, for every new
    // connection; a resumed TLS session would skip it, so sessions are not resumed.
    SetOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    SetOption(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    SetOption(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    SetOption(easy, CURLOPT_SSL_CTX_FUNCTION, &HttpFileClient::OnSslContext);
    SetOption(easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(nullptr));
    if (!m_settings.caCertificateFile.empty())
        SetOption(easy, CURLOPT_CAINFO, m_settings.caCertificateFile.c_str());
    if (!m_settings.caCertificateFolder.empty())
        SetOption(easy, CURLOPT_CAPATH, m_settings.caCertificateFolder.c_str());
}

CURL* HttpFileClient::TakeEasyHandle()
{
    if (!m_idleHandles.empty()) {
        CURL* easy = m_idleHandles.back();
        m_idleHandles.pop_back();
        return easy;
    }
    CURL* easy = curl_easy_init();
    if (!easy)
        throw WebError("cannot create an HTTP client handle");
    try {
        ConfigureEasyHandle(easy);
    } catch (...) {
        curl_easy_cleanup(easy);
        throw;
    }
    return easy;
}

void HttpFileClient::Start(const std::string& uri, ResponseBodyReader& reader, const std::optional<RangeRequest>& range)
{
    CURL* easy = TakeEasyHandle();
    auto exchange = std::make_unique<Exchange>(easy, reader);
    try {
        SetOption(easy, CURLOPT_URL, uri.c_str());
        SetOption(easy, CURLOPT_PRIVATE, static_cast<void*>(exchange.get()));
        SetOption(easy, CURLOPT_HEADERDATA, static_cast<void*>(exchange.get()));
        SetOption(easy, CURLOPT_WRITEDATA, static_cast<void*>(exchange.get()));
        SetOption(easy, CURLOPT_ERRORBUFFER, exchange->errorText);
        std::string rangeText;
        if (range) {
            rangeText = std::to_string(range->first) + "-";
            exchange->requestHeaders = curl_slist_append(nullptr, ("If-Range: " + range->validator).c_str());
            if (!exchange->requestHeaders)
                throw WebError("cannot configure the HTTP client (headers)");
        }
        // Set for every transfer, so a handle's earlier range never carries over.
        SetOption(easy, CURLOPT_RANGE, range ? rangeText.c_str() : nullptr);
        SetOption(easy, CURLOPT_HTTPHEADER, exchange->requestHeaders);
        if (curl_multi_add_handle(m_multi, easy) != CURLM_OK)
            throw WebError("cannot start a transfer of the HTTP client");
    } catch (...) {
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
        m_idleHandles.push_back(easy);
        throw;
    }
    m_exchanges.push_back(std::move(exchange));
}

std::unique_ptr<HttpFileClient::Exchange> HttpFileClient::Detach(std::size_t index)
{
    std::unique_ptr<Exchange> exchange = std::move(m_exchanges[index]);
    if (exchange->paused) {
        // The bytes curl holds for it are let go unread, so that nothing of this transfer is
        // left on the handle for the next one; what the transfer came to stays as it was.
        exchange->paused = false;
        const Exchange::Phase phase = std::exchange(exchange->phase, Exchange::Phase::Stopped);
        curl_easy_pause(exchange->easy, CURLPAUSE_CONT);
        exchange->phase = phase;
    }
    m_exchanges.erase(m_exchanges.begin() + static_cast<std::ptrdiff_t>(index));
    // A finished transfer leaves its connection in the cache for the next one.
    curl_multi_remove_handle(m_multi, exchange->easy);
    curl_easy_setopt(exchange->easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(exchange->easy, CURLOPT_HTTPHEADER, nullptr);
    m_idleHandles.push_back(exchange->easy);
    return exchange;
}

void HttpFileClient::FinishAll(std::exception_ptr error, const Finished& finished)
{
    while (!m_exchanges.empty()) {
        auto exchange = Detach(0);
        finished(exchange->reader, exchange->readerError ? exchange->readerError : error);
    }
}

void HttpFileClient::Pump(std::chrono::milliseconds wait, const Finished& finished)
{
    if (m_exchanges.empty())
        return;
    if (ResumePausedTransfers())
        wait = std::min(wait, kPausedTurn); // their readers are not heard from: they are asked again soon
    CURLMcode failure = curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    int running = 0;
    if (failure == CURLM_OK)
        failure = curl_multi_perform(m_multi, &running);
    if (failure != CURLM_OK) {
        FinishAll(
            std::make_exception_ptr(WebError(std::string("HTTP client failure: ") + curl_multi_strerror(failure))),
            finished);
        return;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        const auto found = std::find_if(m_exchanges.begin(), m_exchanges.end(),
            [&](const auto& exchange) { return exchange->easy == message->easy_handle; });
        if (found == m_exchanges.end())
            continue;
        const CURLcode result = message->data.result; // the message is gone once its handle is removed
        auto exchange = Detach(static_cast<std::size_t>(found - m_exchanges.begin()));
        finished(exchange->reader, exchange->Conclude(result));
    }
    if (m_stop.stop_requested())
        return;
    for (std::size_t index = 0; index < m_exchanges.size();) {
        if (!m_exchanges[index]->reader.Cancelled()) {
            ++index;
            continue;
        }
        auto exchange = Detach(index);
        exchange->phase = Exchange::Phase::Stopped;
        finished(exchange->reader, exchange->Conclude(std::nullopt));
    }
}

bool HttpFileClient::ResumePausedTransfers()
{
    bool stillPaused = false;
    for (std::size_t index = 0; index < m_exchanges.size(); ++index) {
        Exchange& exchange = *m_exchanges[index];
        if (!exchange.paused)
            continue;
        if (!exchange.reader.TakesWithoutWaiting(kReceiveBuffer + kReadChunk)) {
            stillPaused = true;
            continue;
        }
        exchange.paused = false;
        // Hands over what curl held at once; the reader may pause it again.
        curl_easy_pause(exchange.easy, CURLPAUSE_CONT);
        stillPaused |= exchange.paused;
    }
    return stillPaused;
}

std::size_t HttpFileClient::OnHeaderLine(char* data, std::size_t size, std::size_t count, void* pointer)
{
    auto& exchange = *static_cast<Exchange*>(pointer);
    const std::size_t length = size * count;
    if (exchange.phase != Exchange::Phase::AwaitingResponse)
        return length;
    if (exchange.headers.Take(std::string_view(data, length)) != ResponseHeaders::Line::End)
        return length;
    exchange.head = exchange.headers.head();
    exchange.blockHasLocation = exchange.headers.hasLocation();

    long status = 0;
    curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200)
        return length; // an interim answer; the final one follows
    if (status >= 300 && status < 400 && exchange.blockHasLocation)
        return length; // followed; the final answer comes from there
    // A redirect that is not followed (no Location) is an error too: its body is not the file.
    if (status >= 300) {
        exchange.errorStatus = status;
        return 0;
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    exchange.head.status = status;
    exchange.head.contentLength = static_cast<std::int64_t>(announced);
    try {
        if (!exchange.reader.OnResponse(exchange.head)) {
            exchange.phase = Exchange::Phase::NotRead;
            return 0;
        }
    } catch (...) {
        exchange.readerError = std::current_exception();
        return 0;
    }
    exchange.phase = Exchange::Phase::Reading;
    return length;
}

std::size_t HttpFileClient::OnBodyBytes(char* data, std::size_t size, std::size_t count, void* pointer)
{
    auto& exchange = *static_cast<Exchange*>(pointer);
    const std::size_t length = size * count;
    if (exchange.phase != Exchange::Phase::Reading)
        return length; // the body of an answer that is not the final one
    try {
        if (!exchange.reader.TakesWithoutWaiting(length + exchange.pending.size())) {
            exchange.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (exchange.reader.Cancelled() || !exchange.Take(data, length)) {
            exchange.phase = Exchange::Phase::Stopped;
            return 0;
        }
    } catch (...) {
        exchange.readerError = std::current_exception();
        return 0;
    }
    return length;
}

CURLcode HttpFileClient::OnSslContext(CURL* easy, void* sslContext, void*)
{
    try {
        char* url = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
        ServerCertificateValidation::AttachTo(static_cast<ssl_ctx_st*>(sslContext), url ? url : "");
        return CURLE_OK;
    } catch (...) {
        return CURLE_SSL_CERTPROBLEM;
    }
}

} // namespace GamePreUpdate
