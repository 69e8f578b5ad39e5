#include "download/HttpFileClient.h"

#include "download/ServerCertificateValidation.h"
#include "download/TransferErrors.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <exception>
#include <mutex>

namespace GamePreUpdate {
namespace {

// How often a transfer that waits on the network looks at its reader's cancel flag.
constexpr int kCancelPollMs = 50;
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

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

// The state of one Get, reached from curl's callbacks.
struct HttpFileClient::Exchange {
    enum class Phase {
        AwaitingResponse, // no final response header yet
        Reading,          // the reader takes the body
        NotRead,          // the reader declined the body
        Stopped,          // the reader stopped reading, or cancelled
    };

    Exchange(CURL* easy, ResponseBodyReader& reader)
        : easy(easy)
        , reader(reader)
    {
        pending.reserve(kReadChunk);
    }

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

    CURL* easy;
    ResponseBodyReader& reader;
    Phase phase = Phase::AwaitingResponse;
    long errorStatus = 0;
    // Whether the answer whose headers are arriving names a Location to follow.
    bool blockHasLocation = false;
    std::exception_ptr readerError;
    std::string pending;
    char errorText[CURL_ERROR_SIZE] = {};
};

HttpFileClient::HttpFileClient(const DownloadSettings& settings, std::stop_token stop)
    : m_stop(std::move(stop))
{
    InitialiseCurlOnce();
    m_easy = curl_easy_init();
    m_multi = curl_multi_init();
    if (!m_easy || !m_multi) {
        curl_easy_cleanup(m_easy);
        curl_multi_cleanup(m_multi);
        throw WebError("cannot create an HTTP client handle");
    }
    try {
        SetOption(m_easy, CURLOPT_NOSIGNAL, 1L);
        SetOption(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
        SetOption(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        SetOption(m_easy, CURLOPT_FOLLOWLOCATION, 1L);
        SetOption(m_easy, CURLOPT_MAXREDIRS, kMaxRedirects);
        SetOption(m_easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        SetOption(m_easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
        SetOption(m_easy, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytesPerSecond);
        SetOption(m_easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.lowSpeedTime.count()));
        SetOption(m_easy, CURLOPT_HEADERFUNCTION, &HttpFileClient::OnHeaderLine);
        // Through a proxy, only the final answer's headers reach the callback, not the tunnel's.
        SetOption(m_easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        SetOption(m_easy, CURLOPT_WRITEFUNCTION, &HttpFileClient::OnBodyBytes);
        // Certificates: the process-wide validation decides, host name included, for every
        // new connection; a resumed TLS session would skip it, so sessions are not resumed.
        SetOption(m_easy, CURLOPT_SSL_VERIFYPEER, 1L);
        SetOption(m_easy, CURLOPT_SSL_VERIFYHOST, 0L);
        SetOption(m_easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        SetOption(m_easy, CURLOPT_SSL_CTX_FUNCTION, &HttpFileClient::OnSslContext);
        SetOption(m_easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
        if (!settings.caCertificateFile.empty())
            SetOption(m_easy, CURLOPT_CAINFO, settings.caCertificateFile.c_str());
        if (!settings.caCertificateFolder.empty())
            SetOption(m_easy, CURLOPT_CAPATH, settings.caCertificateFolder.c_str());
    } catch (...) {
        curl_easy_cleanup(m_easy);
        curl_multi_cleanup(m_multi);
        throw;
    }
    CURLM* multi = m_multi;
    m_wakeOnStop.emplace(m_stop, [multi] { curl_multi_wakeup(multi); });
}

HttpFileClient::~HttpFileClient()
{
    m_wakeOnStop.reset();
    curl_multi_cleanup(m_multi);
    curl_easy_cleanup(m_easy);
}

void HttpFileClient::Get(const std::string& uri, ResponseBodyReader& reader)
{
    Exchange exchange(m_easy, reader);
    SetOption(m_easy, CURLOPT_URL, uri.c_str());
    SetOption(m_easy, CURLOPT_HEADERDATA, static_cast<void*>(&exchange));
    SetOption(m_easy, CURLOPT_WRITEDATA, static_cast<void*>(&exchange));
    SetOption(m_easy, CURLOPT_ERRORBUFFER, exchange.errorText);
    const std::optional<CURLcode> result = Run(exchange);
    curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, nullptr);
    Conclude(exchange, result);
}

std::optional<CURLcode> HttpFileClient::Run(Exchange& exchange)
{
    if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK)
        throw WebError("cannot start a transfer of the HTTP client");
    std::optional<CURLcode> result;
    CURLMcode failure = CURLM_OK;
    for (;;) {
        int running = 0;
        failure = curl_multi_perform(m_multi, &running);
        if (failure != CURLM_OK)
            break;
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
                if (message->msg == CURLMSG_DONE)
                    result = message->data.result;
            }
            break;
        }
        if (m_stop.stop_requested())
            break;
        if (exchange.reader.Cancelled()) {
            exchange.phase = Exchange::Phase::Stopped;
            break;
        }
        failure = curl_multi_poll(m_multi, nullptr, 0, kCancelPollMs, nullptr);
        if (failure != CURLM_OK)
            break;
    }
    // Removing an unfinished transfer closes its connection; a finished one stays cached.
    curl_multi_remove_handle(m_multi, m_easy);
    if (failure != CURLM_OK)
        throw WebError(std::string("HTTP client failure: ") + curl_multi_strerror(failure));
    return result;
}

void HttpFileClient::Conclude(Exchange& exchange, std::optional<CURLcode> result) const
{
    using Phase = Exchange::Phase;
    if (exchange.readerError)
        std::rethrow_exception(exchange.readerError);
    if (m_stop.stop_requested() || exchange.phase == Phase::NotRead || exchange.phase == Phase::Stopped)
        return;
    if (exchange.errorStatus != 0)
        throw WebError("the server answered with the error status " + std::to_string(exchange.errorStatus));
    if (!result)
        throw WebError("the transfer did not complete");
    const CURLcode code = *result;
    if (exchange.phase == Phase::Reading && (code == CURLE_OK || code == CURLE_PARTIAL_FILE)) {
        // The body ended, complete or short: the rest forms the last read.
        if (!exchange.pending.empty())
            exchange.reader.OnRead({exchange.pending.data(), exchange.pending.size()});
        return;
    }
    if (code == CURLE_OK)
        throw WebError("the server sent no response");
    if (exchange.phase == Phase::Reading && !IsTimeLimit(code))
        throw FileIoError("reading the body failed: " + CurlErrorText(code, exchange.errorText));
    throw WebError(CurlErrorText(code, exchange.errorText));
}

std::size_t HttpFileClient::OnHeaderLine(char* data, std::size_t size, std::size_t count, void* pointer)
{
    auto& exchange = *static_cast<Exchange*>(pointer);
    const std::size_t length = size * count;
    if (exchange.phase != Exchange::Phase::AwaitingResponse)
        return length;
    const std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        exchange.blockHasLocation = false; // a new answer begins (interim, redirect or final)
        return length;
    }
    if (StartsWithNoCase(line, "location:")) {
        exchange.blockHasLocation = true;
        return length;
    }
    if (line != "\r\n" && line != "\n")
        return length;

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
    try {
        if (!exchange.reader.OnResponse(static_cast<std::int64_t>(announced))) {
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
