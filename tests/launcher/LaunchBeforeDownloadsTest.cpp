// Before the downloads of an update start: the room they need in the cache's file system, and
// on mobile data the player's consent to a large download. Each asks with an alert that confirm
// answers and cancel quits.
#include "LaunchFixture.h"

#include "launcher/LaunchEvents.h"
#include "launcher/QuestionTips.h"
#include "storage/Utility.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

using namespace LauncherTests;
using EngineHost::LogLevel;
using GamePreUpdate::PreUpdateType;
using GamePreUpdate::UpdateAlertType;

namespace {

constexpr const char* kNewFile = "data/new.txt"; // StandardRelease's one new file: 11 bytes
// 11 * 1.05 = 11.55, which rounds up to 12. The tests use this value and the one below it to hit
// the limit from both sides.
constexpr std::uint64_t kNeededForNewFile = 12; // 11 bytes and 5 %, rounded up

class LaunchBeforeDownloadsTest : public LaunchFixture {
protected:
    // A prepared device whose update fetches the one new file, with the free space reported
    // by `freeBytes` (a figure the test changes as it goes).
    void LaunchUpdateWithFreeSpace()
    {
        PreparedAndroid();
        PublishRelease(StandardRelease());
        SetUpdateAnswer(AnswerWithCdn(CdnBase()));
        // Set before Launch, which is when the settings are adjusted. The probe reads freeBytes on
        // each call, so a test can change the free space while the launch is running.
        adjustSettingsForLaunch = [this](GamePreUpdate::LaunchSettings& settings) {
            settings.beforeDownloads.freeSpace = [this](const std::filesystem::path& folder) {
                ++probes;
                probedFolder = folder.string();
                // A negative figure stands for a failing system call: the probe throws and returns
                // no number.
                if (freeBytes < 0)
                    throw std::system_error(EIO, std::generic_category(), "statvfs");
                return static_cast<std::uint64_t>(freeBytes.load());
            };
        };
        Launch();
    }
    bool StepUntilAlert(UpdateAlertType type)
    {
        // Both conditions are needed: the type alone does not show that the alert is on the
        // screen, and the panel alone does not show which question it asks.
        return StepUntil([&] { return AlertShown() && driver().m_alertType == type; });
    }
    bool FileRequested(const std::string& name)
    {
        const auto requests = CdnRequests();
        return std::find(requests.begin(), requests.end(), name) != requests.end();
    }

    // 1 GiB unless a test changes it, ample for the few bytes fetched here. Atomic because the
    // test sets it while a worker may be reading it.
    std::atomic<std::int64_t> freeBytes{1 << 30}; // below 0: the system cannot tell
    std::atomic<int> probes{0};
    std::string probedFolder; // written on the worker before the probe's result is taken
};

TEST_F(LaunchBeforeDownloadsTest, TooLittleRoomAsksUntilConfirmFindsEnough)
{
    // Those who watch the launch hear each question with the text it shows, and its answer.
    std::vector<std::string> told;
    // The handle keeps the subscription alive for the whole test. It is declared after the list
    // its handlers fill, so it is destroyed first.
    auto watching = GamePreUpdate::LaunchEvents::Subscribe({
        .alert = [&](const GamePreUpdate::LaunchAlert& alert) { told.push_back(alert.text); },
        .alertClosed = [&] { told.emplace_back("closed"); },
    });
    // 11 bytes would hold the file itself but not the 5 % on top, so this is the largest figure
    // that must still ask.
    freeBytes = kNeededForNewFile - 1;
    LaunchUpdateWithFreeSpace();
    ASSERT_TRUE(StepUntilAlert(UpdateAlertType::NotEnoughSpace));
    EXPECT_EQ(probedFolder, GameAsset::Utility::CommonCachePath);
    // Both 12 and 11 bytes round to 0.00 at two decimals; the exact figures stand only in the
    // warning checked below.
    const std::string question = "存储空间不足:本次更新需要0.00MB,当前可用0.00MB。请清理空间后点击确定重试";
    EXPECT_EQ(AlertText(), question);
    EXPECT_EQ(told, std::vector<std::string>{question});
    EXPECT_EQ(CountLines(LogLevel::Warning,
                  "not enough free space for the update: " + GameAsset::Utility::CommonCachePath +
                      ": 12 bytes needed, 11 free"),
        1);
    EXPECT_FALSE(FileRequested(kNewFile)) << "nothing is fetched before there is room";

    // Still short: confirming checks again and asks again.
    const int probesBefore = probes;
    driver().m_btnConfirm->Click();
    // The second question has the same type and text as the first, so the alert alone cannot tell
    // them apart. A new probe and a third entry (question, closed, question) show that the check
    // really ran again.
    ASSERT_TRUE(StepUntil([&] { return probes > probesBefore && told.size() == 3 && AlertShown(); }));
    EXPECT_EQ(driver().m_alertType, UpdateAlertType::NotEnoughSpace);
    EXPECT_FALSE(FileRequested(kNewFile));

    // Exactly the need, with no byte to spare: the limit itself counts as enough.
    freeBytes = kNeededForNewFile;
    driver().m_btnConfirm->Click();
    ASSERT_TRUE(StepUntilGameStarted());
    // One probe beside the comparison, one for the check that asked first, and one after each of
    // the two confirms: 1 + 1 + 2 = 4.
    EXPECT_EQ(probes, 4) << "once on the comparison's worker, then once for each check";
    EXPECT_EQ(told, (std::vector<std::string>{question, "closed", question, "closed"}));
    EXPECT_EQ(CachedFile("common/data/new.txt"), "new content");
    EXPECT_EQ(CountLines(LogLevel::Info, "下载失败重新加入 "), 0);
}

// With room and no consent to ask, the figure measured beside the comparison is enough: the
// downloads start without a check of their own.
TEST_F(LaunchBeforeDownloadsTest, WithRoomAndNothingToAskTheSpaceIsMeasuredOnce)
{
    LaunchUpdateWithFreeSpace();
    ASSERT_TRUE(StepUntilGameStarted());
    // The question test above counts 4; here the first figure, 1 GiB against 12 bytes, settles the
    // matter and no second check follows.
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(CachedFile("common/data/new.txt"), "new content");
}

TEST_F(LaunchBeforeDownloadsTest, CancelOnTooLittleRoomQuitsAndLeavesTheCacheAsItWas)
{
    freeBytes = 0;
    LaunchUpdateWithFreeSpace();
    ASSERT_TRUE(StepUntilAlert(UpdateAlertType::NotEnoughSpace));
    driver().m_btnCancel->Click();
    EXPECT_TRUE(engine->quitRequested());
    EXPECT_FALSE(FileRequested(kNewFile));
    EXPECT_FALSE(Cached("common/data/new.txt"));
    // The stored version list must stay the old one along with the files, so that it does not
    // claim a file that was never fetched.
    EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), PreparedList());
}

