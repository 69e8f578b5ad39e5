/*
 * Runs one HTTP GET on a libcurl easy handle and turns its outcome into a WebResponse. The
 * constructor only sets the handle up; while the transfer is driven, libcurl calls OnHeader,
 * OnBody and OnProgress, which gather the status line, the body and the progress in the object.
 * Finish comes last, once, because it moves the collected body out. libcurl holds raw pointers to
 * the object, which therefore must not move or die before the transfer ends.
 */
#include "engine/web/HttpTransfer.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace EngineHost {
namespace {

constexpr long kMaximumRedirects = 10;

// Supplies the phrase when the server sent none. A code not listed gives an empty text, and
// StatusText then ends with the number.
std::string_view ReasonPhrase(long code)
{
    switch (code) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 410:
        return "Gone";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "";
    }
}

// Trailing spaces go along with the line ending: "HTTP/2 404 \r\n" becomes "HTTP/2 404", in which
// StatusText finds no second space and so adds the phrase itself.
std::string TrimLineEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.remove_suffix(1);
    return std::string(line);
}

} // namespace

HttpTransfer::HttpTransfer(std::uint64_t id, const std::string& url, const WebRequestSettings& settings,
    std::chrono::milliseconds timeout, std::shared_ptr<std::atomic<float>> progress)
    : m_id(id)
    , m_handle(curl_easy_init())
    , m_maximumBodyBytes(settings.maximumBodyBytes)
    , m_progress(std::move(progress))
{
    if (!m_handle)
        throw std::runtime_error("libcurl cannot create a transfer");
    curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
    // Lets the code that drives the transfers get from a finished handle back to this object.
    curl_easy_setopt(m_handle, CURLOPT_PRIVATE, this);
    // Several threads use libcurl; signals would reach whichever runs.
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    // libcurl does not copy this buffer but writes into it, so it has to live as long as the
    // handle is in use. String options such as the address are copied.
    curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_errorText);
    curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Requests are few and far between: an idle pooled connection would only tie up a worker
    // of the server until its keep-alive ends.
    curl_easy_setopt(m_handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_handle, CURLOPT_MAXREDIRS, kMaximumRedirects);
    curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
    // A transfer that stays below this speed for the whole low speed time is aborted, which ends a
    // stalled one even when no overall timeout is set.
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytesPerSecond);
    curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.lowSpeedTime.count()));
    if (timeout.count() > 0)
        curl_easy_setopt(m_handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    if (!settings.certificateAuthorityFile.empty())
        curl_easy_setopt(m_handle, CURLOPT_CAINFO, settings.certificateAuthorityFile.c_str());
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host being contacted.
    curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &HttpTransfer::OnBody);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &HttpTransfer::OnHeader);
    // Through a proxy, only the final answer's headers reach OnHeader, not the tunnel's.
    curl_easy_setopt(m_handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, &HttpTransfer::OnProgress);
    curl_easy_setopt(m_handle, CURLOPT_XFERINFODATA, this);
    // libcurl leaves the progress function uncalled unless this is switched to 0.
    curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, 0L);
}

HttpTransfer::~HttpTransfer() { curl_easy_cleanup(m_handle); }

std::size_t HttpTransfer::OnBody(char* data, std::size_t size, std::size_t count, void* self)
{
    auto& transfer = *static_cast<HttpTransfer*>(self);
    const std::size_t bytes = size * count;
    // The body never exceeds the limit, so the subtraction cannot wrap, while adding the sizes
    // could overflow. With a limit of 100 and 90 bytes held, a piece of 10 still fits and one of
    // 11 stops the transfer.
    if (bytes > transfer.m_maximumBodyBytes - transfer.m_body.size()) {
        transfer.m_bodyTooLong = true;
        return 0; // stops the transfer
    }
    try {
        transfer.m_body.insert(transfer.m_body.end(), data, data + bytes);
    } catch (const std::bad_alloc&) {
        transfer.m_bodyTooLong = true; // no exception may cross libcurl
        return 0;
    }
    return bytes;
}

std::size_t HttpTransfer::OnHeader(char* data, std::size_t size, std::size_t count, void* self)
{
    auto& transfer = *static_cast<HttpTransfer*>(self);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.m_statusLine = TrimLineEnd(line);
        // A redirect's body is not the answer.
        transfer.m_body.clear();
    }
    // Any other count would make libcurl abort the transfer.
    return size * count;
}

int HttpTransfer::OnProgress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<HttpTransfer*>(self);
    // The total is 0 while the length is unknown; the progress then keeps its last value, and
    // there is no division by zero.
    if (total > 0)
        transfer.m_progress->store(std::clamp(static_cast<float>(now) / static_cast<float>(total), 0.0f, 1.0f));
    return 0;
}

std::string HttpTransfer::StatusText(long code) const
{
    // "HTTP/1.1 404 Not Found" as the server said it; HTTP/2 sends no reason phrase.
    const std::size_t firstSpace = m_statusLine.find(' ');
    // A second space with text after it means the server sent a phrase, and its line is used
    // whole. "HTTP/2 404" has none and becomes "HTTP/2 404 Not Found"; without any status line the
    // version defaults to HTTP/1.1.
    const std::size_t secondSpace =
        firstSpace == std::string::npos ? std::string::npos : m_statusLine.find(' ', firstSpace + 1);
    if (secondSpace != std::string::npos && secondSpace + 1 < m_statusLine.size())
        return m_statusLine;
    const std::string version = firstSpace == std::string::npos ? "HTTP/1.1" : m_statusLine.substr(0, firstSpace);
    std::string text = version + " " + std::to_string(code);
    const std::string_view reason = ReasonPhrase(code);
    if (!reason.empty())
        text += " " + std::string(reason);
    return text;
}

WebResponse HttpTransfer::Finish(CURLcode result)
{
    WebResponse response;
    curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &response.responseCode);
    // Comes before the check of the result: stopping in OnBody makes libcurl report a write error,
    // which would hide the real reason.
    if (m_bodyTooLong) {
        response.error = "the answer is longer than " + std::to_string(m_maximumBodyBytes) + " bytes";
        response.tooLong = true;
        return response;
    }
    if (result != CURLE_OK) {
        // The buffer holds the more precise text but can be empty, in which case the general text
        // for the result code serves.
        response.error = m_errorText[0] != '\0' ? std::string(m_errorText) : std::string(curl_easy_strerror(result));
        return response;
    }
    response.body = std::move(m_body);
    // An HTTP error status still counts as a completed transfer: the response carries the server's
    // body as well as the error text.
    if (response.responseCode >= 400)
        response.error = StatusText(response.responseCode);
    m_progress->store(1.0f);
    return response;
}

} // namespace EngineHost
