/*
 * Runs HTTP transfers on one thread that loops: take in jobs and cancellations, let libcurl move
 * data, collect what finished, then sleep until something happens. Other threads reach it only
 * through the locked queues and a wakeup, while m_running is left to the loop. A transfer is taken
 * out of the multi handle before its object is destroyed. A job that ends by itself publishes a
 * result; one that is cancelled or stopped publishes none.
 */
#include "engine/web/WebTransferThread.h"

#include "engine/TakeAll.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace EngineHost {
namespace {

// Upper bound of one wait for socket activity; new work and stopping wake the wait early.
constexpr int kPollMilliseconds = 1000;

void InitialiseLibcurlOnce()
{
    // When the initialisation throws, the flag stays unset and the next WebTransferThread tries
    // again.
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl does not initialise");
    });
}

} // namespace

WebTransferThread::WebTransferThread()
{
    InitialiseLibcurlOnce();
    m_multi = curl_multi_init();
    if (!m_multi)
        throw std::runtime_error("libcurl cannot create a multi handle");
    m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

WebTransferThread::~WebTransferThread()
{
    // The stop request comes before the wakeup; the other way round, the loop could wake, see no
    // stop and sleep again for up to a second. The join comes before the cleanup because the
    // thread uses m_multi until it ends.
    m_thread.request_stop();
    curl_multi_wakeup(m_multi);
    m_thread.join();
    curl_multi_cleanup(m_multi);
}

void WebTransferThread::Submit(WebTransferJob job)
{
    {
        std::lock_guard lock(m_incomingLock);
        m_incoming.push_back(std::move(job));
    }
    // libcurl remembers a wakeup sent while nobody is polling, so a job queued between
    // TakeIncoming and the poll makes that poll return at once.
    curl_multi_wakeup(m_multi);
}

void WebTransferThread::Cancel(std::uint64_t id)
{
    {
        std::lock_guard lock(m_incomingLock);
        m_cancellations.push_back(id);
    }
    curl_multi_wakeup(m_multi);
}

std::deque<WebTransferResult> WebTransferThread::TakeFinished() { return TakeAll(m_finishedLock, m_finished); }

void WebTransferThread::Run(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        TakeIncoming();
        int running = 0;
        curl_multi_perform(m_multi, &running);
        CollectFinished();
        if (stop.stop_requested())
            break;
        // Returns early when a socket is ready, when a libcurl timer is due or on a wakeup.
        curl_multi_poll(m_multi, nullptr, 0, kPollMilliseconds, nullptr);
    }
    // Stopping aborts whatever is still in flight.
    for (const auto& [id, transfer] : m_running)
        curl_multi_remove_handle(m_multi, transfer->handle());
    m_running.clear();
}

void WebTransferThread::TakeIncoming()
{
    std::vector<WebTransferJob> jobs;
    std::vector<std::uint64_t> cancellations;
    {
        std::lock_guard lock(m_incomingLock);
        // Both lists are taken under one lock, so a job and its cancellation that arrived together
        // are seen together and the job is never started. Swapping keeps the lock short and leaves
        // the queues empty.
        jobs.swap(m_incoming);
        cancellations.swap(m_cancellations);
    }
    const auto cancelled = [&](std::uint64_t id) {
        return std::find(cancellations.begin(), cancellations.end(), id) != cancellations.end();
    };
    for (auto& job : jobs) {
        if (!cancelled(job.id))
            Start(std::move(job));
    }
    // Reaches transfers started in earlier rounds. Ids of local reads arrive here too, since
    // WebTransfers cancels with both workers; Abort ignores an id it does not find.
    for (const std::uint64_t id : cancellations)
        Abort(id);
}

void WebTransferThread::Start(WebTransferJob job)
{
    try {
        // Unsupported addresses are sent here on purpose by WebTransfers::Send, and this is where
        // their failure is made.
        if (job.address.kind != WebAddress::Kind::Http) {
            Publish(job.id,
                WebResponse::Failure(job.address.kind == WebAddress::Kind::Unsupported
                        ? job.address.problem
                        : "not an HTTP address: " + job.address.location));
            return;
        }
        auto transfer =
            std::make_unique<HttpTransfer>(job.id, job.address.location, job.settings, job.timeout, job.progress);
        const CURLMcode added = curl_multi_add_handle(m_multi, transfer->handle());
        if (added != CURLM_OK) {
            Publish(job.id, WebResponse::Failure(curl_multi_strerror(added)));
            return;
        }
        m_running.emplace(job.id, std::move(transfer));
    } catch (const std::exception& error) {
        // A worker reports failures through its queue; nothing escapes the thread.
        Publish(job.id, WebResponse::Failure(error.what()));
    }
}

void WebTransferThread::Abort(std::uint64_t id)
{
    const auto found = m_running.find(id);
    if (found == m_running.end())
        return;
    // The handle must leave the multi handle while the transfer that owns it still exists.
    curl_multi_remove_handle(m_multi, found->second->handle());
    m_running.erase(found);
}

void WebTransferThread::CollectFinished()
{
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &pending)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        HttpTransfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        // The message is no longer valid once its handle has been removed, so the result code is
        // copied first.
        const CURLcode result = message->data.result;
        curl_multi_remove_handle(m_multi, message->easy_handle);
        // The id is copied because erasing the entry destroys the transfer.
        const std::uint64_t id = transfer->id();
        WebResponse response = transfer->Finish(result);
        m_running.erase(id);
        Publish(id, std::move(response));
    }
}

void WebTransferThread::Publish(std::uint64_t id, WebResponse response)
{
    std::lock_guard lock(m_finishedLock);
    m_finished.push_back({id, std::move(response)});
}

} // namespace EngineHost
