/*
 * Runs launches of the real launcher scene against loopback servers and records what they post and
 * show. Tests first set the server state and the package maps; Launch then writes the package,
 * builds an engine and its scene and subscribes to the messages, and StepUntil and its relatives
 * advance frames until a condition holds. Server handlers run on their own threads, so the state
 * they share with the tests is read and written under m_lock, and m_release wakes the requests
 * that wait. The recorded messages, times and screen texts belong to the test's thread.
 */
#include "LaunchFixture.h"

#include "engine/Device.h"
#include "engine/code/CodeModules.h"
#include "engine/code/MetadataImage.h"
#include "fileio/FileStreamManager.h"
#include "launcher/LaunchSettings.h"
#include "launcher/LauncherProcessState.h"
#include "launcher/LauncherScene.h"
#include "storage/FileVersion.h"
#include "storage/Utility.h"
#include "support/MovieFiles.h"
#include "support/TestPictures.h"
#include "support/TestZip.h"
#include "support/Wait.h"
#include "tools/CodePackWriter.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <chrono>

namespace LauncherTests {

using namespace EngineHost;
using GamePreUpdate::PreUpdateType;

LaunchFixture::LaunchFixture()
    : m_prepared{{"data/old.txt", "old content"},
          {"android/gcode.pak", CodePackOf({{"1", TestModuleImage()}, {"100", GameMainModule()}}, 2)},
          {"android/scene/gamemain.zip", GameScenePackage()}}
{
    // The routes are registered before the server starts, so no request can meet a server without
    // them.
    ServeContentOn(server.server());
    server.Start();
    Code::CodeModules::Instance().AddCompiledModule(LauncherTestModule());
}

// The routes capture this and share one state, so requests to either server land in the same lists
// and use up the same failure budgets. The other server must stop before the fixture is destroyed.
void LaunchFixture::ServeContentOn(httplib::Server& other)
{
    other.Get("/getPreUpdate.php", [this](const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(m_lock);
        m_updateRequests.push_back(request.target);
        if (updateServerStalls) {
            // The wait gives up the lock, so tests and other requests go on meanwhile. Only the
            // fixture's end cuts it short: clearing updateServerStalls does not. After 3 s the
            // handler returns with no body set.
            m_release.wait_for(lock, std::chrono::seconds(3), [this] { return m_stopping; });
            return;
        }
        response.set_content(updateAnswer, "application/json");
    });
    other.Get(R"(/cdn/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(m_lock);
        const std::string name = request.matches[1];
        // Recorded before the hold below, so CdnRequests already shows a request that is still
        // waiting.
        m_cdnRequests.push_back(name);
        // The wait gives up the lock while a name is held. Failures and content are looked up only
        // afterwards, so a released request sees the state of that moment, not of its arrival.
        m_release.wait(lock, [&] { return m_stopping || !held.contains(name); });
        // A budget of 2 gives 500, 500 and then the content. It is used up before m_cdnAnswer is
        // asked, so a failing request never reaches that function.
        if (auto failing = failuresLeft.find(name); failing != failuresLeft.end() && failing->second > 0) {
            --failing->second;
            response.status = 500;
            return;
        }
        const auto file = cdnFiles.find(name);
        // Called with m_lock held: an answer function that calls CdnRequests or one of the setters
        // would deadlock. An unpublished name is passed with empty content, and returning false
        // falls through to the normal answer.
        if (m_cdnAnswer && m_cdnAnswer(name, file == cdnFiles.end() ? std::string() : file->second, request, response))
            return;
        if (file == cdnFiles.end()) {
            response.status = 404;
            return;
        }
        response.set_content(file->second, "application/octet-stream");
    });
}

void LaunchFixture::SetUpdateAnswer(std::string answer)
{
    std::lock_guard lock(m_lock);
    updateAnswer = std::move(answer);
}

void LaunchFixture::SetUpdateServerStalls(bool stalls)
{
    std::lock_guard lock(m_lock);
    updateServerStalls = stalls;
}

void LaunchFixture::FailTimes(const std::string& name, int failures)
{
    std::lock_guard lock(m_lock);
    failuresLeft[name] = failures;
}

