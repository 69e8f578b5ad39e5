/*
 * Carries one request through its states: Created, then Sent by Send, then Done by Complete. The
 * transfer itself belongs to WebTransfers, which is asked to cancel it when a Sent request is
 * disposed or destroyed. Disposal is a flag of its own: a request disposed in flight stays Sent
 * and does not become Done, so a waiter has to look at both.
 */
#include "engine/web/WebRequest.h"

#include "engine/Engine.h"
#include "engine/MainThread.h"
#include "engine/web/WebTransfers.h"

#include <stdexcept>

namespace EngineHost {

std::shared_ptr<WebRequest> WebRequest::Get(std::string url)
{
    return std::make_shared<WebRequest>(std::move(url), DownloadHandlerKind::Buffer);
}

std::shared_ptr<WebRequest> WebRequest::GetAssetPackage(std::string url)
{
    return std::make_shared<WebRequest>(std::move(url), DownloadHandlerKind::AssetPackage);
}

WebRequest::WebRequest(std::string url, DownloadHandlerKind kind)
    : m_url(std::move(url))
    , m_kind(kind)
{
}

WebRequest::~WebRequest()
{
    // Cancel asserts the main thread, so the last reference to a Sent request has to be dropped
    // there.
    if (m_state == State::Sent)
        WebTransfers::Instance().Cancel(m_transferId);
}

void WebRequest::Send()
{
    AssertMainThread();
    if (m_disposed)
        throw std::logic_error("web request for " + m_url + " sent after it was disposed");
    if (m_state != State::Created)
        throw std::logic_error("web request for " + m_url + " sent twice");
    // lock() gives null when no shared_ptr holds the request, where shared_from_this() would throw
    // an error that does not name the URL.
    const std::shared_ptr<WebRequest> self = weak_from_this().lock();
    if (!self)
        throw std::logic_error("web request for " + m_url + " must be held by a shared_ptr to be sent");
    if (Engine::Current().quitRequested()) {
        // No frame will publish a result any more.
        m_state = State::Done;
        m_response = WebResponse::Failure("the engine is shutting down");
        return;
    }
    m_state = State::Sent;
    WebTransfers::Instance().Send(self);
}

void WebRequest::SetTimeout(std::chrono::milliseconds timeout)
{
    if (timeout.count() < 0)
        throw std::invalid_argument("web request for " + m_url + ": a negative time limit");
    m_timeout = timeout;
}

void WebRequest::Dispose()
{
    AssertMainThread();
    if (m_disposed)
        return;
    m_disposed = true;
    if (m_state == State::Sent)
        WebTransfers::Instance().Cancel(m_transferId);
    // The error and the response code stay readable after disposal.
    m_response.body = {};
    m_response.package.reset();
}

void WebRequest::Complete(WebResponse response)
{
    m_state = State::Done;
    m_response = std::move(response);
    m_progress->store(1.0f);
}

// The state is asked first because a request refused at shutdown is Done while its counter still
// stands at 0.
float WebRequest::downloadProgress() const { return isDone() ? 1.0f : m_progress->load(); }

void WebRequest::SetCertificateAuthorityFile(std::string path)
{
    // Starting from a copy of the current settings leaves the other fields as they were.
    WebRequestSettings settings = WebRequestSettings::Current();
    settings.certificateAuthorityFile = std::move(path);
    WebRequestSettings::Set(std::move(settings));
}

// The condition holds a shared_ptr, so the request lives as long as it is waited for.
UntilDone::UntilDone(std::shared_ptr<WebRequest> request)
    : WaitUntil([request = std::move(request)] { return request->isDone() || request->isDisposed(); })
{
}

} // namespace EngineHost