TEST_F(LaunchBeforeDownloadsTest, ASpaceThatCannotBeToldLetsTheDownloadsGoWithAWarning)
{
    // Makes the probe throw. An unknown figure is not treated as too little: no question is asked
    // and the download goes ahead.
    freeBytes = -1;
    LaunchUpdateWithFreeSpace();
    ASSERT_TRUE(StepUntilGameStarted());
    EXPECT_EQ(CountLines(LogLevel::Warning,
                  "the free space for the update cannot be told: " + GameAsset::Utility::CommonCachePath),
        1);
    EXPECT_EQ(CachedFile("common/data/new.txt"), "new content");
}

TEST_F(LaunchBeforeDownloadsTest, TheConfigurationsTextAndTheEnglishDefault)
{
    struct Case {
        std::string name;
        std::string extraNodes;
        std::int32_t language;
        std::string expected;
    };
    // A text from the configuration is used as it stands, with {0} for the need and {1} for the
    // free space. Without one, the built-in text follows the language in the update answer, where
    // 1 gives English.
    const Case kCases[] = {
        {"configured", R"(<node type="error" id="4" str="需要{0}MB,可用{1}MB"/>)", 0, "需要0.00MB,可用0.00MB"},
        {"English default", "", 1,
            "Not enough free storage: the update needs 0.00 MB and 0.00 MB is free. Free some space, then press OK to "
            "check again"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        freeBytes = 0;
        PreparedAndroid();
        apkEntries["assets/gcode.xml"] = Configuration(Webpath(), c.extraNodes);
        PublishRelease(StandardRelease());
        SetUpdateAnswer(AnswerWithCdn(CdnBase(), R"(,"language":")" + std::to_string(c.language) + "\""));
        adjustSettingsForLaunch = [this](GamePreUpdate::LaunchSettings& settings) {
            settings.beforeDownloads.freeSpace = [this](const std::filesystem::path&) {
                return static_cast<std::uint64_t>(freeBytes.load());
            };
        };
        log.Clear();
        Launch();
        ASSERT_TRUE(StepUntilAlert(UpdateAlertType::NotEnoughSpace));
        EXPECT_EQ(AlertText(), c.expected);
        // Ends the launch and resets the device, so that the next row begins with a first launch
        // of its own and not with this one's cache.
        EndLaunch();
        ResetDevice();
    }
}

