#pragma once

#include <cstdint>

namespace GamePreUpdate {

// How AssetsLoader::Load fetches a file.
enum class LoadModeType : std::int32_t {
    Sync = 0, // read the local file at once and call back before returning
    Async = 1, // a stepped task fetches the file through a web request and calls back when done
};

// What AssetsLoader turns a file into.
enum class LoadAssetType : std::int32_t {
    Image = 0, // PNG or JPEG bytes made into a sprite
    Text = 1, // declared, but no load delivers anything for it
    Bytes = 2, // raw bytes
    AssetPackage = 3, // an asset package from which one named asset is taken
    GameScene = 4, // the asset package that holds the game scene
};

} // namespace GamePreUpdate
