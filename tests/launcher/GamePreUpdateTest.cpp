// The driver's messages and per-frame step, on a desktop device where no phase runs by itself
// once the splash is skipped (the network is unreachable, so the gate stays shut).
#include "launcher/GamePreUpdate.h"

#include "engine/Device.h"
#include "engine/Engine.h"
#include "fileio/FileStreamManager.h"
#include "launcher/DeferredRemoval.h"
#include "launcher/LaunchEvents.h"
#include "launcher/LaunchSettings.h"
#include "launcher/LauncherProcessState.h"
#include "launcher/LauncherScene.h"
#include "storage/Utility.h"
#include "support/LogCapture.h"
#include "support/OfflineDesktop.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace EngineHost;
using GamePreUpdate::PreUpdateType;
using GamePreUpdate::UpdateAlertType;

namespace {

// The ids pair with the expected texts in the tests below: loading 4 is the download size with {0}
// filled in, 5 and 6 the two failure alerts, 7 the status text UpdatePreTips falls back to, and
// error 2 the alert for AssetsLoadError. It holds no splashtime node, so the splash times keep
// their defaults of 2 and 1.
const char* const kTips =
    R"(<c><node type="loading" id="4" str="需要下载{0}MB"/><node type="loading" id="5" str="下载失败"/>)"
    R"(<node type="loading" id="6" str="网络错误"/><node type="loading" id="7" str="检查更新"/>)"
    R"(<node type="error" id="2" str="代码加载失败"/></c>)";

class GamePreUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before the scene is built: a desktop reads this configuration while the
        // scene is being created.
        TestSupport::UseOfflineDesktop(dir.path(), kTips);
        // Subscribed before the scene exists, because the splash messages are sent during its
        // creation. A later subscription would miss the three that the first test compares.
        messages = ::GamePreUpdate::LaunchEvents::Subscribe(
            {.message = [this](PreUpdateType type, const auto&) { seen.push_back(type); }});
        ::GamePreUpdate::BuildLauncherScene(engine);
        driver = ::GamePreUpdate::FindDriver(engine);
        ASSERT_NE(driver, nullptr);
    }
    void TearDown() override
    {
        // The handler stops recording before the engine shuts down; after that the launcher's
        // process-wide state, such as sGetUpdateUrl, is reset so that the next test does not
        // inherit it.
        messages.Leave();
        engine.Shutdown();
        ::GamePreUpdate::ResetLauncherProcessState();
    }

    static bool Shown(const auto& element) { return element->sceneObject().activeSelf(); }
    // Counts what arrived since the test began or since its last seen.clear(), so tests that clear
    // the list expect smaller numbers than those that let it grow.
    int Count(PreUpdateType type) const { return static_cast<int>(std::count(seen.begin(), seen.end(), type)); }

    // What a message may change on the screen and in the driver, as one comparable record.
    struct Screen {
        // A field added here is compared in all the cases of the message table, and Look() must
        // fill it at the same position.
        std::string status, alert;
        bool statusShown, statusPanelShown, alertShown, bgShown, splashShown, movieShown;
        UpdateAlertType alertType;
        // Compares the fields one by one, so a case that names only what a message changes also
        // checks that the rest of the screen stayed as it was.
        bool operator==(const Screen&) const = default;
    };
    // The values follow the declaration order of Screen. The six flags are all bool, so two
    // swapped here would still compile and would only show as puzzling failures.
    Screen Look() const
    {
        return {driver->m_rectMsg->text(), driver->m_alertMsg->text(), Shown(driver->m_rectMsg),
            Shown(driver->m_rectPanel), Shown(driver->m_alertPanel), Shown(driver->m_bgImage),
            Shown(driver->m_splashImage), Shown(driver->m_splashMovie), driver->m_alertType};
    }

    // Folder, log and engine are constructed in this order and destroyed in reverse: the folder is
    // still there when the engine goes, and the log already listens when the scene is built.
    TestSupport::TempDir dir;
    TestSupport::LogCapture log;
    Engine engine;
    ::GamePreUpdate::GamePreUpdate* driver = nullptr;
    // Declared before the subscription whose handler writes to it, so it is destroyed after that
    // subscription.
    std::vector<PreUpdateType> seen;
    ::GamePreUpdate::LaunchEvents::Subscription messages;
};

