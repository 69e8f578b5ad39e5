// The game's code: the code pack's metadata images and modules, then the game scene.
#include "launcher/GamePreUpdate.h"

#include "common/Files.h"
#include "engine/Engine.h"
#include "engine/ErrorText.h"
#include "engine/code/CodeModules.h"
#include "engine/web/AssetPackage.h"
#include "fileio/FileStreamManager.h"
#include "launcher/CodePackSignature.h"
#include "launcher/GameSceneContract.h"
#include "launcher/LaunchConfiguration.h"
#include "launcher/LaunchEvents.h"
#include "launcher/PackagedFiles.h"
#include "log/GameLog.h"
#include "storage/Utility.h"

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace GamePreUpdate {

using GameAsset::Utility;
using Tessera::Common::FileExists;
using Tessera::GameAssets::AsyncFileOperate;
using Tessera::GameAssets::AsyncFileOperateCallback;
using Tessera::GameAssets::AsyncFileOperateFailure;
using Tessera::GameAssets::ByteArray;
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
    // The update is over: the two lists and the manifest's entries go to a worker, where
    // freeing tens of thousands of entries costs no frame (the scene switch would otherwise
    // free them in one).
    m_listsFreed = std::make_unique<BackgroundWork<bool>>(
        "free-lists",
        [local = std::move(m_preLocalVersions), server = std::move(m_preSvrVersions),
            manifest = TakeManifestEntries()]() mutable {
            local.clear();
            server.clear();
            manifest.reset();
            return true;
        },
        BackgroundWork<bool>::OnEnd::Quiet);
    m_preLocalVersions.clear();
    m_preSvrVersions.clear();
    ShowTipsMsg(Utility::GetLoadingTips("loading", 2));
    const std::string zipName = Utility::sFullPlatformName() + "gcode.pak";
    std::string loadPath;
    if (Utility::IsMobileAndroid() || Utility::IsMobileIOS())
        loadPath = FileExists(Utility::CommonCachePath + zipName) ? Utility::CommonCachePath : Utility::CommonDataPath;
    else if (FileExists(Utility::CommonResInPath() + zipName))
        loadPath = Utility::CommonResInPath();
    if (loadPath.empty()) {
        // Without a folder the read would look relative to the working folder of the process.
        GameLog::LogError(
            "no code pack " + zipName + " in " + Utility::CommonResInPath() + "; no code module is loaded");
        LaunchEvents::CodeLoad(
            {CodeLoadResult::Refused, CodePart::Pack, Utility::CommonResInPath() + zipName, "there is no such file"});
        ShowAlert(UpdateAlertType::AssetsLoadError);
        return;
    }
    if (m_settings.codePackPublicKey.empty())
        QueueCodePackRead(loadPath, zipName);
    else
        VerifyThenQueueCodePack(loadPath, zipName);
}

void GamePreUpdate::QueueCodePackRead(const std::string& loadPath, const std::string& zipName, ByteArray verified)
{
    auto operate = std::make_shared<AsyncFileOperate>();
    operate->IsRead = true;
    operate->zipName = zipName;
    operate->zipReadAll = true;
    operate->LoadPath = loadPath;
    operate->bytes = std::move(verified);
    operate->progress = [this](const AsyncFileOperateCallback& op) { OnCodePackEntry(op, kRegistrationMode); };
    operate->callback = [this](const AsyncFileOperateCallback&) { LoadGameScene(); };
    // A pack that is missing, does not read or never completes would leave the launch waiting.
    operate->failure = [this, packPath = loadPath + zipName](const AsyncFileOperateFailure& failed) {
        GameLog::LogError("the code pack " + packPath + " is not loaded: " + failed.reason);
        LaunchEvents::CodeLoad({CodeLoadResult::Refused, CodePart::Pack, packPath, failed.reason});
        ShowAlert(UpdateAlertType::AssetsLoadError);
    };
    FileStreamManager::Instance().AddFileOperate(std::move(operate));
}