void LaunchFixture::AnswerCdnWith(CdnAnswer answer)
{
    std::lock_guard lock(m_lock);
    m_cdnAnswer = std::move(answer);
}

// A later PublishRelease that contains this name overwrites the content again, so call this after
// publishing.
void LaunchFixture::ServeInstead(const std::string& name, const std::string& content)
{
    std::lock_guard lock(m_lock);
    cdnFiles[name] = content;
}

void LaunchFixture::HoldFile(const std::string& name)
{
    std::lock_guard lock(m_lock);
    held.insert(name);
}

void LaunchFixture::ReleaseHeld()
{
    {
        std::lock_guard lock(m_lock);
        held.clear();
    }
    // Several requests, for different names, can wait on this one condition, so all of them are
    // woken and each checks its own name again.
    m_release.notify_all();
}

std::map<std::string, std::string> LaunchFixture::StandardRelease() const
{
    auto files = PreparedFiles();
    files["data/new.txt"] = "new content";
    return files;
}

// Only fills the two maps; WriteApk packs them at Launch, so a test can still change entries in
// between.
void LaunchFixture::AndroidPackage(bool withSplash)
{
    UseAndroid();
    apkEntries["assets/gcode.xml"] = Configuration(Webpath());
    if (withSplash) {
        apkEntries["assets/flash/1.png"] = SplashPicture();
        TestSupport::MakeMovie(dir / "movie.mp4", 1.0);
        apkEntries["assets/flash/1.mp4"] = TestSupport::ReadFile(dir / "movie.mp4");
    }
    packagedCommon["FileVersionAndroid.json"] = VersionListOf({{"data/old.txt", "old content"}});
    packagedCommon["data/old.txt"] = "old content";
}

void LaunchFixture::PreparedAndroid()
{
    AndroidPackage(false);
    const std::filesystem::path cache = deviceRoot() / "files" / "Bundles";
    // The empty file marks this version's packaged resources as already in the cache, so the
    // launch does not start with a first run.
    TestSupport::WriteFile(cache / "1.0.0.version", "");
    for (const auto& [name, content] : PreparedFiles())
        TestSupport::WriteFile(cache / "common" / name, content);
    TestSupport::WriteFile(cache / "common" / "FileVersionAndroid.json", PreparedList());
}

// Call EndLaunch first, since the files of a running launch would be deleted under it. The update
// answer, the stall flag and the settings for the next launch are kept, so a loop over cases has
// to set those again where they differ.
void LaunchFixture::ResetDevice()
{
    std::filesystem::remove_all(deviceRoot());
    apkEntries.clear();
    packagedCommon.clear();
    std::lock_guard lock(m_lock);
    failuresLeft.clear();
    held.clear();
    cdnFiles.clear();
    m_cdnAnswer = nullptr;
    m_updateRequests.clear();
    m_cdnRequests.clear();
    m_release.notify_all();
}

int LaunchFixture::Count(const std::string& message) const
{
    return static_cast<int>(std::count(messages.begin(), messages.end(), message));
}

// Matches by substring, unlike Count, which needs the whole name. An empty text therefore counts
// every line of the level.
int LaunchFixture::CountLines(LogLevel level, const std::string& text) const
{
    int count = 0;
    for (const auto& line : log.Messages(level))
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

LaunchFixture::~LaunchFixture()
{
    EndLaunch();
    {
        std::lock_guard lock(m_lock);
        // Set under the lock so that a handler between its check and its sleep cannot miss the
        // wake-up. This comes before Stop, which could otherwise wait on a handler that is itself
        // still waiting.
        m_stopping = true;
    }
    m_release.notify_all();
    server.Stop();
    ::GamePreUpdate::ResetLauncherProcessState();
}

void LaunchFixture::UseAndroid() { Device::Use(DeviceProfile::Android(deviceRoot())); }

void LaunchFixture::UseIOS() { Device::Use(DeviceProfile::IOS(deviceRoot())); }

void LaunchFixture::UseDesktop() { Device::Use(DeviceProfile::Desktop(Platform::WindowsPlayer, deviceRoot())); }

std::vector<std::string> LaunchFixture::UpdateRequests()
{
    std::lock_guard lock(m_lock);
    return m_updateRequests;
}

std::vector<std::string> LaunchFixture::CdnRequests()
{
    std::lock_guard lock(m_lock);
    return m_cdnRequests;
}

// extraSettings is pasted in after the cdn value and so must start with a comma, as in
// ,"cdnlist":[...].
std::string LaunchFixture::AnswerWithCdn(const std::string& cdn, const std::string& extraSettings) const
{
    const std::string settings =
        R"({"loginhost":"login.test","chargehost":"pay.test","cdn":")" + cdn + "\"" + extraSettings + "}";
    // Data is a string holding JSON, not a nested object: dump() quotes and escapes the settings
    // text.
    return R"({"ErrorCode":0,"Data":)" + nlohmann::json(settings).dump() + "}";
}

