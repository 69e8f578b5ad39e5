// The game's code: the code pack's metadata images and modules, then the game scene.
#include "launcher/GamePreUpdate.h"

#include "common/Files.h"
#include "engine/Engine.h"
#include "engine/ErrorText.h"
#include "engine/code/CodeModules.h"
#include "fileio/FileStreamManager.h"
#include "launcher/CodePackSignature.h"
#include "launcher/LaunchConfiguration.h"
#include "launcher/PackagedFiles.h"
#include "log/GameLog.h"
#include "storage/Utility.h"

#include <filesystem>
#include <stdexcept>

namespace GamePreUpdate {

using GameAsset::Utility;
using Tessera::Common::FileExists;
using Tessera::GameAssets::AsyncFileOperate;
using Tessera::GameAssets::AsyncFileOperateCallback;
using Tessera::GameAssets::FileStreamManager;
using Tessera::GameAssets::GameLog;

namespace {

// Metadata images are registered in the loader's superset mode.
constexpr int kRegistrationMode = EngineHost::Code::kSupersetMode;
// Entries numbered up to this are metadata images of compiled modules; above, code modules.
constexpr std::int32_t kLastMetadataEntry = 99;

} // namespace

void GamePreUpdate::LoadAssembly()
{
    // The update is over: the two lists go to a worker, where freeing tens of thousands of
    // entries costs no frame (the scene switch would otherwise free them in one).
    m_listsFreed = std::make_unique<BackgroundWork<bool>>(
        "free-lists", [local = std::move(m_preLocalVersions), server = std::move(m_preSvrVersions)]() mutable {
            local.clear();
            server.clear();
            return true;
        });
    m_preLocalVersions.clear();
    m_preSvrVersions.clear();
    m_rectMsg->SetText(Utility::GetLoadingTips("loading", 2));
    const std::string zipName = Utility::sFullPlatformName() + "gcode.pak";
    std::string loadPath;
    if (Utility::IsMobileAndroid() || Utility::IsMobileIOS())
        loadPath = FileExists(Utility::CommonCachePath + zipName) ? Utility::CommonCachePath : Utility::CommonDataPath;
    else if (FileExists(Utility::CommonResInPath() + zipName))
        loadPath = Utility::CommonResInPath();
    if (loadPath.empty()) {
        // Without a folder the read would look relative to the working folder of the process.
        GameLog::LogError("no code pack " + zipName + " in " + Utility::CommonResInPath() + "; no code module is loaded");
        return;
    }
    if (m_settings.codePackPublicKey.empty())
        QueueCodePackRead(loadPath, zipName);
    else
        VerifyThenQueueCodePack(loadPath, zipName);
}

void GamePreUpdate::QueueCodePackRead(const std::string& loadPath, const std::string& zipName)
{
    auto operate = std::make_shared<AsyncFileOperate>();
    operate->IsRead = true;
    operate->zipName = zipName;
    operate->zipReadAll = true;
    operate->LoadPath = loadPath;
    operate->progress = [this](const AsyncFileOperateCallback& op) { OnCodePackEntry(op, kRegistrationMode); };
    operate->callback = [this](const AsyncFileOperateCallback&) { LoadGameScene(); };
    FileStreamManager::Instance().AddFileOperate(std::move(operate));
}

void GamePreUpdate::VerifyThenQueueCodePack(const std::string& loadPath, const std::string& zipName)
{
    const std::string packPath = loadPath + zipName;
    const std::string signaturePath = packPath + std::string(kCodePackSignatureSuffix);
    const auto refuse = [this, packPath](const std::string& why) {
        GameLog::LogError("the code pack " + packPath + " is not loaded: " + why);
        ShowAlert(UpdateAlertType::AssetsLoadError);
    };
    const auto key = ParsePublicKeyHex(m_settings.codePackPublicKey);
    if (!key) {
        refuse("the code pack public key setting is not 64 hexadecimal digits");
        return;
    }
    if (!FileExists(packPath))
        return; // as without a key: no pack, no code and no scene
    if (!FileExists(signaturePath)) {
        refuse("its signature " + signaturePath + " is missing");
        return;
    }
    const std::vector<std::uint8_t> signature = ReadSmallFile(signaturePath);

    // The pack's bytes are read on the file worker; only the check runs here.
    auto operate = std::make_shared<AsyncFileOperate>();
    operate->IsRead = true;
    operate->LoadPath = loadPath;
    operate->resName = zipName;
    operate->callback = [this, refuse, signature, loadPath, zipName, key](const AsyncFileOperateCallback& op) {
        std::string why;
        if (!op.bytes || !VerifyCodePackSignature(*op.bytes, signature, *key, why)) {
            refuse(op.bytes ? why : "it could not be read");
            return;
        }
        QueueCodePackRead(loadPath, zipName);
    };
    FileStreamManager::Instance().AddFileOperate(std::move(operate));
}

void GamePreUpdate::OnCodePackEntry(const AsyncFileOperateCallback& op, int mode)
{
    try {
        const std::optional<std::int32_t> number = ParseInt32(op.resName);
        if (!number)
            throw std::invalid_argument("the entry name \"" + op.resName + "\" is not a number");
        if (!op.bytes)
            throw std::invalid_argument("the entry has no content");
        auto& modules = EngineHost::Code::CodeModules::Instance();
        if (*number <= kLastMetadataEntry) {
            const EngineHost::Code::RegisterResult result = modules.RegisterNativeInterface(*op.bytes, mode);
            if (result != EngineHost::Code::RegisterResult::Success) {
                GameLog::LogError("loadMetadata " + op.resName + ", error = " + std::string(EngineHost::Code::RegisterResultName(result)));
                ShowAlert(UpdateAlertType::AssetsLoadError);
            }
        } else {
            modules.Load(std::span<const std::uint8_t>(*op.bytes), op.resName);
        }
    } catch (const std::exception& error) {
        GameLog::LogError("Exception " + op.resName + ", error = " + EngineHost::ErrorText(error));
        ShowAlert(UpdateAlertType::AssetsLoadError);
    }
}

void GamePreUpdate::LoadGameScene()
{
    if (!m_sceneHandler)
        m_sceneHandler = [](const GameAsset::LoadedObject&, const Arguments&) { EngineHost::Engine::Current().scenes().LoadSceneAsync("gamemain"); };
    try {
        m_assetsLoader->Load(Utility::sFullPlatformName() + "scene/gamemain.zip", m_sceneHandler, LoadModeType::Sync, LoadAssetType::GameScene, {});
    } catch (const std::exception& error) {
        // A damaged package is taken like a missing one: the switch is asked for all the same.
        GameLog::LogError("the game scene package could not be opened: " + EngineHost::ErrorText(error));
        m_sceneHandler(GameAsset::LoadedObject(), {});
    }
}

} // namespace GamePreUpdate
