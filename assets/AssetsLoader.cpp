#include "assets/AssetsLoader.h"

#include "common/Files.h"
#include "common/InputFile.h"
#include "engine/AsciiText.h"
#include "engine/ErrorText.h"
#include "engine/MainThread.h"
#include "log/GameLog.h"
#include "storage/Utility.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace GamePreUpdate {

using EngineHost::AssetPackage;
using EngineHost::WebRequest;
using GameAsset::LoadedObject;
using GameAsset::Utility;
using Tessera::Common::Arguments;

namespace {

// A phone prefers the downloaded copy; every other platform reads the packaged resources.
std::string RootFor(const std::string& assetPath)
{
    if (Utility::IsMobileIOS() || Utility::IsMobileAndroid())
        return Tessera::Common::FileExists(Utility::CommonCachePath + assetPath) ? Utility::CommonCachePath
                                                                                 : Utility::CommonDataPath;
    return Utility::CommonResInPath();
}

// A web request reads a local file only through a file:// address.
std::string AddressOfFolder(const std::string& root)
{
    return root.find("://") == std::string::npos ? "file://" + root : root;
}

// A text asset goes out as its bytes, any other asset (or none) as it is.
LoadedObject AssetAsLoaded(std::shared_ptr<EngineHost::Asset> asset)
{
    if (std::dynamic_pointer_cast<EngineHost::TextAsset>(asset))
        return LoadedObject(asset->bytes());
    return LoadedObject(std::move(asset));
}

void CallBack(const AssetsLoader::LoadedDone& callBack, const LoadedObject& obj, const Arguments& args)
{
    if (!callBack)
        throw std::invalid_argument("AssetsLoader::Load needs a callback");
    callBack(obj, args);
}

// Releases the task's request however the task ends: completed, failed or stopped.
struct DisposeAtEnd {
    std::shared_ptr<WebRequest> request;
    ~DisposeAtEnd() { request->Dispose(); }
};

} // namespace

std::shared_ptr<EngineHost::Sprite> AssetsLoader::MakeSprite(std::span<const std::uint8_t> bytes)
{
    auto texture = std::make_shared<EngineHost::Texture2D>(1, 1, EngineHost::TextureFormat::ARGB32, false);
    (void)texture->LoadImage(bytes);
    const EngineHost::Rect whole{0, 0, static_cast<float>(texture->width()), static_cast<float>(texture->height())};
    return EngineHost::Sprite::Create(texture, whole, EngineHost::Vector2{0.5f, 0.5f});
}

void AssetsLoader::Load(std::string assetPath, const LoadedDone& callBack, LoadModeType modeType,
    LoadAssetType assetType, const Arguments& args)
{
    AssertMainThread();
    assetPath = EngineHost::LowerAsciiCopy(assetPath);
    const std::string root = RootFor(assetPath);
    const bool exists = Tessera::Common::FileExists(root + assetPath);

    if (modeType == LoadModeType::Async) {
        if (!exists)
            return;
        StartTask(LoadWithWWW(AddressOfFolder(root), assetPath, callBack, nullptr, assetType, Arguments{}));
        return;
    }
    if (!exists) {
        CallBack(callBack, LoadedObject(), Arguments{});
        return;
    }
    LoadNow(root + assetPath, callBack, assetType, args);
}

void AssetsLoader::LoadNow(
    const std::string& file, const LoadedDone& callBack, LoadAssetType assetType, const Arguments& args)
{
    switch (assetType) {
    case LoadAssetType::Image:
        CallBack(callBack, LoadedObject(MakeSprite(Tessera::Common::ReadWholeFile(file))), Arguments{});
        return;
    case LoadAssetType::Bytes:
        CallBack(callBack, LoadedObject(Tessera::Common::ReadWholeFile(file)), Arguments{});
        return;
    case LoadAssetType::AssetPackage: {
        if (args.empty())
            throw std::invalid_argument(
                "AssetsLoader::Load of an asset package needs the asset's name as its first argument");
        // The package is opened by path; it is not read into memory first.
        const auto package = AssetPackage::LoadFromFile(file);
        CallBack(callBack, AssetAsLoaded(package->LoadAsset(args[0].ToString())), args);
        return;
    }
    case LoadAssetType::GameScene:
        CallBack(callBack, LoadedObject(AssetPackage::LoadFromFile(file)), Arguments{});
        return;
    case LoadAssetType::Text:
        return;
    }
}

EngineHost::Task AssetsLoader::LoadWithWWW(std::string path, std::string resName, LoadedDone callBack,
    LoadingWWWProgress progress, LoadAssetType assetType, Arguments args)
{
    std::string address = path + resName;
    std::replace(address.begin(), address.end(), '\\', '/');
    const DisposeAtEnd www{
        assetType == LoadAssetType::GameScene ? WebRequest::GetAssetPackage(address) : WebRequest::Get(address)};
    if (progress)
        progress(www.request);
    www.request->Send();
    // Named, not a temporary of the awaited expression: this compiler's coroutines do not
    // release such temporaries reliably, and the wait holds a reference to the request.
    EngineHost::UntilDone answered(www.request);
    co_await answered;

    const auto deliver = [&](const LoadedObject& obj) {
        if (callBack)
            callBack(obj, args);
    };
    if (!www.request->error().empty()) {
        Tessera::GameAssets::GameLog::LogError("文件" + path + "/" + resName + "加载错误" + www.request->error());
        deliver(LoadedObject());
        co_return;
    }
    if (www.request->handlerKind() == WebRequest::DownloadHandlerKind::AssetPackage) {
        const std::string lowered = EngineHost::LowerAsciiCopy(resName);
        const std::string assetName = lowered.substr(lowered.rfind('/') + 1);
        const auto package = www.request->assetPackage();
        std::shared_ptr<EngineHost::Asset> asset;
        try {
            asset = package ? package->LoadAsset(assetName) : nullptr;
        } catch (const EngineHost::AssetPackageError& error) {
            // A damaged asset fails like a failed request: the caller waiting for its callback
            // gets none instead of waiting for good.
            Tessera::GameAssets::GameLog::LogError(
                "文件" + path + "/" + resName + "加载错误" + EngineHost::ErrorText(error));
        }
        deliver(AssetAsLoaded(asset));
        co_return;
    }
    switch (assetType) {
    case LoadAssetType::Text:
        break;
    case LoadAssetType::Image:
        deliver(LoadedObject(MakeSprite(www.request->data())));
        break;
    case LoadAssetType::Bytes:
    case LoadAssetType::AssetPackage:
    case LoadAssetType::GameScene: {
        // The request keeps its body: the delivered object takes its one copy, without the mark.
        const std::span<const std::uint8_t> body = Utility::RemoveUTF8BOM(www.request->data());
        deliver(LoadedObject(std::vector<std::uint8_t>(body.begin(), body.end())));
        break;
    }
    }
}

} // namespace GamePreUpdate