TEST_F(GamePreUpdateTest, DesktopSplashPassesInsideTheCreationStepAndTheLastEnteredMessageStays)
{
    // The exact list, with no engine step taken yet: the splash runs from its picture to its end
    // inside the creation, and GameInit is missing because the network gate is shut.
    EXPECT_EQ(seen,
        (std::vector{PreUpdateType::LoadSplashImage, PreUpdateType::LoadSplashMovie, PreUpdateType::SplashFinished}));
    EXPECT_TRUE(driver->m_loadedTips);
    EXPECT_EQ(driver->m_curMsgType, PreUpdateType::SplashFinished);
    EXPECT_EQ(::GamePreUpdate::GamePreUpdate::sGetUpdateUrl, "https:///getPreUpdate.php") << "no webpath: no host";
    EXPECT_TRUE(Shown(driver->m_bgImage));
    EXPECT_FALSE(Shown(driver->m_splashMovie));
    EXPECT_FALSE(Shown(driver->m_alertPanel));
    // Defaults of the state the messages have not touched.
    EXPECT_EQ(driver->m_upState, ::GamePreUpdate::UpdateState::Free);
    // The value before any StartGame message; handling that message lowers it to 2, as the counter
    // test shows.
    EXPECT_EQ(driver->maxTryTimes, 5u);
    EXPECT_EQ(driver->maxErrorNums, 10);
    EXPECT_EQ(driver->showTips, "等待中");
    EXPECT_EQ(driver->roateAngle, (Vector3{0, 0, -2}));
    EXPECT_EQ(driver->m_splashTime, 2.0f);
    EXPECT_EQ(driver->m_lightTime, 1.0f);
}

TEST_F(GamePreUpdateTest, ScreenMessagesChangeWhatTheirRowSays)
{
    using Args = ::GamePreUpdate::GamePreUpdate::Arguments;
    // One row sends one message to a screen in a known state. The expectation edits a copy of that
    // screen, and curMsgType is the message the driver holds afterwards, which is not always the
    // one sent.
    struct Case {
        std::string name;
        PreUpdateType type;
        Args args;
        // A plain function pointer, so the lambdas in the table cannot capture and their
        // expectations depend on nothing but the screen they are given.
        void (*expect)(Screen&); // from the screen before, the screen after
        PreUpdateType curMsgType;
    };
    // DownWarning goes straight on to BeginDownload: it fills in the alert text but leaves the
    // alert hidden. Sizes have two decimals and a floor, so 0.004 becomes 0.01 where plain
    // rounding would give 0.00, and 2.5 becomes 2.50. A value outside the enumeration is stored as
    // the current message and changes nothing on the screen.
    const Case kCases[] = {
        {"UpdatePreTips without text", PreUpdateType::UpdatePreTips, {},
            [](Screen& s) { s.status = "检查更新", s.statusPanelShown = true, s.alertShown = false; },
            PreUpdateType::UpdatePreTips},
        {"UpdatePreTips with text", PreUpdateType::UpdatePreTips, {"x"},
            [](Screen& s) { s.status = "x", s.statusPanelShown = true, s.alertShown = false; },
            PreUpdateType::UpdatePreTips},
        {"UpdateTips", PreUpdateType::UpdateTips, {"abc", std::int32_t{35}}, [](Screen& s) { s.status = "abc35%"; },
            PreUpdateType::UpdateTips},
        {"DownWarning raised to 0.01", PreUpdateType::DownWarning, {0.004f},
            [](Screen& s) { s.alert = "需要下载0.01MB", s.statusShown = false, s.alertShown = false; },
            PreUpdateType::BeginDownload},
        {"DownWarning with two decimals", PreUpdateType::DownWarning, {2.5f},
            [](Screen& s) { s.alert = "需要下载2.50MB", s.statusShown = false, s.alertShown = false; },
            PreUpdateType::BeginDownload},
        {"DownloadError", PreUpdateType::DownloadError, {},
            [](Screen& s) { s.alert = "下载失败", s.alertShown = true, s.statusPanelShown = false; },
            PreUpdateType::DownloadError},
        {"NetWorkError", PreUpdateType::NetWorkError, {},
            [](Screen& s) { s.alert = "网络错误", s.alertShown = true, s.statusPanelShown = false; },
            PreUpdateType::NetWorkError},
        {"None", PreUpdateType::None, {}, [](Screen&) {}, PreUpdateType::None},
        {"RestartDownLoad", PreUpdateType::RestartDownLoad, {}, [](Screen&) {}, PreUpdateType::RestartDownLoad},
        {"BeginDownload", PreUpdateType::BeginDownload, {}, [](Screen&) {}, PreUpdateType::BeginDownload},
        {"outside the enumeration", static_cast<PreUpdateType>(99), {}, [](Screen&) {}, static_cast<PreUpdateType>(99)},
    };
    for (const Case& c : kCases) {
        // Put back for each row, since the driver is shared by all of them. The status panel
        // starts hidden and the alert shown, so that UpdatePreTips, which does the opposite, has a
        // visible effect.
        driver->m_rectMsg->SetText("before");
        driver->m_alertMsg->SetText("alert before");
        driver->m_rectMsg->sceneObject().SetActive(true);
        driver->m_rectPanel->sceneObject().SetActive(false);
        driver->m_alertPanel->sceneObject().SetActive(true);
        // Taken after the start state is set and before the message is sent; fields the row does
        // not edit must come back with these values.
        Screen expected = Look();
        c.expect(expected);
        // Called directly and without an engine step, so the whole effect on the screen has to be
        // there when the call returns.
        driver->OnMsgArrived(c.type, c.args);
        EXPECT_TRUE(Look() == expected) << c.name << ": status \"" << Look().status << "\", alert \"" << Look().alert
                                        << "\"";
        EXPECT_EQ(driver->m_curMsgType, c.curMsgType) << c.name;
        EXPECT_EQ(driver->m_alertType, UpdateAlertType::None) << c.name << ": only ShowAlert sets it";
    }
}

