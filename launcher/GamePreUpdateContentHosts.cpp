// The content hosts of the update: the content address of the update-info answer and its
// fallbacks, tried in order for the release (the server list and its manifest) and for each
// file. A host's failures move the transfer to the next host before they count against the
// update; a host that keeps failing is left out for the rest of the launch.
#include "launcher/GamePreUpdate.h"

#include "engine/AsciiText.h"
#include "engine/Log.h"
#include "storage/Utility.h"

#include <algorithm>

namespace GamePreUpdate {

using GameAsset::Utility;

namespace {

// The pause between the server list's arrival and the comparison.
constexpr float kBeforeCompare = 0.2f;

std::vector<std::string> NamedContentHosts()
{
    std::vector<std::string> bases{Utility::sCDNPath};
    bases.insert(bases.end(), ContentHosts::sFallbackCDNPaths.begin(), ContentHosts::sFallbackCDNPaths.end());
    return bases;
}

// Whether a server-list request that failed did so for a reason of its host: no answer, a
// server error, an answer longer than any list.
bool ListFailureBlamesTheHost(const EngineHost::WebRequest& request)
{
    return request.responseCode() == 0 || request.responseCode() >= 500 || request.bodyTooLong();
}

} // namespace

bool GamePreUpdate::AnyContentHostIsHttps() const
{
    const auto hosts = NamedContentHosts();
    return std::any_of(hosts.begin(), hosts.end(),
        [](const std::string& base) { return EngineHost::StartsWithNoCase(base, "https"); });
}

std::string GamePreUpdate::ContentBaseForNewTransfers()
{
    m_contentHosts.Use(NamedContentHosts());
    return m_contentHosts.First();
}

std::optional<std::string> GamePreUpdate::NextContentHostAfterFailure(const std::string& base)
{
    m_contentHosts.Use(NamedContentHosts());
    const bool skippedBefore = m_contentHosts.Skipped(base);
    auto next = m_contentHosts.NextAfterFailure(base);
    if (!skippedBefore && m_contentHosts.Skipped(base)) {
        EngineHost::Log::Warning("the content host " + base + " failed " +
            std::to_string(ContentHosts::kFailuresInARow) +
            " transfers in a row; it is left out for the rest of the launch");
        // The files already queued for it would each wait for its failure first. With no other
        // host to turn to they wait their turn instead: cancelling them would only count them
        // as failures.
        if (m_downloadManager && m_contentHosts.AnotherServes(base))
            for (const auto& [url, requests] : m_downloadManager->dicDownloadCallBack)
                if (url.starts_with(base))
                    for (const auto& request : requests)
                        request->cancel = true;
    }
    return next;
}

bool GamePreUpdate::TriedOnNextHost(
    const std::string& bName, const std::string& base, const std::shared_ptr<DownloadException>& e)
{
    if (!e) {
        m_contentHosts.Succeeded(base);
        return false;
    }
    // A request cancelled because its host was left out moves on like one its host failed.
    if (!e->hostFault && !m_contentHosts.Skipped(base))
        return false;
    const auto next = NextContentHostAfterFailure(base);
    if (!next)
        return false;
    EngineHost::Log::Info("the file " + bName + " failed on the content host " + base + "; trying " + *next);
    QueueTransferFrom(*next, bName);
    return true;
}

EngineHost::Task GamePreUpdate::FetchServerList(std::string base)
{
    auto list = SendWithTimeLimit(base + VersionListName(), m_settings.limits.versionListBytes);
    wwwGetServerInfo = list;
    EngineHost::WaitUntil listed([sent = list.get()] { return sent->isDone(); });
    co_await listed;
    if (list->error().empty()) {
        m_contentHosts.Succeeded(base);
        StartTask(WaitForSecondsCallBack(kBeforeCompare, [this, list] { ApplyServerList(list); }));
        co_return;
    }
    EngineHost::Log::Warning("the server version list could not be fetched: " + list->url() + ": " + list->error());
    if (ListFailureBlamesTheHost(*list)) {
        list->Dispose();
        if (AskNextHostForRelease(base))
            co_return;
    }
    RetryOrUseCache(list);
}

std::optional<std::string> GamePreUpdate::AskNextHostForRelease(const std::string& base)
{
    auto next = NextContentHostAfterFailure(base);
    if (next) {
        m_preSvrVersions.clear();
        StartTask(FetchServerList(*next));
    }
    return next;
}

std::string GamePreUpdate::ServerListHost(const EngineHost::WebRequest& request)
{
    const std::string name = VersionListName();
    return request.url().ends_with(name) ? request.url().substr(0, request.url().size() - name.size()) : std::string();
}

bool GamePreUpdate::TriedServerListOnNextHost(const std::shared_ptr<EngineHost::WebRequest>& request)
{
    const std::string base = ServerListHost(*request);
    if (base.empty())
        return false;
    request->Dispose();
    return AskNextHostForRelease(base).has_value();
}

} // namespace GamePreUpdate
