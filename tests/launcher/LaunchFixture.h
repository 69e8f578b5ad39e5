#pragma once

#include "engine/Engine.h"
#include "launcher/GamePreUpdate.h"
#include "launcher/LaunchEvents.h"
#include "LaunchContent.h"
#include "launcher/PreUpdateTypes.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace LauncherTests {

// Launches on a simulated device against a real update server and content server on 127.0.0.1.
class LaunchFixture : public ::testing::Test {
protected:
    LaunchFixture();
    ~LaunchFixture() override;

    // ---- the device
    void UseAndroid();
    void UseIOS();
    void UseDesktop();
    std::filesystem::path deviceRoot() const { return dir / "device"; }
    // Android: the package entries (name → content) written as base.apk at launch.
    std::map<std::string, std::string> apkEntries;
    // The packaged archive's own entries (below "common/"), packed as assets/android0.zip.
    std::map<std::string, std::string> packagedCommon;

    // ---- releases and devices used by most tests
    std::string Webpath() const { return "127.0.0.1:" + std::to_string(server.port()); }
    // What a prepared device holds in its cache: one data file, the code and the game scene.
    const std::map<std::string, std::string>& PreparedFiles() const { return m_prepared; }
    std::string PreparedList() const { return VersionListOf(PreparedFiles()); }
    // The prepared files and one new file.
    std::map<std::string, std::string> StandardRelease() const;
    // An Android package with the configuration, the packaged resource archive (one data file
    // and its list) and, if asked, the splash picture and a one-second movie (dir/movie.mp4).
    void AndroidPackage(bool withSplash);
    // An Android device whose packaged resources of this version are in the cache already,
    // with the prepared files and their list.
    void PreparedAndroid();
    // Forgets the device's files and the servers' per-launch state.
    void ResetDevice();
    int Count(const std::string& message) const;
    int CountLines(EngineHost::LogLevel level, const std::string& text) const;

    // ---- the servers
    // What the update server answers; the update-info requests it saw.
    void SetUpdateAnswer(std::string answer);
    void SetUpdateServerStalls(bool stalls); // accepts and does not answer
    std::vector<std::string> UpdateRequests();
    // Content below /cdn/ by name; a name with a failure budget answers 500 that many times.
    void FailTimes(const std::string& name, int failures);
    std::vector<std::string> CdnRequests();
    // Serves `content` for `name` while the version list keeps naming the published content.
    void ServeInstead(const std::string& name, const std::string& content);
    // Requests for `name` wait (in transfer) until ReleaseHeld, or the fixture ends.
    void HoldFile(const std::string& name);
    void ReleaseHeld();
    // Answers the content requests itself while set (and returns true for those it answered),
    // given the name and what the release holds for it. Runs on the server's threads.
    using CdnAnswer = std::function<bool(
        const std::string& name, const std::string& published, const httplib::Request&, httplib::Response&)>;
    void AnswerCdnWith(CdnAnswer answer);
    // Lets `other` serve the same update answer and content as the fixture's server.
    void ServeContentOn(httplib::Server& other);
    std::string CdnBase() const { return server.Url("/cdn"); }
    // The update answer pointing at the content server, with the settings given.
    std::string AnswerWithCdn(const std::string& cdn, const std::string& extraSettings = "") const;
    // A release on the content server: `files` plus their version list.
    void PublishRelease(const std::map<std::string, std::string>& files);
    std::map<std::string, std::string> ReleaseFiles();

    // ---- the launch
    // Settings of the next launch beyond the test defaults.
    std::string codePackPublicKeyForLaunch;
    std::string caFileForLaunch;
    std::chrono::milliseconds webRequestTimeoutForLaunch{std::chrono::seconds(15)};
    std::function<void(const std::filesystem::path&)> flushCacheForLaunch; // empty: the system's
    // Changes the next launch's settings last, after the test defaults above.
    std::function<void(::GamePreUpdate::LaunchSettings&)> adjustSettingsForLaunch;
    void Launch();
    void EndLaunch();
    bool StepUntil(const std::function<bool()>& done, double frameSeconds = 0.016);
    bool StepUntilMessage(GamePreUpdate::PreUpdateType type, double frameSeconds = 0.016);
    bool StepUntilGameStarted();
    // Once the code phase began: frames until every file request and signature check of the
    // launch has ended and its callbacks ran, then one more, in which a scene switch asked for would be applied.
    // What has not happened by then does not happen.
    void SettleCodePhase();
    // The driver while the launcher scene lives (it goes with the switch to the game scene).
    GamePreUpdate::GamePreUpdate& driver() { return *m_driver; }
    bool DriverAlive() const { return static_cast<bool>(m_driver); }
    // The launcher's texts, as the last frame with the launcher scene left them.
    std::string Status() const { return m_status; }
    std::string AlertText() const { return m_alert; }
    bool AlertShown() const { return m_alertShown; }
    // The messages seen, by name, with runs of UpdateTips folded into one.
    std::vector<std::string> FoldedMessages() const;
    std::vector<std::string> messages;
    std::vector<float> messageTimes; // engine time at which each message was posted
    // Status lines carried by UpdatePreTips and UpdateTips, in order.
    std::vector<std::string> statusLines;
    // Engine time of the first message of that name; -1 when none.
    float TimeOf(const std::string& name) const;
    std::string CachedFile(const std::string& relative) const;
    bool Cached(const std::string& relative) const;
    std::string CacheRoot() const;

    TestSupport::TempDir dir;
    TestSupport::LoopbackServer server;
    TestSupport::LogCapture log;
    std::unique_ptr<EngineHost::Engine> engine;

private:
    void WriteApk();
    mutable std::mutex m_lock; // guards the server-side fields above while the server runs
    std::condition_variable m_release;
    bool m_stopping = false;
    std::vector<std::string> m_updateRequests;
    std::string updateAnswer;
    bool updateServerStalls = false;
    std::map<std::string, std::string> cdnFiles;
    std::map<std::string, int> failuresLeft;
    std::set<std::string> held;
    std::vector<std::string> m_cdnRequests;
    CdnAnswer m_cdnAnswer;
    EngineHost::Ref<GamePreUpdate::GamePreUpdate> m_driver;
    GamePreUpdate::LaunchEvents::Subscription m_messages;
    // The screen's texts as the last frame of the launcher scene left them.
    void RecordScreen();
    std::string m_status;
    std::string m_alert;
    bool m_alertShown = false;
    std::map<std::string, std::string> m_release_files;
    // Made once: archives carry the time they were written.
    const std::map<std::string, std::string> m_prepared;
};

} // namespace LauncherTests