TEST_F(GamePreUpdateTest, AlertsButtonsAndCounterReset)
{
    // Switched on first, so that an alert which hid the status panel would be noticed.
    driver->m_rectPanel->sceneObject().SetActive(true);
    driver->ShowAlert(UpdateAlertType::AssetsLoadError);
    EXPECT_EQ(driver->m_alertType, UpdateAlertType::AssetsLoadError);
    EXPECT_TRUE(Shown(driver->m_alertPanel));
    EXPECT_TRUE(Shown(driver->m_rectPanel)) << "an alert leaves the status panel";
    EXPECT_EQ(driver->m_alertMsg->text(), "代码加载失败");

    // The creation has already handled this message once. Handling it again must replace the click
    // handlers, not add to them, or one click would be answered twice.
    driver->OnMsgArrived(PreUpdateType::SplashFinished, {});
    EXPECT_EQ(driver->m_btnConfirm->clickHandlerCount(), 1u) << "handled twice, one handler";
    EXPECT_EQ(driver->m_btnCancel->clickHandlerCount(), 1u);
    // The alert shown is still AssetsLoadError, a question with no retry behind it, so confirm
    // neither closes it nor quits.
    driver->m_btnConfirm->Click();
    EXPECT_FALSE(engine.quitRequested());
    EXPECT_TRUE(Shown(driver->m_alertPanel)) << "confirm changes nothing";

    // All of these differ from what StartGame must leave behind, so each check below proves a
    // write. Most go back to zero, while maxErrorNums returns from 3 to its default of 10.
    driver->curTimes = 3;
    driver->nowErrorNums = 7;
    driver->totalNeedUpdateNum = 4;
    driver->nowLoadedBundleNum = 2;
    driver->errorTag = true;
    driver->maxErrorNums = 3;
    driver->OnMsgArrived(PreUpdateType::StartGame, {});
    // Not a return to the default: the number of tries drops from 5 to 2.
    EXPECT_EQ(driver->maxTryTimes, 2u);
    EXPECT_EQ(driver->curTimes, 0u);
    EXPECT_EQ(driver->nowErrorNums, 0);
    EXPECT_EQ(driver->totalNeedUpdateNum, 0);
    EXPECT_EQ(driver->nowLoadedBundleNum, 0);
    EXPECT_FALSE(driver->errorTag);
    EXPECT_EQ(driver->maxErrorNums, 10);

    driver->m_btnCancel->Click();
    EXPECT_TRUE(engine.quitRequested());
}

