// The pictures of a playing movie, decoded off the main thread into the texture of the raw
// image beside the player, at the movie's own rate on engine time.
#include "engine/video/VideoPlayer.h"

#include "engine/Engine.h"
#include "engine/ui/RawImage.h"
#include "support/LogCapture.h"
#include "support/MovieFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace EngineHost;

namespace {

struct Rgb {
    int r, g, b;
};

// The colour at the centre of the texture, or black when there is none.
Rgb CentreOf(const std::shared_ptr<Texture2D>& texture)
{
    if (!texture)
        return {0, 0, 0};
    const std::size_t at =
        (static_cast<std::size_t>(texture->height() / 2 * texture->width() + texture->width() / 2)) * 4;
    return {texture->pixels()[at], texture->pixels()[at + 1], texture->pixels()[at + 2]};
}

bool Looks(const Rgb& colour, const Rgb& expected)
{
    return std::abs(colour.r - expected.r) < 24 && std::abs(colour.g - expected.g) < 24 &&
        std::abs(colour.b - expected.b) < 24;
}

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlue{0, 0, 255};

class VideoFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_THROW(TestSupport::MakeColourMovie(movie, {"red", "blue", "green"}, 0.5));
        VideoPlayer::SetFrameDecoding(true);
        SceneObject& object = engine.CreateObject("Movie");
        view = &object.AddComponent<RawImage>();
        player = &object.AddComponent<VideoPlayer>();
        player->SetAutoplay(false);
        player->SetSourceKind(VideoSourceKind::Url);
        player->SetUrl(movie.string());
    }
    void TearDown() override { VideoPlayer::SetFrameDecoding(false); }

    // Frames that take no engine time until the decoder has what the playback time needs.
    bool ShowsWithin(const Rgb& expected)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Looks(CentreOf(view->texture()), expected)) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            engine.Step(0);
            std::this_thread::yield();
        }
        return true;
    }

    TestSupport::TempDir dir;
    std::filesystem::path movie = dir / "colours.mp4";
    Engine engine;
    RawImage* view = nullptr;
    VideoPlayer* player = nullptr;
};

TEST_F(VideoFrames, ThePictureDueAtThePlaybackTimeReachesTheRawImage)
{
    player->Play();
    engine.Step(0.016); // prepared and playing from here
    ASSERT_TRUE(player->isPlaying());
    engine.Step(0.2);
    ASSERT_TRUE(ShowsWithin(kRed)) << "at 0.2 s";
    EXPECT_EQ(view->texture(), player->frameTexture());
    EXPECT_EQ(view->texture()->width(), 64);
    // Pictures wait for their time: however far the decoder runs ahead, 0.45 s is still red.
    engine.Step(0.25);
    for (int i = 0; i < 200; ++i) {
        engine.Step(0);
        std::this_thread::yield();
    }
    EXPECT_TRUE(Looks(CentreOf(view->texture()), kRed)) << "at 0.45 s";

    engine.Step(0.25);
    ASSERT_TRUE(ShowsWithin(kBlue)) << "at 0.7 s";

    // Paused, time stands still and so does the picture: green, due at 1.0 s, never comes,
    // however far the decoder has run ahead (a picture due before the pause may still land
    // late on a loaded machine; it is blue).
    player->Pause();
    for (int i = 0; i < 5; ++i)
        engine.Step(0.1);
    for (int i = 0; i < 200; ++i) {
        engine.Step(0);
        std::this_thread::yield();
    }
    EXPECT_NEAR(player->time(), 0.7, 0.02);
    EXPECT_TRUE(Looks(CentreOf(view->texture()), kBlue)) << "paused at 0.7 s";

    // Stopped, the next play starts over from the first picture.
    player->Stop();
    player->Play();
    engine.Step(0.1);
    EXPECT_TRUE(ShowsWithin(kRed)) << "after a rewind";
}

TEST_F(VideoFrames, NoPicturesAreDecodedWhereNoScreenShowsThem)
{
    VideoPlayer::SetFrameDecoding(false);
    player->Play();
    for (int i = 0; i < 30; ++i)
        engine.Step(0.05);
    EXPECT_TRUE(player->isPrepared());
    EXPECT_EQ(view->texture(), nullptr);
    EXPECT_EQ(player->frameTexture(), nullptr);
}

TEST_F(VideoFrames, AMovieWhosePicturesDoNotDecodeLogsAWarningAndPlaysOn)
{
    TestSupport::LogCapture log;
    player->Play();
    engine.Step(0.016);
    ASSERT_TRUE(player->isPrepared());
    // The file goes bad after it was prepared: its pictures stop, its time goes on.
    std::ofstream(movie, std::ios::binary | std::ios::trunc) << "not a movie any more";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!log.Contains(LogLevel::Warning, "shows no more pictures") && std::chrono::steady_clock::now() < until) {
        engine.Step(0);
        std::this_thread::yield();
    }
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "shows no more pictures"));
    EXPECT_TRUE(player->isPlaying());
    engine.Step(0.3);
    EXPECT_NEAR(player->time(), 0.3, 0.02);
}

} // namespace