// Adds to what is served: files of an earlier release that are missing here can still be fetched,
// but the new lists no longer name them.
void LaunchFixture::PublishRelease(const std::map<std::string, std::string>& files)
{
    std::lock_guard lock(m_lock);
    m_release_files = files;
    for (const auto& [name, content] : files)
        cdnFiles[name] = content;
    cdnFiles["FileVersionAndroid.json"] = VersionListOf(files);
    cdnFiles["FileVersionios.json"] = VersionListOf(files);
}

std::map<std::string, std::string> LaunchFixture::ReleaseFiles()
{
    std::lock_guard lock(m_lock);
    return m_release_files;
}

void LaunchFixture::WriteApk()
{
    if (Device::platform() != Platform::Android || (apkEntries.empty() && packagedCommon.empty()))
        return; // not an Android device, or one whose package was written by other means
    std::vector<TestSupport::ZipEntry> entries;
    for (const auto& [name, content] : apkEntries)
        entries.push_back({name, content});
    if (!packagedCommon.empty()) {
        std::vector<std::pair<std::string, std::string>> common;
        // An entry data/old.txt becomes common/data/old.txt inside android0.zip, which is itself
        // an entry of the package.
        for (const auto& [name, content] : packagedCommon)
            common.emplace_back("common/" + name, content);
        entries.push_back({"assets/android0.zip", ZipOf(common)});
    }
    TestSupport::WriteZip(Device::Profile().dataPath, entries);
}

void LaunchFixture::Launch()
{
    EndLaunch();
    std::filesystem::create_directories(Device::Profile().writableFolder);
    WriteApk();
    engine = std::make_unique<Engine>();
    auto settings = ::GamePreUpdate::LaunchSettings::BuildDefaults();
    settings.webRequestTimeout = webRequestTimeoutForLaunch;
    // Both limits are well below the 30 s of StepUntil, so a transfer that gets nowhere can fail
    // while the test is still waiting for the outcome.
    settings.downloads.connectTimeout = std::chrono::seconds(5);
    settings.downloads.lowSpeedTime = std::chrono::seconds(5);
    if (!codePackPublicKeyForLaunch.empty())
        settings.codePackPublicKey = codePackPublicKeyForLaunch;
    if (!caFileForLaunch.empty())
        settings.downloads.caCertificateFile = caFileForLaunch;
    settings.flushCache = flushCacheForLaunch;
    if (adjustSettingsForLaunch)
        adjustSettingsForLaunch(settings);
    ::GamePreUpdate::LaunchSettings::Use(settings);
    ::GamePreUpdate::ResetLauncherProcessState();
    messages.clear();
    statusLines.clear();
    messageTimes.clear();
    // Subscribed before the scene is built, so messages posted during the build are recorded too.
    m_messages = ::GamePreUpdate::LaunchEvents::Subscribe(
        {.message = [this](PreUpdateType type, const ::GamePreUpdate::GamePreUpdate::Arguments& args) {
            messages.emplace_back(::GamePreUpdate::PreUpdateTypeName(type));
            // Pushed for every message, because TimeOf uses a message's index to find its time.
            // Without a current engine there is no clock to read, hence 0.
            messageTimes.push_back(Engine::HasCurrent() ? Time::time() : 0.0f);
            if (type == PreUpdateType::UpdatePreTips && !args.empty())
                statusLines.push_back(args[0].ToString());
            if (type == PreUpdateType::UpdateTips && args.size() >= 2)
                statusLines.push_back(args[0].ToString() + args[1].ToString() + "%");
        }});
    ::GamePreUpdate::BuildLauncherScene(*engine);
    m_driver = ::GamePreUpdate::FindDriver(*engine);
    ASSERT_TRUE(m_driver);
    RecordScreen();
    engine->AddEndOfFrameCallback([this] { RecordScreen(); });
}