TEST_F(GamePreUpdateTest, LoadingAnimationStepsAtMostEveryHundredMilliseconds)
{
    // Three frames, 10, 11 and 12 wide, so that the image's size also tells which frame it took
    // over.
    std::vector<std::shared_ptr<Sprite>> frames;
    for (int i = 0; i < 3; ++i)
        frames.push_back(Sprite::Create(
            std::make_shared<Texture2D>(10 + i, 20), Rect{0, 0, 10.0f + static_cast<float>(i), 20}, {0, 1}));
    driver->m_loadSprs1 = frames;
    driver->m_loadSprs2.clear(); // an empty animation leaves its image alone
    driver->m_animImage2->SetSprite(nullptr);
    driver->m_curLoadIdx1 = 0;
    // Milliseconds. A last animation time this far in the past makes the next engine step due at
    // once, whatever the engine's clock shows.
    driver->m_deltaTime = -10000;
    const auto angles = [&] {
        return std::vector{driver->m_rotateImage1->sceneObject().rect().localEulerAngles().z,
            driver->m_rotateImage2->sceneObject().rect().localEulerAngles().z};
    };
    const auto before = angles();

    // Steps of 1/16 and 1/8 second are exact in binary, so their sums do not drift around the
    // limit of 100 ms.
    engine.Step(0.0625); // the first step animates at once
    EXPECT_EQ(driver->m_animImage1->sprite(), frames[0]);
    // The index names the frame to show next: frame 0 is on the screen and the index already
    // stands at 1.
    EXPECT_EQ(driver->m_curLoadIdx1, 1);
    EXPECT_EQ(driver->m_animImage1->sceneObject().rect().sizeDelta, (Vector2{10, 20}));
    EXPECT_EQ(driver->m_animImage1->sceneObject().rect().pivot, (Vector2{0, 1}));
    EXPECT_EQ(driver->m_animImage2->sprite(), nullptr);
    // The first image turns by -2 degrees a step and the second by +2. Adding a full turn before
    // the remainder keeps the value positive: from 0 to 358 gives 358 - 0 + 360 = 718, and 718 mod
    // 360 = 358, which is -2.
    EXPECT_NEAR(std::fmod(angles()[0] - before[0] + 360.0f, 360.0f), 358.0f, 1e-3);
    EXPECT_NEAR(std::fmod(angles()[1] - before[1] + 360.0f, 360.0f), 2.0f, 1e-3);

    engine.Step(0.0625); // 62.5 ms later: no step
    EXPECT_EQ(driver->m_curLoadIdx1, 1);
    // The index stands at 1, so the animation goes on with frames 1 and 2, then wraps to 0 and
    // goes on to 1.
    const std::vector<std::shared_ptr<Sprite>> expected{frames[1], frames[2], frames[0], frames[1]};
    for (const auto& frame : expected) {
        // Each step is longer than 100 ms and moves one frame. The first comes 62.5 + 125 = 187.5
        // ms after the last change and still moves only one.
        engine.Step(0.125);
        EXPECT_EQ(driver->m_animImage1->sprite(), frame);
    }
}

TEST_F(GamePreUpdateTest, SplashPictureFadesAndNothingElseRunsMeanwhile)
{
    struct Case {
        // The picture keeps full brightness for `light` seconds and is black at `splash`; what
        // lies between them is the fade.
        float light, splash;
        std::vector<std::pair<double, float>> moments; // seconds after showing, brightness
    };
    // In the first case the fade runs from 1 s to 2 s, so at 1.5 s the brightness is 1 - 0.5 / 1 =
    // 0.5. In both cases the last moment lies after the picture has gone black but before the
    // extra second is over, so the phase must still be running.
    const Case kCases[] = {
        {1, 2, {{0.5, 1.0f}, {1.0, 1.0f}, {1.5, 0.5f}, {2.0, 0.0f}, {2.75, 0.0f}}},
        {1, 1, {{0.5, 1.0f}, {1.0, 1.0f}, {1.25, 0.0f}, {1.75, 0.0f}}}, // no fade time: straight to black
    };
    for (const Case& c : kCases) {
        driver->m_lightTime = c.light;
        driver->m_splashTime = c.splash;
        driver->m_curLoadIdx1 = 0;
        // Makes the loading animation overdue, so the index that stays at 0 below shows it is held
        // back by the picture and not merely waiting for its 100 ms.
        driver->m_deltaTime = -10000;
        driver->OnMsgArrived(PreUpdateType::PlaySplashImage, {});
        const double shown = driver->m_splashShowtime;
        EXPECT_FALSE(Shown(driver->m_bgImage));
        EXPECT_TRUE(Shown(driver->m_splashImage));
        for (const auto& [at, brightness] : c.moments) {
            // Step takes a duration, while the moments count from when the picture appeared.
            // Subtracting the engine's present time lands on the moment itself and lets no error
            // add up.
            engine.Step(shown + at - engine.time());
            EXPECT_NEAR(driver->m_splashImage->color().r, brightness, 1e-4) << c.splash << " at " << at;
            // The fade darkens the colour and leaves the picture opaque, so what lies behind it
            // never shines through.
            EXPECT_EQ(driver->m_splashImage->color().a, 1.0f);
            EXPECT_EQ(driver->m_curMsgType, PreUpdateType::PlaySplashImage);
        }
        EXPECT_EQ(driver->m_curLoadIdx1, 0) << "no animation during the picture";
        // The phase lasts one second longer than the splash time; the extra 1/16 s puts this step
        // clearly past that end.
        engine.Step(shown + c.splash + 1.0625 - engine.time());
        // The creation sent the first one and each case adds one: the loop's reference gives the
        // index, so case 0 expects 2 and case 1 expects 3.
        EXPECT_EQ(Count(PreUpdateType::LoadSplashMovie), static_cast<int>(&c - kCases) + 2)
            << "after the picture's time plus 1 s";
        EXPECT_EQ(driver->m_curMsgType, PreUpdateType::SplashFinished) << "desktop: no movie";
    }
}

