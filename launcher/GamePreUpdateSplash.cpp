// The splash: the still picture (faded by the per-frame step) and then the movie, both copied
// into the cache once per app version.
#include "launcher/GamePreUpdate.h"

#include "common/Files.h"
#include "engine/Device.h"
#include "extract/FileExtractManager.h"
#include "launcher/PackagedFiles.h"
#include "log/GameLog.h"
#include "storage/Utility.h"

#include <filesystem>

namespace GamePreUpdate {

using GameAsset::Utility;
using Tessera::Common::FileExists;
using Tessera::GameAssets::FileExtractManager;

namespace {

constexpr const char* kPicture = "flash/1.png";
constexpr const char* kMovie = "flash/1.mp4";

bool OnPhone() { return Utility::IsMobileAndroid() || Utility::IsMobileIOS(); }

// The overwrite option matters because copy_file otherwise reports an error when an older copy is
// already there. Other copy failures still throw.
void CopyReplacing(const std::string& from, const std::string& to)
{
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

} // namespace

// Finds the picture by platform, then either hands over to LoadSplash or posts LoadSplashMovie, so
// a missing picture skips to the movie step.
void GamePreUpdate::LoadSplashImage()
{
    if (!OnPhone()) {
        OnMsgArrived(PreUpdateType::LoadSplashMovie, {});
        return;
    }
    // With the marker present the cached picture is used as it is and nothing is copied again.
    if (FileExists(InstalledVersionMarkerPath())) {
        LoadSplash();
        return;
    }
    // The name is appended without a separator, so CacheRootPath has to bring its own.
    const std::string cached = Utility::CacheRootPath + kPicture;
    if (Utility::IsMobileIOS()) {
        Utility::CreateNeedPathDir(cached);
        const std::string source = PackagedFilePath(kPicture);
        if (FileExists(source)) {
            CopyReplacing(source, cached);
            LoadSplash();
        } else {
            OnMsgArrived(PreUpdateType::LoadSplashMovie, {});
        }
        return;
    }
    if (Utility::IsExistInInstalledDirectory(kPicture)) {
        // LoadSplash runs from the callback, since the picture can be read only once it is out of
        // the package. The callback holds a plain this, so the driver must outlive the extraction.
        FileExtractManager::Instance().ExtractFileFromAPK(EngineHost::Device::Profile().dataPath,
            std::string("assets/") + kPicture, Utility::CacheRootPath, kPicture, std::nullopt,
            [this] { LoadSplash(); });
    } else {
        OnMsgArrived(PreUpdateType::LoadSplashMovie, {});
    }
}

void GamePreUpdate::LoadSplash()
{
    const std::string cached = Utility::CacheRootPath + kPicture;
    // Checked here for every route, so a marker without a picture, or an extraction that left no
    // file, still moves on to the movie.
    if (!FileExists(cached)) {
        OnMsgArrived(PreUpdateType::LoadSplashMovie, {});
        return;
    }
    m_splashImage->SetSprite(AssetsLoader::MakeSprite(ReadSmallFile(cached)));
    OnMsgArrived(PreUpdateType::PlaySplashImage, {});
}

// Scales the three colour channels and keeps opacity at 1, so the picture darkens instead of
// turning transparent: 0.5 gives {0.5, 0.5, 0.5, 1}.
void GamePreUpdate::ChangeSplashAlpha(float alpha)
{
    if (m_splashImage)
        m_splashImage->SetColor({alpha, alpha, alpha, 1});
}

// Follows the same order as LoadSplashImage, but each way without a movie posts SplashFinished,
// which ends the splash.
void GamePreUpdate::LoadMovie()
{
    if (!OnPhone()) {
        OnMsgArrived(PreUpdateType::SplashFinished, {});
        return;
    }
    if (FileExists(InstalledVersionMarkerPath())) {
        PlaySplashMovie();
        return;
    }
    const std::string cached = Utility::CacheRootPath + kMovie;
    if (Utility::IsMobileAndroid()) {
        Utility::CreateNeedPathDir(Utility::CacheRootPath + "flash");
        if (Utility::IsExistInInstalledDirectory(kMovie)) {
            FileExtractManager::Instance().ExtractFileFromAPK(EngineHost::Device::Profile().dataPath,
                std::string("assets/") + kMovie, Utility::CacheRootPath, kMovie, std::nullopt,
                [this] { PlaySplashMovie(); });
        } else {
            OnMsgArrived(PreUpdateType::SplashFinished, {});
        }
        return;
    }
    const std::string source = PackagedFilePath(kMovie);
    if (FileExists(source)) {
        Utility::CreateNeedPathDir(cached);
        CopyReplacing(source, cached);
        PlaySplashMovie();
    } else {
        OnMsgArrived(PreUpdateType::SplashFinished, {});
    }
}

void GamePreUpdate::PlaySplashMovie()
{
    const std::string cached = Utility::CacheRootPath + kMovie;
    if (!FileExists(cached)) {
        OnMsgArrived(PreUpdateType::SplashFinished, {});
        return;
    }
    // Posted before playback starts, so that it precedes the SplashFinished posted by the end of
    // the movie or by an error.
    OnMsgArrived(PreUpdateType::PlaySplashMovie, {});
    // The handler is added once per driver; a second registration would report one error twice.
    if (!m_videoErrorRegistered) {
        m_splashMovie->AddErrorCallback(
            Tessera::Component::SplashMovie::ErrorHandler(this, &GamePreUpdate::OnVideoPlayerError));
        m_videoErrorRegistered = true;
    }
    m_splashMovie->StartTask(
        m_splashMovie->PlayMovie(cached, [this] { OnMsgArrived(PreUpdateType::SplashFinished, {}); }));
}

// A playback error ends the splash just as a finished movie does, so the launch does not wait on a
// broken video.
void GamePreUpdate::OnVideoPlayerError(EngineHost::VideoPlayer&, const std::string& message)
{
    Tessera::GameAssets::GameLog::Log("OnVideoPlayerError = " + message);
    OnMsgArrived(PreUpdateType::SplashFinished, {});
}

} // namespace GamePreUpdate
