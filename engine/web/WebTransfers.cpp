#include "engine/web/WebTransfers.h"

#include "engine/Engine.h"
#include "engine/MainThread.h"
#include "engine/web/WebRequest.h"

namespace EngineHost {

WebTransfers& WebTransfers::Instance()
{
    // Never destroyed: requests may outlive every engine and are released during exit.
    static WebTransfers* instance = new WebTransfers();
    return *instance;
}

void WebTransfers::Send(const std::shared_ptr<WebRequest>& request)
{
    AssertMainThread();
    if (!running())
        StartForCurrentEngine();
    const std::uint64_t id = m_nextTransferId++;
    request->m_transferId = id;
    m_inFlight.emplace(id, request);

    WebTransferJob job;
    job.id = id;
    job.address = WebAddress::Parse(request->url());
    job.kind = request->handlerKind();
    job.settings = WebRequestSettings::Current();
    job.progress = request->m_progress;
    m_thread->Submit(std::move(job));
}

void WebTransfers::Cancel(std::uint64_t transferId)
{
    AssertMainThread();
    if (m_inFlight.erase(transferId) != 0 && running())
        m_thread->Cancel(transferId);
}

void WebTransfers::StartForCurrentEngine()
{
    Engine& engine = Engine::Current();
    m_thread.emplace();
    m_frameStartCallback = engine.AddFrameStartCallback([this] { PublishFinished(); });
    // The engine notifies once, while it still runs, when it quits or shuts down.
    m_quittingHandler = Application::AddQuittingHandler([this] { Stop(); });
}

void WebTransfers::Stop()
{
    AssertMainThread();
    if (!running())
        return;
    Application::RemoveQuittingHandler(m_quittingHandler);
    if (Engine::HasCurrent())
        Engine::Current().RemoveFrameStartCallback(m_frameStartCallback);
    m_thread.reset(); // joins; transfers in flight are aborted
    m_inFlight.clear();
}

void WebTransfers::PublishFinished()
{
    if (!running())
        return;
    for (auto& result : m_thread->TakeFinished()) {
        const auto found = m_inFlight.find(result.id);
        if (found == m_inFlight.end())
            continue; // disposed or released meanwhile
        const std::shared_ptr<WebRequest> request = found->second.lock();
        m_inFlight.erase(found);
        if (request)
            request->Complete(std::move(result.response));
    }
}

} // namespace EngineHost