TEST_F(GamePreUpdateTest, NetworkGateOpensOnceAndDownloadErrorsEscalateOnce)
{
    // 20 steps of 0.125 s are 2.5 s of engine time in which the gate is polled without a network
    // and must stay shut.
    for (int i = 0; i < 20; ++i)
        engine.Step(0.125);
    EXPECT_EQ(Count(PreUpdateType::GameInit), 0);
    Device::SetReachability(NetworkReachability::ReachableViaLocalAreaNetwork);
    engine.Step(0.125);
    EXPECT_EQ(Count(PreUpdateType::GameInit), 1);
    EXPECT_FALSE(driver->m_isCheckNetWork);
    // The message that ends the splash arrives again with the network now present; it must not arm
    // the check a second time.
    driver->OnMsgArrived(PreUpdateType::SplashFinished, {});
    for (int i = 0; i < 5; ++i)
        engine.Step(0.125);
    EXPECT_EQ(Count(PreUpdateType::GameInit), 1) << "the gate fires once in the driver's life";

    struct Case {
        std::string name;
        std::int32_t total, loaded, errors;
        PreUpdateType current;
        bool raised;
    };
    // The error is raised when files are still missing, the error count has reached maxErrorNums
    // (10 here), and the game has not been started. Each of the first four rows breaks one of
    // these conditions, and the last one meets them all.
    const Case kCases[] = {
        {"nothing to download", 0, 0, 10, PreUpdateType::None, false},
        {"all arrived", 3, 3, 10, PreUpdateType::None, false},
        {"below the limit", 3, 1, 9, PreUpdateType::None, false},
        {"after StartGame", 3, 1, 10, PreUpdateType::StartGame, false},
        {"limit reached, queue empty", 3, 1, 10, PreUpdateType::None, true},
    };
    for (const Case& c : kCases) {
        seen.clear();
        // Cleared for each row, because once set it keeps the error from being sent again.
        driver->errorTag = false;
        driver->totalNeedUpdateNum = c.total;
        driver->nowLoadedBundleNum = c.loaded;
        driver->nowErrorNums = c.errors;
        driver->m_curMsgType = c.current;
        engine.Step(0.125);
        // The second step meets the same conditions as the first; errorTag, set by the first,
        // holds the count at one.
        engine.Step(0.125);
        EXPECT_EQ(Count(PreUpdateType::DownloadError), c.raised ? 1 : 0) << c.name;
        EXPECT_EQ(driver->errorTag, c.raised) << c.name;
    }
    EXPECT_EQ(driver->m_alertMsg->text(), "下载失败");
}

