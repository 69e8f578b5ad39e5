#pragma once

#include "assets/LoadTypes.h"
#include "assets/PreResourceDelegate.h"
#include "common/Arguments.h"
#include "engine/Component.h"
#include "engine/Task.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace GamePreUpdate {

// Turns a file of the common storage area into what its user needs: a sprite, raw bytes, an
// asset out of an asset package, or the package that holds the game scene. Either at once from
// the local file system (Sync: the callback runs before Load returns) or as a stepped task
// through a web request (Async). Main thread only.
class AssetsLoader : public EngineHost::Component {
public:
    using LoadedDone = GameAsset::PreResourceDelegate::LoadedDone;
    using LoadingWWWProgress = GameAsset::PreResourceDelegate::LoadingWWWProgress;

    // `assetPath` is relative to the common area and lower-cased before use. On a phone the
    // downloaded copy in the cache wins over the packaged one; elsewhere the packaged
    // resources folder is read.
    //
    // Sync: a missing file calls back with none and an empty list. Read, package and asset
    // failures are raised to the caller, as is a missing callback or, for AssetPackage, an empty
    // `args` (its first value names the asset). Text never calls back.
    // Async: a missing file does nothing at all; otherwise LoadWithWWW runs on this component
    // with an empty argument list and no progress callback.
    void Load(std::string assetPath, const LoadedDone& callBack, LoadModeType modeType, LoadAssetType assetType,
        const Tessera::Common::Arguments& args);

    // Fetches `path` + `resName` (backslashes made "/") with a web request; GameScene uses an
    // asset-package request and delivers the asset named by the last segment of the lower-cased
    // `resName`, Image a sprite, Bytes and AssetPackage the body without a leading byte-order
    // mark, Text nothing. A failed request logs one error line and delivers none. Deliveries
    // carry `args` and happen only when `callBack` is set. The request is disposed at the end,
    // also when the task is stopped early.
    EngineHost::Task LoadWithWWW(std::string path, std::string resName, LoadedDone callBack,
        LoadingWWWProgress progress, LoadAssetType assetType, Tessera::Common::Arguments args);

    // The sprite over the whole decoded picture with its pivot at the centre. The decoder's
    // verdict is not looked at: bytes that are no picture give the 1×1 texture it started with.
    static std::shared_ptr<EngineHost::Sprite> MakeSprite(std::span<const std::uint8_t> bytes);

private:
    void LoadNow(const std::string& file, const LoadedDone& callBack, LoadAssetType assetType,
        const Tessera::Common::Arguments& args);
};

} // namespace GamePreUpdate
