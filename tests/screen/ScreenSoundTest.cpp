// A movie's sound through SDL2 audio, on SDL's "disk" driver, which writes what a device would
// play into a file; and a movie that plays silently where no device exists.
#include "engine/Engine.h"
#include "engine/ui/RawImage.h"
#include "engine/video/AudioSource.h"
#include "engine/video/VideoPlayer.h"
#include "screen/ScreenSound.h"
#include "support/MovieFiles.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace EngineHost;

class ScreenSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(TestSupport::MakeMovie(movie, 3.0, TestSupport::MovieContent::PictureAndSound));
        VideoPlayer::SetFrameDecoding(true);
    }
    void TearDown() override
    {
        engine.Shutdown(); // the players and their streams end before the sound output
        VideoPlayer::SetSoundOutput(nullptr);
        VideoPlayer::SetFrameDecoding(false);
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    }

    VideoPlayer& Play()
    {
        SceneObject& object = engine.CreateObject("Movie");
        object.AddComponent<RawImage>();
        auto& player = object.AddComponent<VideoPlayer>();
        player.SetSourceKind(VideoSourceKind::Url);
        player.SetUrl(movie.string());
        return player;
    }

    TestSupport::TempDir dir;
    std::filesystem::path movie = dir / "tone.mp4";
    Engine engine;
};

TEST_F(ScreenSoundTest, TheSoundTrackReachesTheDevice)
{
    const auto played = dir / "played.raw";
    setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "disk", SDL_HINT_OVERRIDE);
    auto sound = std::make_shared<PreUpdateScreen::ScreenSound>();
    ASSERT_TRUE(sound->available()) << SDL_GetError();
    VideoPlayer::SetSoundOutput(sound);
    VideoPlayer& player = Play();
    const auto soundPlayed = [&] {
        std::error_code ignored;
        const auto size = std::filesystem::file_size(played, ignored);
        return !ignored && size > 4096;
    };
    EXPECT_TRUE(TestSupport::StepUntil(engine, soundPlayed)) << "nothing reached " << played;
    // The sound may run ahead of the first picture on a slow machine; both must come.
    EXPECT_TRUE(TestSupport::StepUntil(engine, [&] { return player.frameTexture() != nullptr; }))
        << "and the pictures came too";
    unsetenv("SDL_DISKAUDIOFILE");
}

TEST_F(ScreenSoundTest, WithoutADeviceTheMoviePlaysSilently)
{
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "no-such-driver", SDL_HINT_OVERRIDE);
    auto sound = std::make_shared<PreUpdateScreen::ScreenSound>();
    EXPECT_FALSE(sound->available());
    EXPECT_EQ(sound->Open(44100, 2), nullptr);
    VideoPlayer::SetSoundOutput(sound);
    VideoPlayer& player = Play();
    EXPECT_TRUE(TestSupport::StepUntil(engine, [&] { return player.frameTexture() != nullptr; }))
        << "the pictures still come";
}

} // namespace