TEST_F(GamePreUpdateTest, TheUpdateTakesChangedFilesAndOnlyThisAppsOrChannelsPictures)
{
    DeviceProfile device = Device::Profile();
    // File names carry this identifier with underscores for its dots: a.b.c is looked for as
    // a_b_c.
    device.identifier = "a.b.c";
    Device::Use(device);
    // The channel number, which picture names carry as author_12 or gamelogo_12.
    GameAsset::Utility::DevOpsPtId = 12;
    GameAsset::Utility::sCDNPath = "http://127.0.0.1:9/";
    // With no download allowed to start, the requests stay in the queue and can be compared at
    // leisure.
    driver->m_downloadManager->SetMaxDownLoadNum(0); // queued, never started
    const auto entry = [](std::uint32_t size, std::uint32_t crc) { return GameAsset::BundleInfo{size, crc, ""}; };
    // only-local.lua has no entry on the server's side; such a file causes no download.
    driver->m_preLocalVersions = {{"same.lua", entry(10, 1)}, {"resized.lua", entry(10, 2)},
        {"edited.lua", entry(10, 3)}, {"only-local.lua", entry(10, 4)}, {"backgrounds/logo.png", entry(5, 5)}};
    // Nine of these fifteen are taken. A new or changed checksum is enough for ordinary files; a
    // .png named author_ or gamelogo_ must also carry this app's identifier or channel. That rule
    // does not touch author_notes.txt, which is no picture, nor logo.png, which has neither
    // prefix.
    driver->m_preSvrVersions = {
        {"same.lua", entry(10, 1)}, {"resized.lua", entry(11, 2)}, // the checksum decides, not the size
        {"edited.lua", entry(10, 30)}, {"new.lua", entry(1, 6)}, {"backgrounds/logo.png", entry(5, 50)},
        {"backgrounds/author_a_b_c.png", entry(1, 7)}, {"backgrounds/author_a_b_c_hd.png", entry(1, 7)},
        {"backgrounds/author_12.png", entry(1, 8)}, {"backgrounds/author_13.png", entry(1, 8)},
        {"backgrounds/author_x_y.png", entry(1, 9)}, {"backgrounds/author_notes.txt", entry(1, 9)},
        {"backgrounds/gamelogo_a_b_c.png", entry(1, 10)}, {"backgrounds/gamelogo_12.png", entry(1, 11)},
        {"backgrounds/gamelogo_x_y.png", entry(1, 12)},
        {"other/author_12.png", entry(1, 13)}, // the channel's name is the whole path
    };
    driver->OnMsgArrived(PreUpdateType::PreCheckUpdate, {});
    // The lists are compared on a worker; frames go on meanwhile.
    ASSERT_TRUE(TestSupport::StepUntil(engine, [&] { return driver->totalNeedUpdateNum != 0; }));

    std::set<std::string> queued;
    // The queue is keyed by the full address, so the common CDN prefix is cut off to get back to
    // the names in the list.
    for (const auto& request : driver->m_downloadManager->dicDownloadCallBack)
        queued.insert(request.first.substr(GameAsset::Utility::sCDNPath.size()));
    const std::set<std::string> expected{"edited.lua", "new.lua", "backgrounds/logo.png",
        "backgrounds/author_a_b_c.png", "backgrounds/author_a_b_c_hd.png", "backgrounds/author_12.png",
        "backgrounds/author_notes.txt", "backgrounds/gamelogo_a_b_c.png", "backgrounds/gamelogo_12.png"};
    EXPECT_EQ(queued, expected);
    EXPECT_EQ(driver->totalNeedUpdateNum, static_cast<std::int32_t>(expected.size()));
    const auto counted = [&] {
        std::vector<std::string> lines;
        // Only the part before the arrow is compared. The space at the end of "no needDown "
        // belongs to the message and has to stay in the expected text.
        for (const std::string& line : log.Messages(LogLevel::Info))
            if (line.starts_with("needDown") || line.starts_with("no needDown"))
                lines.push_back(line.substr(0, line.find("---->")));
        return lines;
    };
    EXPECT_EQ(counted(), std::vector<std::string>{"needDown 9"});
    EXPECT_EQ(Count(PreUpdateType::LoadAssembly), 0) << "the last completion posts it";

    // Nothing changed: nothing is queued and the code loads at once.
    seen.clear();
    // Both sides now hold the same entries, including the pictures refused above, so the
    // comparison finds no difference.
    driver->m_preLocalVersions = driver->m_preSvrVersions;
    driver->OnMsgArrived(PreUpdateType::PreCheckUpdate, {});
    ASSERT_TRUE(TestSupport::StepUntil(engine, [&] { return Count(PreUpdateType::LoadAssembly) > 0; }));
    // Still the nine requests of the first round: the second comparison added none.
    EXPECT_EQ(driver->m_downloadManager->GetNeedDownNum(), static_cast<std::int32_t>(expected.size()));
    // The log was not cleared, so the first round's line still stands before the new one.
    EXPECT_EQ(counted(), (std::vector<std::string>{"needDown 9", "no needDown "}));
    EXPECT_EQ(Count(PreUpdateType::LoadAssembly), 1);
}

TEST_F(GamePreUpdateTest, TenThousandChangedFilesAreQueuedInOneHandOverWithOneWakeUp)
{
    GameAsset::Utility::sCDNPath = "http://127.0.0.1:9/";
    auto& downloads = *driver->m_downloadManager;
    downloads.SetMaxDownLoadNum(0); // queued, never started
    constexpr int kFiles = 10000;
    // The local list of this fresh driver has none of these names, so all of them count as
    // changed.
    for (int index = 0; index < kFiles; ++index)
        driver->m_preSvrVersions.emplace("data/" + std::to_string(index) + ".bin", GameAsset::BundleInfo{16384, 1, ""});
    // The counter runs on for the manager's whole life, so only the difference across this update
    // is compared.
    const std::uint64_t wakeUpsBefore = downloads.WakeUpsForQueuedRequests();

    driver->OnMsgArrived(PreUpdateType::PreCheckUpdate, {});
    ASSERT_TRUE(TestSupport::StepUntil(engine, [&] { return driver->totalNeedUpdateNum != 0; }));

    EXPECT_EQ(driver->totalNeedUpdateNum, kFiles);
    EXPECT_EQ(downloads.GetNeedDownNum(), kFiles);
    EXPECT_EQ(downloads.dicDownloadCallBack.size(), static_cast<std::size_t>(kFiles));
    // One wake-up for the whole batch; handing the files over one at a time with a wake-up each
    // would give 10000.
    EXPECT_EQ(downloads.WakeUpsForQueuedRequests() - wakeUpsBefore, 1u);
}

