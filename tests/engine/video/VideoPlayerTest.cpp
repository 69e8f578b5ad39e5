/*
 * Drives a movie player with an engine stepped by hand, so playback time moves only by what the
 * tests pass to Step. Prepare and Play publish their outcome in a later frame, which is why the
 * tests act, step and then read; Stop and a new address are checked without a step. Errors of
 * players made by the fixture's helper gather in one list, together with the thread and frame they
 * came in. A last test covers the settings of the sound source.
 */
#include "engine/video/AudioSource.h"
#include "engine/video/VideoPlayer.h"

#include "engine/Engine.h"
#include "engine/MainThread.h"
#include "support/MovieFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace EngineHost;

namespace {

// Thread and frame are noted inside the handler, because they cannot be found out once the call is
// over.
struct ErrorSeen {
    VideoPlayer* source;
    std::string message;
    bool onMainThread;
    std::uint64_t frame;
};

class VideoPlayerTest : public ::testing::Test {
protected:
    // The movie lasts 1 s, which the steps of 0.25 s further down rely on. A failure here keeps
    // the test body from running.
    void SetUp() override { ASSERT_NO_THROW(TestSupport::MakeMovie(movie, 1.0)); }

    // A player that only plays when told to.
    VideoPlayer& NewPlayer()
    {
        // Autoplay is read at the start step, so switching it off right after creation, before any
        // frame, is early enough.
        VideoPlayer& player = engine.CreateObject("movie").AddComponent<VideoPlayer>();
        player.SetAutoplay(false);
        player.AddErrorHandler([this](VideoPlayer& source, const std::string& message) {
            errors.push_back({&source, message, MainThread::IsCurrent(), Time::frameCount()});
        });
        return player;
    }

    // Must stay above the movie path, which is built from it: members are initialised in the order
    // of their declaration.
    TestSupport::TempDir dir;
    std::filesystem::path movie = dir / "flash" / "1.mp4";
    Engine engine;
    std::vector<ErrorSeen> errors;
};

TEST_F(VideoPlayerTest, PreparedAtTheNextFrameFromAPathOrAFileAddress)
{
    const std::string kUrls[] = {movie.string(), "file://" + movie.string()};
    for (const auto& url : kUrls) {
        VideoPlayer& player = NewPlayer();
        player.SetSourceKind(VideoSourceKind::Url);
        player.SetUrl(url);
        player.Prepare();
        EXPECT_FALSE(player.isPrepared()) << url << ": the outcome is published in a frame";
        engine.Step(0.016f);
        EXPECT_TRUE(player.isPrepared()) << url;
        EXPECT_FALSE(player.isPlaying()) << url;
        EXPECT_NEAR(player.length(), 1.0, 0.05) << url;
        EXPECT_EQ(player.width(), 64) << url;
        EXPECT_EQ(player.height(), 64) << url;
    }
    // The message is built only on failure, when there is a first error to show.
    EXPECT_TRUE(errors.empty()) << errors.front().message;
}

TEST_F(VideoPlayerTest, WhatIsNoMovieRaisesTheErrorEventOnceInTheNextFrame)
{
    ASSERT_NO_THROW(TestSupport::MakeMovie(dir / "tone.m4a", 1.0, TestSupport::MovieContent::SoundOnly));
    TestSupport::WriteFile(dir / "readme.txt", "not a movie at all\n");
    struct Case {
        std::string url;
        VideoSourceKind kind;
        std::string expectedText;
    };
    // Each row fails at another point: opening the file, finding a picture stream, accepting the
    // address, or having a source at all. The last address is a good movie, but the kind asks for
    // a clip, so it is not used.
    const Case kCases[] = {
        {(dir / "readme.txt").string(), VideoSourceKind::Url, "Cannot open the movie"},
        {"file://" + (dir / "tone.m4a").string(), VideoSourceKind::Url, "holds no video stream"},
        {(dir / "missing.mp4").string(), VideoSourceKind::Url, "Cannot open the movie"},
        {"http://127.0.0.1:1/1.mp4", VideoSourceKind::Url, "is not a local file"},
        {"", VideoSourceKind::Url, "empty"},
        {movie.string(), VideoSourceKind::Clip, "no movie clip"},
    };
    for (const auto& c : kCases) {
        errors.clear();
        // Players of earlier rows stay in the engine. Exactly one error per row therefore also
        // shows that a failed player does not report again later.
        VideoPlayer& player = NewPlayer();
        player.SetSourceKind(c.kind);
        player.SetUrl(c.url);
        player.Play();
        EXPECT_TRUE(errors.empty()) << c.url << ": never inside the call";
        engine.Step(0.016f);
        // The second frame gives a repeated error the chance to show up.
        engine.Step(0.016f);
        ASSERT_EQ(errors.size(), 1u) << c.url;
        EXPECT_EQ(errors[0].source, &player) << c.url;
        EXPECT_NE(errors[0].message.find(c.expectedText), std::string::npos) << c.url << ": " << errors[0].message;
        EXPECT_TRUE(errors[0].onMainThread) << c.url;
        // If the two steps are frames 1 and 2, the error must carry 1 while the engine stands at
        // 2.
        EXPECT_EQ(errors[0].frame + 1, engine.frameCount()) << c.url << ": raised in the first frame after";
        EXPECT_FALSE(player.isPrepared()) << c.url;
        EXPECT_FALSE(player.isPlaying()) << c.url;
    }
}

TEST_F(VideoPlayerTest, PlaybackTimeFollowsEngineTimeAndEndsWithTheMovie)
{
    VideoPlayer& player = NewPlayer();
    player.SetSourceKind(VideoSourceKind::Url);
    player.SetUrl(movie.string());
    player.Play(); // prepares first
    // This frame prepares the movie and begins playback; its own 0.25 s is not counted.
    engine.Step(0.25f);
    ASSERT_TRUE(player.isPlaying());
    EXPECT_EQ(player.time(), 0.0) << "playback counts from the frame it began in";

    // Negative, so it cannot be mistaken for a playback time in the table.
    constexpr double kEnd = -1; // the movie's length
    struct Step {
        std::string action;
        double expectedTime;
        bool expectedPlaying;
    };
    // Each step adds 0.25 s while playing. Paused at 0.5, the time holds for two frames, then goes
    // on to 0.75 and stops at the movie's length. Playing again after a stop reaches 0.25 in the
    // very first frame, because the movie is still prepared.
    const Step kSteps[] = {
        {"", 0.25, true},
        {"", 0.5, true},
        {"pause", 0.5, false},
        {"", 0.5, false},
        {"play", 0.75, true},
        {"", kEnd, false},
        {"", kEnd, false},
        {"stop", 0.0, false},
        {"play", 0.25, true},
        {"stop", 0.0, false},
    };
    for (const auto& step : kSteps) {
        if (step.action == "pause")
            player.Pause();
        else if (step.action == "play")
            player.Play();
        else if (step.action == "stop")
            player.Stop();
        // Stop is checked without a frame in between: it has to take effect inside the call.
        if (step.action != "stop")
            engine.Step(0.25f);
        // The tolerance can be this small because 0.25 has an exact floating-point form and its
        // sums do not round.
        EXPECT_NEAR(player.time(), step.expectedTime == kEnd ? player.length() : step.expectedTime, 1e-6)
            << "after '" << step.action << "' at " << engine.time();
        EXPECT_EQ(player.isPlaying(), step.expectedPlaying) << "after '" << step.action << "' at " << engine.time();
    }
    EXPECT_TRUE(player.isPrepared()) << "stopping keeps the movie prepared";
    EXPECT_TRUE(errors.empty());
}

TEST_F(VideoPlayerTest, AutoplayStartsAtTheStartStepWhenSwitchedOn)
{
    for (bool autoplay : {true, false}) {
        // Made without the fixture's helper, which switches autoplay off and would hide the
        // default.
        VideoPlayer& player = engine.CreateObject("movie").AddComponent<VideoPlayer>();
        EXPECT_TRUE(player.autoplay()) << "on by default";
        player.SetAutoplay(autoplay);
        player.SetSourceKind(VideoSourceKind::Url);
        player.SetUrl(movie.string());
        engine.Step(0.016f); // start step: prepares when autoplaying
        engine.Step(0.016f);
        EXPECT_EQ(player.isPrepared(), autoplay) << "autoplay " << autoplay;
        EXPECT_EQ(player.isPlaying(), autoplay) << "autoplay " << autoplay;
    }
}

TEST_F(VideoPlayerTest, ANewAddressForgetsThePreparedMovie)
{
    VideoPlayer& player = NewPlayer();
    player.SetSourceKind(VideoSourceKind::Url);
    player.SetUrl(movie.string());
    player.Play();
    engine.Step(0.25f);
    // The first frame only begins playback. This one moves the time off zero, so that the zero
    // expected at the end proves a reset.
    engine.Step(0.25f);
    ASSERT_TRUE(player.isPlaying());
    player.SetUrl(movie.string());
    EXPECT_TRUE(player.isPlaying()) << "the same address changes nothing";
    // Names the same file, but the text differs, and that alone makes it a new address. The old
    // movie is forgotten at once, without a frame.
    player.SetUrl("file://" + movie.string());
    EXPECT_FALSE(player.isPrepared());
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.time(), 0.0);
}

