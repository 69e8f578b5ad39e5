// The update check: the local version list, the update-info request and its answer, and the
// server's version list.
#include "launcher/GamePreUpdate.h"

#include "engine/Device.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "launcher/PackagedFiles.h"
#include "launcher/ServerListNames.h"
#include "launcher/UpdateInfoAnswer.h"
#include "log/GameLog.h"
#include "storage/CacheFolders.h"
#include "storage/Utility.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace GamePreUpdate {

using GameAsset::Utility;
using Tessera::GameAssets::GameLog;

namespace {

constexpr float kBeforeCompare = 0.2f;

bool StartsWithHttps(const std::string& address)
{
    constexpr std::string_view kHttps = "https";
    return address.size() >= kHttps.size()
        && std::equal(kHttps.begin(), kHttps.end(), address.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

} // namespace

std::string GamePreUpdate::LocalListPath() const
{
    return Utility::CommonCachePath + "FileVersion" + Utility::GetTitlePlatformName().value_or("") + ".json";
}

void GamePreUpdate::PreLoadVersion()
{
    OnMsgArrived(PreUpdateType::UpdatePreTips, {});
    GameAsset::CreateFoldersWithoutLinks(Utility::CommonCachePath);
    m_cachedFilesCheck.reset(); // it reads the list about to change
    m_preLocalVersions.clear();
    const std::string path = LocalListPath();
    std::error_code missing;
    if (!std::filesystem::is_regular_file(path, missing))
        return;
    // A list longer than the format can be is not one; it is not read at all.
    const auto size = std::filesystem::file_size(path, missing);
    if (missing || size > m_settings.limits.versionListBytes) {
        EngineHost::Log::Warning("the local version list " + path + " is longer than " + std::to_string(m_settings.limits.versionListBytes)
                                 + " bytes; every file of the server list is compared as new");
        return;
    }
    std::vector<std::uint8_t> bytes = ReadSmallFile(path);
    try {
        m_preLocalVersions = Utility::ReadFileVersion(bytes);
        m_cachedFilesCheck = std::make_unique<CachedFilesCheck>(std::vector{Utility::CommonCachePath, Utility::CommonDataPath}, m_preLocalVersions);
    } catch (const std::exception& error) {
        m_preLocalVersions.clear();
        EngineHost::Log::Warning("the local version list " + path + " does not read (" + error.what()
                                 + "); every file of the server list is compared as new");
    }
}

std::shared_ptr<EngineHost::WebRequest> GamePreUpdate::SendWithTimeLimit(const std::string& url, std::size_t maximumBytes)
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
    if (request->data().empty() && !request->error().empty())
        EngineHost::Log::Warning("the update-info request brought no answer: " + request->error());
    GameLog::Log("获取获取CDN结束");
    ++curTimes;

    if (request->bodyTooLong()) {
        // An answer came: it is refused as it stands, not asked for again.
        EngineHost::Log::Warning("the update-info answer is longer than " + std::to_string(m_settings.limits.updateInfoAnswerBytes)
                                 + " bytes; rejected");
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
    if (StartsWithHttps(Utility::sCDNPath))
        ServerCertificateValidation::SetCallback(&GamePreUpdate::CheckValidationResult);

    auto list = SendWithTimeLimit(Utility::sCDNPath + "FileVersion" + Utility::GetTitlePlatformName().value_or("") + ".json",
                                  m_settings.limits.versionListBytes);
    wwwGetServerInfo = list;
    EngineHost::WaitUntil listed([sent = list.get()] { return sent->isDone(); });
    co_await listed;
    if (!list->error().empty())
        EngineHost::Log::Warning("the server version list could not be fetched: " + list->error());

    if (list->error().empty()) {
        StartTask(WaitForSecondsCallBack(kBeforeCompare, [this] { ApplyServerList(wwwGetServerInfo); }));
        co_return;
    }
    RetryOrUseCache(list);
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
    if (!request)
        return; // a restarted check took the request over
    std::vector<std::uint8_t> bytes = request->data();
    try {
        m_preSvrVersions = Utility::ReadFileVersion(bytes);
    } catch (const std::exception& error) {
        EngineHost::Log::Warning(std::string("the server version list does not read: ") + error.what());
        m_preSvrVersions.clear();
        RetryOrUseCache(request);
        return;
    }
    RefuseUnsafeNames(m_preSvrVersions);
    OnMsgArrived(PreUpdateType::PreCheckUpdate, {});
    request->Dispose();
    wwwGetServerInfo.reset();
}

bool GamePreUpdate::CheckValidationResult(const std::string&, const ServerCertificate&, const CertificateChain&, SslPolicyErrors errors)
{
    return errors == SslPolicyErrors::None;
}

} // namespace GamePreUpdate