// Leaves the subscription first, so nothing posted during the teardown is recorded, and drops the
// driver before its engine goes. The messages, status lines and log stay readable afterwards. It
// also runs when no launch is under way.
void LaunchFixture::EndLaunch()
{
    m_messages.Leave();
    m_driver = nullptr;
    engine.reset();
    m_status.clear();
    m_alert.clear();
    m_alertShown = false;
}

// frameSeconds is engine time, while the 30 s limit is real time, since the servers answer in real
// time. A condition that already holds costs no frame.
bool LaunchFixture::StepUntil(const std::function<bool()>& done, double frameSeconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        engine->Step(frameSeconds);
        std::this_thread::yield();
    }
    return true;
}

// Searches everything recorded since Launch, so a message that was already seen returns at once;
// to wait for a repeat, use StepUntil with Count.
bool LaunchFixture::StepUntilMessage(PreUpdateType type, double frameSeconds)
{
    const std::string name(::GamePreUpdate::PreUpdateTypeName(type));
    return StepUntil([&] { return std::find(messages.begin(), messages.end(), name) != messages.end(); }, frameSeconds);
}

// Launch does not clear the log, so a test that launches again must do so, or the line of the
// earlier game ends this wait immediately.
bool LaunchFixture::StepUntilGameStarted()
{
    return StepUntil([&] { return log.Contains(LogLevel::Info, "GameMain started 42"); });
}

void LaunchFixture::SettleCodePhase()
{
    ASSERT_TRUE(StepUntil([&] { return Count("LoadAssembly") == 1; }));
    const auto& files = Tessera::GameAssets::FileStreamManager::Instance();
    ASSERT_TRUE(StepUntil([&] {
        const auto backlog = files.backlog();
        // The driver goes with the launcher scene, so it is asked about signature checks only
        // while it is alive.
        return backlog.requests == 0 && backlog.results == 0 && (!DriverAlive() || !driver().signatureCheckPending());
    })) << "the code pack's reads and checks did not end";
    engine->Step(0.016);
}

void LaunchFixture::RecordScreen()
{
    if (!m_driver)
        return;
    m_status = m_driver->m_rectMsg->text();
    m_alert = m_driver->m_alertMsg->text();
    m_alertShown = m_driver->m_alertPanel->sceneObject().activeSelf();
}

// Only neighbours are folded: UpdateTips, UpdateTips, LoadAssembly, UpdateTips gives UpdateTips,
// LoadAssembly, UpdateTips.
std::vector<std::string> LaunchFixture::FoldedMessages() const
{
    std::vector<std::string> folded;
    for (const std::string& message : messages) {
        if (message == "UpdateTips" && !folded.empty() && folded.back() == "UpdateTips")
            continue;
        folded.push_back(message);
    }
    return folded;
}

float LaunchFixture::TimeOf(const std::string& name) const
{
    const auto at = std::find(messages.begin(), messages.end(), name);
    return at == messages.end() ? -1.0f : messageTimes[static_cast<std::size_t>(at - messages.begin())];
}

std::string LaunchFixture::CacheRoot() const { return GameAsset::Utility::CacheRootPath; }

std::string LaunchFixture::CachedFile(const std::string& relative) const
{
    // Joined without a separator, so the cache root has to end with one.
    return TestSupport::ReadFile(CacheRoot() + relative);
}

bool LaunchFixture::Cached(const std::string& relative) const
{
    return std::filesystem::exists(CacheRoot() + relative);
}

} // namespace LauncherTests
