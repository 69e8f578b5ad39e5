/*
 * Plays real movie files through SplashMovie and its VideoPlayer and records in calls what reaches
 * the callbacks, and in what order. Preparation, playback, errors and time limits all advance only
 * in engine.Step, so each test makes its request, steps frame by frame and then inspects calls.
 * The tests cover the normal end of a movie, movies that fail or stall, the registration of
 * handlers, and the clean-up on destruction.
 */
#include "views/SplashMovie.h"

#include "engine/Engine.h"
#include "support/LogCapture.h"
#include "support/MovieFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace EngineHost;
using Tessera::Component::SplashMovie;

namespace {

// Stands in for the launcher's driver: records what reaches it.
struct Receiver {
    // Points at the fixture's list, so the entries of several receivers and of the completion
    // callbacks end up in one common order.
    std::vector<std::string>* calls;
    std::string name;
    void OnVideoPlayerError(VideoPlayer&, const std::string& message) { calls->push_back(name + " error: " + message); }
    void OnPlayFail() { calls->push_back(name + " play failed"); }
};

class SplashMovieTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The movie lasts one second, the length that the playback loops below count on.
        ASSERT_NO_THROW(TestSupport::MakeMovie(movie, 1.0));
        TestSupport::WriteFile(notAMovie, "these are notes, not a movie\n");
    }

    // The movie object as the launcher's scene lays it out.
    SplashMovie& NewView(bool active = true)
    {
        SceneObject& object = engine.CreateObject("splash movie");
        // Set before the components are added, so that an inactive view has not run its start step
        // by the time a test shows it.
        object.SetActive(active);
        object.AddComponent<VideoPlayer>();
        object.AddComponent<AudioSource>();
        return object.AddComponent<SplashMovie>();
    }

    std::function<void()> Recording(const std::string& what)
    {
        // The callback holds a pointer to the fixture and must not be called after the test has
        // ended.
        return [this, what] { calls.push_back(what); };
    }

    TestSupport::TempDir dir;
    // Both paths are built from dir, which has to stay declared above them because members are
    // initialised in order of declaration.
    std::filesystem::path movie = dir / "Bundles" / "flash" / "1.mp4";
    std::filesystem::path notAMovie = dir / "notes.txt";
    Engine engine;
    std::vector<std::string> calls;
};

TEST_F(SplashMovieTest, CallsBackOnceTheLengthHasPassedSincePlaybackBegan)
{
    struct Case {
        std::string name;
        bool startedBeforePlaying; // or shown by the call that plays, as the splash does
    };
    const Case kCases[] = {{"view already started", true}, {"view shown to play", false}};
    for (const auto& c : kCases) {
        calls.clear();
        SplashMovie& view = NewView(c.startedBeforePlaying);
        // This frame runs the start step. In the other case the view is still unstarted when
        // PlayMovieUrl is called, and must play all the same.
        if (c.startedBeforePlaying)
            engine.Step(0.25f);
        view.SetAlpha(0);
        view.SetVisible(true);
        view.PlayMovieUrl(movie.string(), Recording("done"));
        // Playing resets the alpha of 0 set above, and does so inside the call, before any frame.
        EXPECT_EQ(view.alpha(), 1.0f) << c.name;
        EXPECT_FALSE(view.videoPlayer().autoplay()) << c.name;

        engine.Step(0.25f); // prepared; playback begins
        ASSERT_TRUE(view.videoPlayer().isPlaying()) << c.name;
        const float began = engine.time();
        // The list is still empty at 0, 0.25, 0.5 and 0.75 s after the beginning; the step that
        // reaches 1.0 s has to make the call.
        while (engine.time() < began + 1.0f) {
            EXPECT_TRUE(calls.empty()) << c.name << " at " << engine.time() - began << " s";
            engine.Step(0.25f);
        }
        EXPECT_EQ(calls, (std::vector<std::string>{"done"})) << c.name;
        engine.Step(0.25f);
        engine.Step(0.25f);
        EXPECT_EQ(calls.size(), 1u) << c.name << ": once";
        // Removes the view, so that the next case runs with its own one only.
        view.sceneObject().Destroy();
        engine.Step(0.25f);
    }
}

TEST_F(SplashMovieTest, AMovieWithoutALengthOrThatIsNeverPreparedIsSkippedWithOneWarning)
{
    TestSupport::LogCapture log;
    const auto bareStream = dir / "bare.h264"; // a bare stream says nothing of its length
    ASSERT_NO_THROW(TestSupport::MakeMovie(bareStream, 1.0));
    SplashMovie& view = NewView();
    engine.Step(0.25f);
    view.PlayMovieUrl(bareStream.string(), Recording("no length"));
    engine.Step(0.25f); // prepared
    EXPECT_EQ(view.videoPlayer().length(), 0.0);
    EXPECT_EQ(calls, (std::vector<std::string>{"no length"})) << "it would never end";
    // The capture covers the whole test, which is why the second half expects a total of 2.
    EXPECT_EQ(log.Messages(LogLevel::Warning).size(), 1u);

    calls.clear();
    SplashMovie& stalled = NewView();
    engine.Step(0.25f);
    stalled.SetPrepareTimeLimit(2);
    const float began = engine.time();
    stalled.PlayMovieUrl(movie.string(), Recording("never prepared"));
    stalled.videoPlayer().SetUrl(movie.string() + ".other"); // the preparation is forgotten
    // At exactly 2.0 s the view must still be waiting, hence the comparison with <=. The loop
    // leaves at 2.25 s, and one more frame is granted for the callback.
    while (engine.time() <= began + 2.0f) {
        EXPECT_TRUE(calls.empty()) << engine.time() - began;
        engine.Step(0.25f);
    }
    engine.Step(0.25f);
    EXPECT_EQ(calls, (std::vector<std::string>{"never prepared"}));
    EXPECT_EQ(log.Messages(LogLevel::Warning).size(), 2u);
}