TEST_F(GamePreUpdateTest, SplashTimesComeFromTheConfigurationOrStayAtTheirDefaults)
{
    struct Case {
        std::string name;
        std::string xml;
        float splash, light;
        std::string warning; // part of the one warning expected; empty: none
    };
    // The two nodes are independent: a missing, empty or unreadable one keeps its own default and
    // does not affect the other. Spaces around a number are accepted, and only a text that is no
    // number is warned about.
    const Case kCases[] = {
        {"both given",
            R"(<r><node type="splashtime" id="1" str="3.5"/><node type="splashtime" id="2" str=" 0.75 "/></r>)", 3.5f,
            0.75f, ""},
        {"none given", "<r/>", 2, 1, ""},
        {"an empty text is none",
            R"(<r><node type="splashtime" id="1" str=""/><node type="splashtime" id="2" str="0.5"/></r>)", 2, 0.5f, ""},
        {"not a number", R"(<r><node type="splashtime" id="1" str="soon"/></r>)", 2, 1,
            "splashtime 1 \"soon\" is not a number"},
    };
    for (const Case& c : kCases) {
        // Texts and times are both reset, because the configuration only overwrites what it
        // contains: without this, the row with no nodes would still see 3.5 and 0.75 from the row
        // before.
        GameAsset::Utility::sLoadTipsDict.clear();
        driver->m_splashTime = 2;
        driver->m_lightTime = 1;
        // A capture of its own for each row, so that the count of warnings covers this
        // configuration alone.
        TestSupport::LogCapture warnings;
        driver->OnLoadLoadingTips(c.xml);
        EXPECT_EQ(driver->m_splashTime, c.splash) << c.name;
        EXPECT_EQ(driver->m_lightTime, c.light) << c.name;
        const auto lines = warnings.Messages(LogLevel::Warning);
        if (c.warning.empty()) {
            EXPECT_TRUE(lines.empty()) << c.name;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_NE(lines[0].find(c.warning), std::string::npos) << lines[0];
        }
    }
}

TEST_F(GamePreUpdateTest, FileReadsWaitWhileTheSplashPictureIsShown)
{
    const std::filesystem::path file = dir / "read-me.bin";
    TestSupport::WriteFile(file, "twelve bytes");
    bool delivered = false;
    auto operate = std::make_shared<Tessera::GameAssets::AsyncFileOperate>();
    operate->LoadPath = dir.str() + "/";
    operate->resName = "read-me.bin";
    operate->callback = [&](const Tessera::GameAssets::AsyncFileOperateCallback&) { delivered = true; };

    auto& files = Tessera::GameAssets::FileStreamManager::Instance();
    // The picture phase has to begin before the read is handed over, or a frame in between could
    // deliver the result.
    driver->OnMsgArrived(PreUpdateType::PlaySplashImage, {});
    files.AddFileOperate(operate);
    // The worker has read the file and posted its result; frames of the picture phase run no
    // pumps, so it stays there.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return files.backlog().requests == 0; }));
    ASSERT_EQ(files.backlog().results, 1u);
    // 100 steps of 1 ms are 0.1 s, far less than the picture's 2 s, so the phase cannot end by
    // itself in this loop.
    for (int frame = 0; frame < 100; ++frame)
        engine.Step(0.001);
    ASSERT_EQ(driver->m_curMsgType, PreUpdateType::PlaySplashImage);
    EXPECT_FALSE(delivered);
    EXPECT_EQ(files.backlog().results, 1u);
    // A single step that jumps past the picture's end, so exactly one frame sees the phase finish.
    engine.Step(driver->m_splashShowtime + driver->m_splashTime + 1.0625 - engine.time()); // the picture's time is over
    EXPECT_EQ(driver->m_curMsgType, PreUpdateType::SplashFinished);
    EXPECT_FALSE(delivered) << "the frame that ends the picture phase still skips the pumps";
    // The result was only held back, not lost: a later frame runs the pumps and calls the
    // callback.
    EXPECT_TRUE(TestSupport::StepUntil(
        engine, [&] { return delivered; }, std::chrono::seconds(10)));
}

} // namespace

