/*
 * Runs one fixed sequence: it stops the extraction and file read services, then rewrites static
 * values that outlive an engine, and resets the code modules last. The update-info URL and the
 * login host come from the settings in force at the moment of the call.
 */
#include "launcher/LauncherProcessState.h"

#include "download/ServerCertificateValidation.h"
#include "engine/code/CodeModules.h"
#include "extract/FileExtractManager.h"
#include "fileio/FileStreamManager.h"
#include "hotfix/HotFixManager.h"
#include "launcher/ContentHosts.h"
#include "launcher/GamePreUpdate.h"
#include "launcher/LaunchSettings.h"
#include "log/GameLog.h"
#include "storage/Utility.h"

namespace GamePreUpdate {

void ResetLauncherProcessState()
{
    Tessera::GameAssets::FileExtractManager::Instance().StopAllJobs();
    Tessera::GameAssets::FileStreamManager::Instance().DiscardAllAndRestart();

    GameAsset::Utility::Initialise();
    GameAsset::Utility::sLoadTipsDict.clear();
    ContentHosts::sFallbackCDNPaths.clear();
    Tessera::GameAssets::GameLog::showLog = true;

    const LaunchSettings& settings = LaunchSettings::Current();
    // A non-empty override wins: with "A" as the normal address and "B" as the override the launch
    // asks B, and with an empty override it asks A.
    GamePreUpdate::sGetUpdateUrl =
        settings.updateInfoUrlOverride.empty() ? settings.updateInfoUrl : settings.updateInfoUrlOverride;
    GameAsset::Utility::sLoginDomain = settings.loginHost;

    ServerCertificateValidation::SetCallback({});
    using Tessera::GameAssets::HotFixManager;
    HotFixManager::SetInvokeInjectHotFix({});
    HotFixManager::SetCallHotFixFunc({});
    HotFixManager::InitInjectHotFixFuncNames("");
    HotFixManager::IsPlaying = false;
    EngineHost::Code::CodeModules::CloseAndResetBudget();
}

} // namespace GamePreUpdate