TEST_F(SplashMovieTest, NeverCallsBackWithoutACallback)
{
    TestSupport::LogCapture log;
    // Covers both ways to finish: the end of a playable movie and an error. The eight frames make
    // 2 s, enough for the one-second movie to prepare and end.
    for (const auto& url : {movie.string(), notAMovie.string()}) {
        SplashMovie& silent = NewView();
        engine.Step(0.25f);
        silent.PlayMovieUrl(url, nullptr);
        for (int frame = 0; frame < 8; ++frame)
            engine.Step(0.25f);
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(log.Messages(LogLevel::Exception).empty());
}

TEST_F(SplashMovieTest, APlayerErrorReachesEveryHandlerInOrderAndTheTaskKeepsWaiting)
{
    SplashMovie& view = NewView();
    engine.Step(0.016f);
    Receiver driver{&calls, "driver"};
    view.AddPlayFailEvent(SplashMovie::Action(&driver, &Receiver::OnPlayFail));
    view.AddErrorCallback(SplashMovie::ErrorHandler(&driver, &Receiver::OnVideoPlayerError));
    // Starts the task directly instead of through PlayMovieUrl, to get a handle that can be asked
    // later whether it still runs.
    const TaskHandle task = view.StartTask(view.PlayMovie(notAMovie.string(), Recording("done")));
    EXPECT_TRUE(calls.empty()) << "errors come in a frame, not inside the call";

    engine.Step(0.016f);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "driver play failed") << "the view's own handler comes first";
    // rfind with position 0 tests for a prefix, so whatever detail follows the path is left open.
    EXPECT_EQ(calls[1].rfind("driver error: Cannot open the movie \"" + notAMovie.string() + "\"", 0), 0u) << calls[1];
    EXPECT_EQ(calls[2], "done");

    for (int frame = 0; frame < 10; ++frame)
        engine.Step(0.25f);
    EXPECT_EQ(calls.size(), 3u);
    // The error has already triggered the completion callback, but the task itself waits for a
    // preparation that never comes. The unchanged count above shows that it does not report a
    // second time.
    EXPECT_TRUE(view.IsTaskRunning(task)) << "still waiting for a preparation";
    view.CheckMovieStatus();
    EXPECT_FALSE(view.videoPlayer().isPlaying()) << "nothing to apply before a movie was prepared";
}

TEST_F(SplashMovieTest, EqualRegistrationsAreReplacedAndDifferentOnesAdded)
{
    SplashMovie& view = NewView();
    engine.Step(0.016f);
    VideoPlayer& player = view.videoPlayer();
    EXPECT_EQ(player.errorHandlerCount(), 1u) << "the view's own handler, from its start step";

    Receiver first{&calls, "first"};
    Receiver second{&calls, "second"};
    view.AddErrorCallback(SplashMovie::ErrorHandler(&first, &Receiver::OnVideoPlayerError));
    view.AddErrorCallback(SplashMovie::ErrorHandler(&second, &Receiver::OnVideoPlayerError));
    // Equal to the first registration, so it takes its place instead of adding to it: the count
    // stays at 3, made up of the view's own handler, second and first.
    view.AddErrorCallback(SplashMovie::ErrorHandler(&first, &Receiver::OnVideoPlayerError));
    EXPECT_EQ(player.errorHandlerCount(), 3u);
    view.AddPlayFailEvent(SplashMovie::Action(&first, &Receiver::OnPlayFail));
    // Registered twice but called once, as the three entries expected below show.
    view.AddPlayFailEvent(SplashMovie::Action(&first, &Receiver::OnPlayFail));

    // The player is driven directly here, without a movie task, so only the registered handlers
    // add to calls.
    player.SetSourceKind(VideoSourceKind::Url);
    player.SetUrl(notAMovie.string());
    player.Prepare();
    engine.Step(0.016f);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "first play failed");
    EXPECT_EQ(calls[1].rfind("second error: ", 0), 0u) << "re-adding moves a handler to the end: " << calls[1];
    EXPECT_EQ(calls[2].rfind("first error: ", 0), 0u) << calls[2];
}

