/*
 * Ties transfers to their requests by id. Send records the request in m_inFlight and gives a job
 * to the local readers or the transfer thread; at a frame start PublishFinished collects results
 * and completes the requests still recorded. That map decides whether a result counts: once an id
 * is erased by Cancel or Stop, a late result is dropped. The workers start with the first Send,
 * and a Send after Stop starts new ones.
 */
#include "engine/web/WebTransfers.h"

#include "engine/Engine.h"
#include "engine/MainThread.h"
#include "engine/web/WebRequest.h"

#include <algorithm>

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
    const bool opensPackage = request->handlerKind() == WebRequest::DownloadHandlerKind::AssetPackage;
    // Only a weak reference is kept, so a request dropped by its users is destroyed and cancels
    // itself.
    m_inFlight.emplace(id, InFlight{request, opensPackage});

    WebAddress address = WebAddress::Parse(request->url());
    WebRequestSettings settings = WebRequestSettings::Current();
    // A request can lower the cap but not raise it: with 512 MiB process-wide, asking for 1 MiB
    // gives 1 MiB and asking for 1 GiB still gives 512 MiB.
    if (request->maximumBodyBytes() > 0)
        settings.maximumBodyBytes = std::min(settings.maximumBodyBytes, request->maximumBodyBytes());
    if (address.kind == WebAddress::Kind::File || address.kind == WebAddress::Kind::PackedEntry) {
        LocalReadJob job;
        job.id = id;
        job.address = std::move(address);
        job.opensPackage = opensPackage;
        job.maximumBytes = settings.maximumBodyBytes;
        job.timeout = request->timeout();
        job.progress = request->m_progress;
        m_readers->Submit(std::move(job));
        return;
    }
    // Unsupported addresses take this way as well, so their error arrives at a frame start like
    // other results.
    WebTransferJob job;
    job.id = id;
    job.address = std::move(address);
    job.settings = std::move(settings);
    job.timeout = request->timeout();
    job.progress = request->m_progress;
    m_thread->Submit(std::move(job));
}

void WebTransfers::Cancel(std::uint64_t transferId)
{
    AssertMainThread();
    // The erase makes a second call for the same id do nothing. Both workers are told because the
    // id does not show which one holds the job, and a fetched package moves from one to the other.
    if (m_inFlight.erase(transferId) != 0 && running()) {
        m_thread->Cancel(transferId);
        m_readers->Cancel(transferId);
    }
}

void WebTransfers::StartForCurrentEngine()
{
    Engine& engine = Engine::Current();
    // Both workers are set and reset together, so running() looks at one and answers for both.
    m_thread.emplace();
    m_readers.emplace();
    m_frameStartCallback = engine.AddFrameStartCallback([this] { PublishFinished(); });
    // Stopped with the engine's other workers, after the quit notification: what the scene's
    // destruction steps and the quit handlers do with their requests comes first.
    m_workerStopHandler = Application::AddWorkerStopHandler([this] { Stop(); });
}

void WebTransfers::Stop()
{
    AssertMainThread();
    if (!running())
        return;
    Application::RemoveWorkerStopHandler(m_workerStopHandler);
    // The callback is registered with the engine, which may already be gone.
    if (Engine::HasCurrent())
        Engine::Current().RemoveFrameStartCallback(m_frameStartCallback);
    // Both join; what is in flight is aborted (a local read within one piece of it).
    m_readers.reset();
    m_thread.reset();
    // Requests still Sent are forgotten here, so their later Cancel finds no id and touches no
    // worker.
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
        // A failed fetch skips the opening and completes below with its error. For a successful
        // one the map entry stays, so the request can still be cancelled while its package is
        // being opened under the same id.
        if (found->second.opensPackage && result.response.error.empty()) {
            const std::shared_ptr<WebRequest> request = found->second.request.lock();
            if (!request) {
                m_inFlight.erase(found);
                continue;
            }
            LocalReadJob job;
            job.id = result.id;
            job.opensPackage = true;
            job.hasFetchedBody = true;
            job.fetchedBody = std::move(result.response.body);
            job.progress = request->m_progress;
            m_readers->Submit(std::move(job));
            continue;
        }
        Complete(result.id, std::move(result.response));
    }
    // Runs after the hand-over above, so a package opened quickly enough can complete in this same
    // frame; otherwise a later one picks it up.
    for (auto& result : m_readers->TakeFinished())
        Complete(result.id, std::move(result.response));
}

void WebTransfers::Complete(std::uint64_t id, WebResponse response)
{
    const auto found = m_inFlight.find(id);
    if (found == m_inFlight.end())
        return; // disposed or released meanwhile
    // The local shared_ptr keeps the request alive through Complete. If it is the last one, the
    // request is Done by the time it is destroyed and does not call Cancel.
    const std::shared_ptr<WebRequest> request = found->second.request.lock();
    m_inFlight.erase(found);
    if (request)
        request->Complete(std::move(response));
}

} // namespace EngineHost
