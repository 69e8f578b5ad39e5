// The update check: the local version list, the update-info request and its answer, and the
// server's version list.
#include "launcher/GamePreUpdate.h"

#include "engine/AsciiText.h"
#include "engine/Device.h"
#include "engine/Engine.h"
#include "engine/ErrorText.h"
#include "engine/Log.h"
#include "launcher/PackagedFiles.h"
#include "launcher/ServerListNames.h"
#include "launcher/UpdateInfoAnswer.h"
#include "log/GameLog.h"
#include "storage/CacheFolders.h"
#include "storage/Utility.h"

#include <algorithm>
#include <filesystem>

namespace GamePreUpdate {

using GameAsset::Utility;
using Tessera::GameAssets::GameLog;

// The version list's file name, the same in the cache and on the content server.
std::string VersionListName() { return "FileVersion" + Utility::GetTitlePlatformName().value_or("") + ".json"; }

std::string GamePreUpdate::LocalListPath() const { return Utility::CommonCachePath + VersionListName(); }

void GamePreUpdate::PreLoadVersion()
{
    OnMsgArrived(PreUpdateType::UpdatePreTips, {});
    GameAsset::CreateFoldersWithoutLinks(Utility::CommonCachePath);
    m_preLocalVersions.clear();
    // Read and decoded on a worker while the update info is asked for, and each file it names
    // looked for in the cache; the comparison waits.
    m_localListRead = std::make_unique<BackgroundWork<LocalListRead>>("version-lists",
        [path = LocalListPath(), folders = std::vector{Utility::CommonCachePath, Utility::CommonDataPath},
            maximumBytes = m_settings.limits.versionListBytes] {
            LocalListRead read;
            std::error_code missing;
            if (!std::filesystem::is_regular_file(path, missing))
                return read;
            // A list longer than the format can be is not one; it is not read at all.
            const auto size = std::filesystem::file_size(path, missing);
            if (missing || size > maximumBytes) {
                read.warning = "the local version list " + path + " is longer than " + std::to_string(maximumBytes) +
                    " bytes; every file of the server list is compared as new";
                return read;
            }
            try {
                std::vector<std::uint8_t> bytes = ReadSmallFile(path);
                read.list = Utility::ReadFileVersion(bytes);
            } catch (const std::exception& error) {
                read.list.clear();
                read.warning = "the local version list " + path + " does not read (" + EngineHost::ErrorText(error) +
                    "); every file of the server list is compared as new";
                return read;
            }
            read.notAsListed = FilesNotAsListed(folders, read.list);
            return read;
        });
}

void GamePreUpdate::TakeLocalList()
{
    LocalListRead read = m_localListRead->Take();
    m_localListRead.reset();
    m_preLocalVersions = std::move(read.list);
    m_notAsListed = std::move(read.notAsListed);
    if (!read.warning.empty())
        EngineHost::Log::Warning(read.warning);
}

std::shared_ptr<EngineHost::WebRequest> GamePreUpdate::SendWithTimeLimit(
    const std::string& url, std::size_t maximumBytes)
{
    auto request = EngineHost::WebRequest::Get(url);
    request->SetMaximumBodyBytes(maximumBytes);
    // A server that accepts and never answers would otherwise hold each attempt for as long as
    // it keeps the connection open.
    request->SetTimeout(m_settings.webRequestTimeout);
    request->Send();
    return request;
}

EngineHost::Task GamePreUpdate::PreGetCDNInfo()
{
    if (!Utility::IsMobileIOS() && !Utility::IsMobileAndroid()) {
        OnMsgArrived(PreUpdateType::LoadAssembly, {});
        co_return;
    }
    co_await EngineHost::EndOfFrame();

    const EngineHost::DeviceProfile& device = EngineHost::Device::Profile();
    auto request = SendWithTimeLimit(sGetUpdateUrl + "?appid=" + device.identifier + "&appver=" + device.version,
        m_settings.limits.updateInfoAnswerBytes);
    wwwGetServerInfo = request;
    // The condition sees the request through a plain pointer: `request` keeps it alive, and a
    // closure holding a reference count inside an awaited expression is not released reliably
    // by this compiler's coroutines.
    EngineHost::WaitUntil answered([sent = request.get()] { return sent->isDone(); });
    co_await answered;
    // "what: address: cause", so that a host can show which address failed and why.
    if (request->data().empty() && !request->error().empty())
        EngineHost::Log::Warning(
            "the update-info request brought no answer: " + request->url() + ": " + request->error());
    else if (!request->error().empty())
        EngineHost::Log::Warning("the update-info request was refused: " + request->url() + ": " + request->error());
    GameLog::Log("获取获取CDN结束");
    ++curTimes;

    if (request->bodyTooLong()) {
        // An answer came: it is refused as it stands, not asked for again.
        EngineHost::Log::Warning("the update-info answer is longer than " +
            std::to_string(m_settings.limits.updateInfoAnswerBytes) + " bytes; rejected");
        RejectUpdateInfoAnswer();
    } else if (!request->data().empty()) {
        EvaluateUpdateInfoAnswer(request->text(), m_settings.limits.quotedCharacters);
    } else {
        StopAllTasks();
        if (curTimes <= maxTryTimes)
            StartTask(PreGetCDNInfo());
        else
            OnMsgArrived(PreUpdateType::NetWorkError, {});
        co_return;
    }

    if (Utility::sCDNPath == "/") {
        OnMsgArrived(PreUpdateType::LoadAssembly, {});
        request->Dispose();
        wwwGetServerInfo.reset();
        co_return;
    }
    if (AnyContentHostIsHttps())
        ServerCertificateValidation::SetCallback(&GamePreUpdate::CheckValidationResult);
    // From the first content host that serves it (GamePreUpdateContentHosts.cpp).
    StartTask(FetchServerList(ContentBaseForNewTransfers()));
}

void GamePreUpdate::RetryOrUseCache(const std::shared_ptr<EngineHost::WebRequest>& request)
{
    request->Dispose();
    wwwGetServerInfo.reset();
    if (curTimes <= maxTryTimes)
        StartTask(PreGetCDNInfo());
    else
        OnMsgArrived(PreUpdateType::LoadAssembly, {});
}

void GamePreUpdate::ApplyServerList(std::shared_ptr<EngineHost::WebRequest> request)
{
    // A check started meanwhile has taken over. A cleared field (StartGame resets the counters
    // and drops it) is no reason to drop the list that came: the launch would stop here.
    if (wwwGetServerInfo && wwwGetServerInfo != request)
        return;
    StartTask(ReadServerList(std::move(request)));
}

EngineHost::Task GamePreUpdate::ReadServerList(std::shared_ptr<EngineHost::WebRequest> request)
{
    // Decoded, and its unsafe names dropped, on a worker.
    auto read = std::make_shared<BackgroundWork<GameAsset::VersionDictionary>>(
        "version-lists", [bytes = request->data()]() mutable {
            GameAsset::VersionDictionary list = Utility::ReadFileVersion(bytes);
            RefuseUnsafeNames(list);
            return list;
        });
    co_await EngineHost::WaitUntil([work = read.get()] { return work->done(); });
    try {
        m_preSvrVersions = read->Take();
    } catch (const std::exception& error) {
        EngineHost::Log::Warning("the server version list does not read: " + EngineHost::ErrorText(error));
        m_preSvrVersions.clear();
        if (TriedServerListOnNextHost(request))
            co_return;
        RetryOrUseCache(request);
        co_return;
    }
    // The release's other files (its manifest, its patches) come from the host that served its list.
    m_releaseHost = ServerListHost(*request);
    if (ManifestRequired()) {
        request->Dispose();
        wwwGetServerInfo.reset();
        StartTask(FetchAndCheckManifest(m_releaseHost));
        co_return;
    }
    OnMsgArrived(PreUpdateType::PreCheckUpdate, {});
    request->Dispose();
    wwwGetServerInfo.reset();
}

bool GamePreUpdate::CheckValidationResult(
    const std::string&, const ServerCertificate&, const CertificateChain&, SslPolicyErrors errors)
{
    return errors == SslPolicyErrors::None;
}

} // namespace GamePreUpdate