TEST_F(SplashMovieTest, ErrorsOfAnotherPlayerAreNotPlayFailures)
{
    SplashMovie& view = NewView();
    engine.Step(0.016f);
    Receiver driver{&calls, "driver"};
    view.AddPlayFailEvent(SplashMovie::Action(&driver, &Receiver::OnPlayFail));
    VideoPlayer& other = engine.CreateObject("other").AddComponent<VideoPlayer>();
    // Passes the other player's error to the view's handler, which has to compare the source with
    // its own player and ignore it.
    other.AddErrorHandler(
        [&view](VideoPlayer& source, const std::string& message) { view.ErrorEventHandler(source, message); });
    other.SetSourceKind(VideoSourceKind::Url);
    other.SetUrl(notAMovie.string());
    other.Prepare();
    engine.Step(0.016f);
    EXPECT_TRUE(calls.empty());
}

// Sits between the view and its player, so its destruction step sees the player after the
// view's destruction step and before the player's own.
class HandlerCounter : public Component {
public:
    std::size_t* seen = nullptr;

protected:
    void OnDestroy() override { *seen = sceneObject().GetComponent<VideoPlayer>()->errorHandlerCount(); }
};

TEST_F(SplashMovieTest, StartRegistersTheViewsHandlerAndDestructionRemovesIt)
{
    SceneObject& object = engine.CreateObject("splash movie");
    SplashMovie& view = object.AddComponent<SplashMovie>();
    // A count that cannot occur here, so the final check also proves that the destruction step
    // ran.
    std::size_t seenAtDestruction = 99;
    object.AddComponent<HandlerCounter>().seen = &seenAtDestruction;
    // The player is added last on purpose: components are destroyed in the order they were added,
    // so it still exists when HandlerCounter looks at it.
    VideoPlayer& player = object.AddComponent<VideoPlayer>();
    Receiver driver{&calls, "driver"};
    // Callers may register before the start step; the view's own handler then joins as the second.
    view.AddErrorCallback(SplashMovie::ErrorHandler(&driver, &Receiver::OnVideoPlayerError));
    EXPECT_EQ(player.errorHandlerCount(), 1u);
    EXPECT_TRUE(player.autoplay());

    engine.Step(0.016f);
    EXPECT_EQ(player.errorHandlerCount(), 2u);
    EXPECT_FALSE(player.autoplay()) << "switched off at the start step";

    object.Destroy();
    engine.Step(0.016f);
    EXPECT_EQ(seenAtDestruction, 1u) << "only the caller's handler is left";
}

TEST_F(SplashMovieTest, DestroyingTheViewEndsItsPlayback)
{
    SplashMovie& view = NewView();
    engine.Step(0.25f);
    view.PlayMovieUrl(movie.string(), Recording("done"));
    engine.Step(0.25f);
    view.sceneObject().Destroy();
    // Two seconds, twice the length of the movie, so a callback that outlived the view would have
    // come by now.
    for (int frame = 0; frame < 8; ++frame)
        engine.Step(0.25f);
    EXPECT_TRUE(calls.empty());
}

TEST_F(SplashMovieTest, VisibilityPositionAndAlpha)
{
    SplashMovie& view = NewView();
    EXPECT_EQ(&view.recttransform(), &view.sceneObject().rect());
    EXPECT_EQ(view.audioSource(), view.sceneObject().GetComponent<AudioSource>());
    EXPECT_EQ(&view.videoPlayer(), view.sceneObject().GetComponent<VideoPlayer>());

    EXPECT_TRUE(view.IsVisible());
    view.SetVisible(false);
    EXPECT_FALSE(view.IsVisible());
    EXPECT_FALSE(view.sceneObject().activeSelf());
    // Hiding twice must not act as a toggle, and one call is enough to show the view again.
    view.SetVisible(false);
    EXPECT_FALSE(view.IsVisible());
    view.SetVisible(true);
    EXPECT_TRUE(view.IsVisible());

    view.SetPosition({3, 4});
    // Changes one coordinate and keeps the other: (3, 4) becomes (7, 4), and SetY then makes it
    // (7, -2).
    view.SetX(7);
    EXPECT_EQ(view.position(), (Vector2{7, 4}));
    view.SetY(-2);
    view.SetY(-2);
    EXPECT_EQ(view.position(), (Vector2{7, -2}));
    EXPECT_EQ(view.x(), 7.0f);

    view.SetColor({0.2f, 0.4f, 0.6f, 1});
    // Replaces only the fourth component; red, green and blue stay as set.
    view.SetAlpha(0.5f);
    EXPECT_EQ(view.color(), (Color{0.2f, 0.4f, 0.6f, 0.5f}));
    view.SetAlpha(0.5f);
    EXPECT_EQ(view.alpha(), 0.5f);
}

TEST_F(SplashMovieTest, WithoutAVideoPlayerTheStartStepFails)
{
    TestSupport::LogCapture capture;
    // Adding the view without a player is accepted; the missing component is noticed only in the
    // start step, during the next frame.
    engine.CreateObject("bare view").AddComponent<SplashMovie>();
    engine.Step(0.016f);
    EXPECT_TRUE(capture.Contains(LogLevel::Exception, "MissingComponentError"));
    EXPECT_TRUE(capture.Contains(LogLevel::Exception, "Start of Tessera::Component::SplashMovie on \"bare view\""));
}

} // namespace