EngineHost::Task GamePreUpdate::CheckSignatureThen(std::shared_ptr<const std::vector<std::uint8_t>> content,
    std::vector<std::uint8_t> signature, std::function<void(const std::string& why)> then)
{
    const auto key = ParsePublicKeyHex(m_settings.codePackPublicKey);
    if (!key) {
        then("the code pack public key setting is not 64 hexadecimal digits");
        co_return;
    }
    // Ed25519 hashes the whole content: for a large pack or package that would be a long frame,
    // so the check runs on a worker while the frames go on. The worker only reads `content`.
    ++m_signatureChecksPending;
    auto check = std::make_shared<BackgroundWork<std::string>>(
        "check-signature", [content, signature = std::move(signature), key = *key] {
            std::string why;
            return VerifyCodePackSignature(*content, signature, key, why) ? std::string() : why;
        });
    co_await EngineHost::WaitUntil([work = check.get()] { return work->done(); });
    --m_signatureChecksPending;
    std::string why;
    try {
        why = check->Take();
    } catch (const std::exception& error) {
        why = "the check failed: " + EngineHost::ErrorText(error);
    }
    then(why);
}

void GamePreUpdate::VerifyThenQueueCodePack(const std::string& loadPath, const std::string& zipName)
{
    const std::string packPath = loadPath + zipName;
    const std::string signaturePath = packPath + std::string(kCodePackSignatureSuffix);
    const auto refuse = [this, packPath](const std::string& why) {
        GameLog::LogError("the code pack " + packPath + " is not loaded: " + why);
        LaunchEvents::CodeLoad({CodeLoadResult::Refused, CodePart::Pack, packPath, why});
        ShowAlert(UpdateAlertType::AssetsLoadError);
    };
    if (!ParsePublicKeyHex(m_settings.codePackPublicKey)) {
        refuse("the code pack public key setting is not 64 hexadecimal digits");
        return;
    }
    if (!FileExists(packPath)) {
        refuse("there is no such file");
        return;
    }
    if (!FileExists(signaturePath)) {
        refuse("its signature " + signaturePath + " is missing");
        return;
    }
    const std::vector<std::uint8_t> signature = ReadSmallFile(signaturePath);

    // The pack's bytes are read once, on the file worker; the bytes checked (on a worker of
    // their own) are the ones the pack reader unscrambles, so a file replaced after the check
    // changes nothing.
    auto operate = std::make_shared<AsyncFileOperate>();
    operate->IsRead = true;
    operate->LoadPath = loadPath;
    operate->resName = zipName;
    operate->callback = [this, refuse, signature, loadPath, zipName](const AsyncFileOperateCallback& op) {
        if (!op.bytes) {
            refuse("it could not be read");
            return;
        }
        StartTask(CheckSignatureThen(
            op.bytes, signature, [this, refuse, loadPath, zipName, verified = op.bytes](const std::string& why) {
                if (!why.empty())
                    refuse(why);
                else
                    QueueCodePackRead(loadPath, zipName, verified);
            }));
    };
    operate->failure = [refuse](
                           const AsyncFileOperateFailure& failed) { refuse("it could not be read: " + failed.reason); };
    FileStreamManager::Instance().AddFileOperate(std::move(operate));
}

void GamePreUpdate::OnCodePackEntry(const AsyncFileOperateCallback& op, int mode)
{
    const std::optional<std::int32_t> number = ParseInt32(op.resName);
    const CodePart part = number && *number <= kLastMetadataEntry ? CodePart::MetadataImage : CodePart::CodeModule;
    std::string failure; // the log line, when the entry did not load
    std::string why;
    try {
        if (!number)
            throw std::invalid_argument("the entry name \"" + op.resName + "\" is not a number");
        if (!op.bytes)
            throw std::invalid_argument("the entry has no content");
        auto& modules = EngineHost::Code::CodeModules::Instance();
        if (part == CodePart::MetadataImage) {
            const EngineHost::Code::RegisterResult result = modules.RegisterNativeInterface(*op.bytes, mode);
            if (result != EngineHost::Code::RegisterResult::Success) {
                why = EngineHost::Code::RegisterResultName(result);
                failure = "loadMetadata " + op.resName + ", error = " + why;
            }
        } else {
            modules.Load(std::span<const std::uint8_t>(*op.bytes), op.resName);
        }
    } catch (const std::exception& error) {
        why = EngineHost::ErrorText(error);
        failure = "Exception " + op.resName + ", error = " + why;
    }
    if (failure.empty()) {
        LaunchEvents::CodeLoad({CodeLoadResult::Loaded, part, op.resName, {}});
        return;
    }
    GameLog::LogError(failure);
    LaunchEvents::CodeLoad({CodeLoadResult::Failed, part, op.resName, why});
    ShowAlert(UpdateAlertType::AssetsLoadError);
}