namespace {

TEST(GamePreUpdateUrlTest, AFixedUpdateScriptOutlivesTheLaunchConfiguration)
{
    TestSupport::TempDir dir;
    TestSupport::UseOfflineDesktop(dir.path(), kTips);
    // Written without the fixture, because the settings must be in force before the process state
    // is reset and the scene built, and the fixture builds its scene in SetUp.
    auto settings = ::GamePreUpdate::LaunchSettings::BuildDefaults();
    settings.updateInfoUrlOverride = "http://127.0.0.1:9/getPreUpdate.php";
    ::GamePreUpdate::LaunchSettings::Use(settings);
    ::GamePreUpdate::ResetLauncherProcessState();
    {
        // The scope ends the engine before the default settings are put back for the tests that
        // follow.
        Engine engine;
        ::GamePreUpdate::BuildLauncherScene(engine); // a desktop reads its configuration in the creation step
        // Proves that the configuration was really read. Without it the next check could pass
        // merely because nothing had tried to replace the address.
        ASSERT_TRUE(::GamePreUpdate::FindDriver(engine)->m_loadedTips);
        EXPECT_EQ(::GamePreUpdate::GamePreUpdate::sGetUpdateUrl, settings.updateInfoUrlOverride);
        engine.Shutdown();
    }
    ::GamePreUpdate::LaunchSettings::Use(::GamePreUpdate::LaunchSettings::BuildDefaults());
    ::GamePreUpdate::ResetLauncherProcessState();
}

TEST(LaunchSettingsTest, BuildDefaultsAndRunTimeOverrides)
{
    const auto defaults = ::GamePreUpdate::LaunchSettings::BuildDefaults();
    // rfind limited to position 0 asks whether the text starts with the prefix, without searching
    // the rest of it.
    EXPECT_EQ(defaults.updateInfoUrl.rfind("http://", 0), 0u);
    EXPECT_TRUE(defaults.updateInfoUrl.ends_with("/getPreUpdate.php"));
    EXPECT_FALSE(defaults.loginHost.empty());
    EXPECT_EQ(defaults.webRequestTimeout, std::chrono::seconds(15));

    auto settings = defaults;
    settings.updateInfoUrl = "http://updates.test:8080/getPreUpdate.php";
    settings.loginHost = "login.override.test";
    ::GamePreUpdate::LaunchSettings::Use(settings);
    ::GamePreUpdate::ResetLauncherProcessState();
    // Use only stores the settings; the reset after it carries them into the process-wide address
    // and login host. That is why the two calls come as a pair throughout.
    EXPECT_EQ(::GamePreUpdate::GamePreUpdate::sGetUpdateUrl, settings.updateInfoUrl);
    EXPECT_EQ(GameAsset::Utility::sLoginDomain, "login.override.test");

    // A fixed script wins over the build's, and (GamePreUpdateUrlTest) over the configuration's.
    settings.updateInfoUrlOverride = "http://127.0.0.1:9/getPreUpdate.php";
    ::GamePreUpdate::LaunchSettings::Use(settings);
    ::GamePreUpdate::ResetLauncherProcessState();
    // updateInfoUrl still holds the address from the step before, so this shows which of the two
    // wins when both are set.
    EXPECT_EQ(::GamePreUpdate::GamePreUpdate::sGetUpdateUrl, settings.updateInfoUrlOverride);

    ::GamePreUpdate::LaunchSettings::Use(defaults);
    ::GamePreUpdate::ResetLauncherProcessState();
    // Restores the defaults for later tests and checks that no trace of the override survives a
    // reset.
    EXPECT_EQ(::GamePreUpdate::GamePreUpdate::sGetUpdateUrl, defaults.updateInfoUrl);
    EXPECT_EQ(GameAsset::Utility::sLoginDomain, defaults.loginHost);
}

} // namespace

// Files handed over from two threads are all removed once the wait for the removal ends; after
// a stop, what is handed over stays, and the wait does not block.
TEST(DeferredRemovalTest, EveryFileHandedOverIsGoneOnceIdleAndNoneAfterAStop)
{
    // Declared before the removal object and so destroyed after it: the folder outlasts whatever
    // works on its files.
    TestSupport::TempDir dir;
    const auto makeFiles = [&](const std::string& prefix) {
        std::vector<std::filesystem::path> files;
        for (int i = 0; i < 64; ++i) {
            files.push_back(dir.path() / (prefix + std::to_string(i)));
            // The temporary stream closes at the end of the statement, so the file is complete
            // before its path can be handed over.
            std::ofstream(files.back()) << std::string(4096, 'x');
        }
        return files;
    };
    const std::vector<std::filesystem::path> used = makeFiles("used-");
    GamePreUpdate::DeferredRemoval removals("test-removal");
    // A wait with nothing pending has to return at once; if it waited for a first file, the test
    // would hang here.
    removals.WaitUntilIdle(); // nothing handed over yet
    {
        // This thread hands over the even positions and the test's own thread the odd ones. The
        // jthread joins at the end of the scope, so all 64 have been handed over before the wait
        // below begins.
        std::jthread other([&] {
            for (std::size_t i = 0; i < used.size(); i += 2)
                removals.Remove(used[i]);
        });
        for (std::size_t i = 1; i < used.size(); i += 2)
            removals.Remove(used[i]);
    }
    removals.WaitUntilIdle();
    for (const auto& file : used)
        EXPECT_FALSE(std::filesystem::exists(file)) << file;

    removals.Stop();
    const std::vector<std::filesystem::path> late = makeFiles("late-");
    for (const auto& file : late)
        removals.Remove(file);
    // The files refused after the stop must not count as pending, or this wait would never end.
    removals.WaitUntilIdle();
    for (const auto& file : late)
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
}