// The system's own figure: a private tmpfs of 256 KiB holds the device, and the update's one
// file is larger than that.
TEST_F(LaunchBeforeDownloadsTest, ASmallFileSystemAsksForRoom)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a private tmpfs needs root";
    std::filesystem::create_directories(deviceRoot());
    // Mounted before the device is prepared, so that its files and cache are written inside the
    // small file system.
    if (::mount("tmpfs", deviceRoot().c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=256k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs on " << deviceRoot() << ": " << std::strerror(errno);
    // Unmounts on each way out of the test, a failed ASSERT included. MNT_DETACH takes the mount
    // away even while something in it is still open.
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{deviceRoot()};

    PreparedAndroid();
    auto release = PreparedFiles();
    // 524288 bytes plus 5 % are 550502.4, rounded up to the 550503 in the warning. That is more
    // than twice the 262144 bytes of the whole file system.
    release["data/large.bin"] = std::string(512 * 1024, 'x');
    PublishRelease(release);
    SetUpdateAnswer(AnswerWithCdn(CdnBase()));
    Launch();
    ASSERT_TRUE(StepUntilAlert(UpdateAlertType::NotEnoughSpace));
    // The match stops before the free figure, which depends on how much of the tmpfs the prepared
    // files already take.
    EXPECT_EQ(
        CountLines(LogLevel::Warning,
            "not enough free space for the update: " + GameAsset::Utility::CommonCachePath + ": 550503 bytes needed, "),
        1);
    EXPECT_FALSE(FileRequested("data/large.bin"));
    EndLaunch();
}

// On mobile data a large update asks first; on a local network, or below the setting, it does not.
TEST_F(LaunchBeforeDownloadsTest, TheSizePromptOnMobileData)
{
    struct Case {
        std::string name;
        EngineHost::NetworkReachability network;
        std::int64_t promptAbove;
        bool asks;
    };
    // The update is 11 bytes and the prompt needs more than the setting: 11 > 10 asks, 11 > 11
    // does not. On the local network even 10 does not ask.
    const Case kCases[] = {
        {"carrier, larger than the setting", EngineHost::NetworkReachability::ReachableViaCarrierDataNetwork, 10, true},
        {"carrier, as large as the setting", EngineHost::NetworkReachability::ReachableViaCarrierDataNetwork, 11,
            false},
        {"local network", EngineHost::NetworkReachability::ReachableViaLocalAreaNetwork, 10, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PreparedAndroid();
        // A copy of the prepared profile with only the network changed, so that the rest of the
        // device stays as PreparedAndroid left it.
        EngineHost::DeviceProfile profile = EngineHost::Device::Profile();
        profile.reachability = c.network;
        EngineHost::Device::Use(profile);
        PublishRelease(StandardRelease());
        SetUpdateAnswer(AnswerWithCdn(CdnBase()));
        adjustSettingsForLaunch = [&](GamePreUpdate::LaunchSettings& settings) {
            settings.beforeDownloads.mobileDataPromptBytes = c.promptAbove;
        };
        log.Clear();
        Launch();
        if (c.asks) {
            ASSERT_TRUE(StepUntilAlert(UpdateAlertType::ConfirmDownloadSize));
            EXPECT_EQ(AlertText(), "当前使用移动数据网络,本次更新需要下载0.00MB,是否继续?");
            EXPECT_FALSE(FileRequested(kNewFile));
            driver().m_btnConfirm->Click();
        }
        // For the rows that must not ask, this is the proof: an open question would wait for a
        // click that never comes, and the game would not start.
        ASSERT_TRUE(StepUntilGameStarted());
        EXPECT_EQ(CachedFile("common/data/new.txt"), "new content");
        EndLaunch();
        ResetDevice();
    }
}

TEST_F(LaunchBeforeDownloadsTest, CancelOnTheSizePromptQuitsWithNothingFetched)
{
    PreparedAndroid();
    EngineHost::DeviceProfile profile = EngineHost::Device::Profile();
    profile.reachability = EngineHost::NetworkReachability::ReachableViaCarrierDataNetwork;
    EngineHost::Device::Use(profile);
    // Error 5 is the text of the size prompt and takes the size alone; the question about free
    // space uses error 4 with two figures.
    apkEntries["assets/gcode.xml"] =
        Configuration(Webpath(), R"(<node type="error" id="5" str="移动网络,需要{0}MB"/>)");
    PublishRelease(StandardRelease());
    SetUpdateAnswer(AnswerWithCdn(CdnBase()));
    adjustSettingsForLaunch = [](GamePreUpdate::LaunchSettings& settings) {
        // At 0 even the 11 bytes of this update are more than the setting.
        settings.beforeDownloads.mobileDataPromptBytes = 0;
    };
    Launch();
    ASSERT_TRUE(StepUntilAlert(UpdateAlertType::ConfirmDownloadSize));
    EXPECT_EQ(AlertText(), "移动网络,需要0.00MB");
    driver().m_btnCancel->Click();
    EXPECT_TRUE(engine->quitRequested());
    EXPECT_FALSE(FileRequested(kNewFile));
    EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), PreparedList());
}

TEST(QuestionTipsTest, FiguresInTheTexts)
{
    // A megabyte is 1048576 bytes here: 52428800 / 1048576 = 50 and 1572864 / 1048576 = 1.5, both
    // written with two decimals.
    EXPECT_EQ(GamePreUpdate::Megabytes(0), "0.00");
    EXPECT_EQ(GamePreUpdate::Megabytes(52428800), "50.00");
    EXPECT_EQ(GamePreUpdate::Megabytes(1572864), "1.50");
    // The number in the braces picks the argument, so placeholders may come in any order and more
    // than once.
    EXPECT_EQ(GamePreUpdate::FormatTip2("{1} of {0}, {0}", "a", "b"), "b of a, a");
}

} // namespace