void GamePreUpdate::LoadGameScene()
{
    if (!m_sceneHandler) {
        m_sceneHandler = [this](const GameAsset::LoadedObject&, const Arguments&) {
            EngineHost::SceneManager& scenes = EngineHost::Engine::Current().scenes();
            // Asking for a scene nobody registered would leave the launcher's screen up for good.
            if (!scenes.IsRegistered(std::string(kGameSceneName))) {
                const std::string why = NoGameSceneError(scenes.RegisteredNames());
                GameLog::LogError(why);
                LaunchEvents::CodeLoad({CodeLoadResult::Failed, CodePart::GameScene, std::string(kGameSceneName), why});
                ShowAlert(UpdateAlertType::AssetsLoadError);
                return;
            }
            scenes.LoadSceneAsync(std::string(kGameSceneName));
        };
    }
    const std::string packagePath = Utility::sFullPlatformName() + "scene/" + std::string(kGameSceneName) + ".zip";
    try {
        if (m_settings.codePackPublicKey.empty())
            m_assetsLoader->Load(packagePath, m_sceneHandler, LoadModeType::Sync, LoadAssetType::GameScene, {});
        else
            LoadSignedGameScene(packagePath);
    } catch (const std::exception& error) {
        SceneNotOpened(error);
    }
}

void GamePreUpdate::SceneNotOpened(const std::exception& error)
{
    // A damaged package is taken like a missing one: the switch is asked for all the same.
    GameLog::LogError("the game scene package could not be opened: " + EngineHost::ErrorText(error));
    m_sceneHandler(GameAsset::LoadedObject(), {});
}

void GamePreUpdate::LoadSignedGameScene(const std::string& packagePath)
{
    // Scene descriptions name the components the game's code builds, so they are checked like
    // the code: the package is read once, checked, and opened from those same bytes.
    const auto readBytes = [this](const std::string& path) {
        std::optional<std::vector<std::uint8_t>> bytes;
        m_assetsLoader->Load(path,
            [&bytes](const GameAsset::LoadedObject& obj, const Arguments&) {
                if (obj.bytes())
                    bytes = *obj.bytes();
            },
            LoadModeType::Sync, LoadAssetType::Bytes, {});
        return bytes;
    };
    std::optional<std::vector<std::uint8_t>> package = readBytes(packagePath);
    if (!package) {
        m_sceneHandler(GameAsset::LoadedObject(), {}); // as without a key: the scene is asked for all the same
        return;
    }
    const std::string signaturePath = packagePath + std::string(kCodePackSignatureSuffix);
    const std::optional<std::vector<std::uint8_t>> signature = readBytes(signaturePath);
    const auto refuse = [this, packagePath](const std::string& why) {
        GameLog::LogError("the game scene package " + packagePath + " is not loaded: " + why);
        LaunchEvents::CodeLoad({CodeLoadResult::Refused, CodePart::GameScene, packagePath, why});
        ShowAlert(UpdateAlertType::AssetsLoadError);
    };
    if (!signature) {
        refuse("its signature " + signaturePath + " is missing");
        return;
    }
    auto content = std::make_shared<std::vector<std::uint8_t>>(std::move(*package));
    StartTask(CheckSignatureThen(content, *signature, [this, refuse, content](const std::string& why) {
        if (!why.empty()) {
            refuse(why);
            return;
        }
        try {
            // The check has ended: nothing else reads the bytes, which the package now takes.
            m_sceneHandler(GameAsset::LoadedObject(EngineHost::AssetPackage::LoadFromMemory(std::move(*content))), {});
        } catch (const std::exception& error) {
            SceneNotOpened(error);
        }
    }));
}

} // namespace GamePreUpdate