TEST_F(VideoPlayerTest, ErrorHandlersRunInOrderAndRemovalTakesOnlyTheirOwn)
{
    // The fixture's helper would add a handler of its own and raise the count to four.
    VideoPlayer& player = engine.CreateObject("movie").AddComponent<VideoPlayer>();
    std::vector<std::string> calls;
    const int first = player.AddErrorHandler([&](VideoPlayer&, const std::string&) { calls.push_back("first"); });
    player.AddErrorHandler([&](VideoPlayer&, const std::string&) { calls.push_back("second"); });
    const int third = player.AddErrorHandler([&](VideoPlayer& source, const std::string&) {
        calls.push_back("third");
        source.RemoveErrorHandler(first); // takes effect at the next error
    });
    EXPECT_EQ(player.errorHandlerCount(), 3u);

    player.SetSourceKind(VideoSourceKind::Url);
    player.SetUrl((dir / "missing.mp4").string());
    player.Prepare();
    engine.Step(0.016f);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third"}));

    calls.clear();
    player.RemoveErrorHandler(third);
    player.RemoveErrorHandler(12345); // never added: nothing happens
    // A failure is not remembered: preparing again tries again and raises the error anew.
    player.Prepare();
    engine.Step(0.016f);
    // The first handler was taken out by the third during the earlier error, and the third was
    // removed above.
    EXPECT_EQ(calls, (std::vector<std::string>{"second"}));
}

TEST(AudioSourceTest, KeepsItsSettings)
{
    Engine engine;
    AudioSource& sound = engine.CreateObject("movie").AddComponent<AudioSource>();
    EXPECT_EQ(sound.volume(), 1.0f);
    EXPECT_FALSE(sound.mute());
    sound.SetVolume(0.25f);
    sound.SetMute(true);
    // Muting leaves the volume alone, so it is still there when the sound is switched back on.
    // Both values have exact float forms, so plain equality works.
    EXPECT_EQ(sound.volume(), 0.25f);
    EXPECT_TRUE(sound.mute());
}

} // namespace
