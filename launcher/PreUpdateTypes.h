#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

namespace GamePreUpdate {

// The launch messages: each names the next phase, or a change of the launcher's screen.
enum class PreUpdateType : std::int32_t {
    None = 0,
    LoadSplashImage = 1,
    PlaySplashImage = 2, // the splash picture is shown; the per-frame step fades it
    LoadSplashMovie = 3,
    PlaySplashMovie = 4,
    SplashFinished = 5, // arms the network gate
    GameInit = 6,
    ExtractAsssets = 7, // first run of this app version: the packaged resources go to the cache
    CheckFilesVersion = 8,
    PreGetCDNInfo = 9,
    PreCheckUpdate = 10,
    UpdatePreTips = 11, // shows the status panel with a text
    LoadAssembly = 12,
    DownWarning = 13,
    BeginDownload = 14,
    DownloadError = 15,
    NetWorkError = 16,
    LoadingMsg = 17,
    StartGame = 18, // resets the update counters
    EnterGame = 19,
    UpdateTips = 20, // status text: a text followed by a percentage
    RestartDownLoad = 21,
};

// The name of a message as it is spelled in code ("?" for a value outside the enumeration), for
// log lines and hosts that show the launch.
constexpr std::string_view PreUpdateTypeName(PreUpdateType type)
{
    constexpr std::string_view kNames[] = {"None", "LoadSplashImage", "PlaySplashImage", "LoadSplashMovie",
        "PlaySplashMovie", "SplashFinished", "GameInit", "ExtractAsssets", "CheckFilesVersion", "PreGetCDNInfo",
        "PreCheckUpdate", "UpdatePreTips", "LoadAssembly", "DownWarning", "BeginDownload", "DownloadError",
        "NetWorkError", "LoadingMsg", "StartGame", "EnterGame", "UpdateTips", "RestartDownLoad"};
    const auto index = static_cast<std::size_t>(type);
    return index < std::size(kNames) ? kNames[index] : "?";
}

// States of an update; the driver holds one that nothing changes, kept for the game's code.
enum class UpdateState : std::int32_t {
    Free = 0,
    ExtractFile = 1,
    Decompress = 2,
    PreLoadAssets = 3,
    GetServerInfo = 4,
    CompareRes = 5,
    CopyMapFromInternal = 6,
    UpdateRes = 7,
    UpdateComplete = 8,
    Error = 9,
    NetError = 10,
};

// The kind of alert ShowAlert shows; the value is also the id of its text among the "error" tips.
enum class UpdateAlertType : std::int32_t {
    None = 0,
    NetWorkError = 1,
    AssetsLoadError = 2, // a code module or metadata image failed to load
    UnZipFileError = 3, // the packaged resources could not be unpacked
    NotEnoughSpace = 4, // the update does not fit in the cache's free space: confirm checks again
    ConfirmDownloadSize = 5, // a large update on mobile data: confirm starts the downloads
};

} // namespace GamePreUpdate
