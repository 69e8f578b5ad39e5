// The durable end of an update (the cache flushed, then the local list replaced) runs on a
// worker while frames go on, and the launch waits for it.
#include "LaunchFixture.h"

#include "launcher/CacheFlushAhead.h"
#include "storage/Utility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace LauncherTests;
using EngineHost::LogLevel;
using GamePreUpdate::CacheFlushAhead;
using GamePreUpdate::FlushAheadSettings;

namespace {

// A flush that holds until the test releases it, and may fail once released. It remembers how
// many ran at once at most, and runs `onCall`, if set, as each call begins.
class HeldFlush {
public:
    explicit HeldFlush(bool fails, std::function<void()> onCall = nullptr)
        : m_fails(fails)
        , m_onCall(std::move(onCall))
    {
    }
    ~HeldFlush() { Release(); } // a failed expectation never leaves the worker held
    void operator()(const std::filesystem::path& folder)
    {
        if (m_onCall)
            m_onCall();
        std::unique_lock lock(m_lock);
        m_folder = folder;
        ++m_calls;
        m_mostAtOnce = std::max(m_mostAtOnce, ++m_inFlight);
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        --m_inFlight;
        if (m_fails)
            throw std::runtime_error("the disk went away");
    }
    bool Started()
    {
        std::lock_guard lock(m_lock);
        return m_calls > 0;
    }
    int Calls()
    {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    // Waits for the `calls`th call to begin (a minute at most).
    bool WaitForCalls(int calls)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::minutes(1), [&] { return m_calls >= calls; });
    }
    int InFlight()
    {
        std::lock_guard lock(m_lock);
        return m_inFlight;
    }
    int MostAtOnce()
    {
        std::lock_guard lock(m_lock);
        return m_mostAtOnce;
    }
    std::filesystem::path Folder()
    {
        std::lock_guard lock(m_lock);
        return m_folder;
    }
    void Release()
    {
        {
            std::lock_guard lock(m_lock);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    const bool m_fails;
    const std::function<void()> m_onCall;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::filesystem::path m_folder; // guarded by m_lock
    int m_calls = 0; // guarded by m_lock
    int m_inFlight = 0; // guarded by m_lock
    int m_mostAtOnce = 0; // guarded by m_lock
    bool m_released = false; // guarded by m_lock
};

class LaunchDurableEndTest : public LaunchFixture { };

TEST_F(LaunchDurableEndTest, TheListIsReplacedOnlyAfterTheFlushWhileFramesGoOn)
{
    struct Case {
        const char* name;
        bool flushFails;
    };
    for (const Case c : {Case{"the flush succeeds", false}, Case{"the flush fails", true}}) {
        SCOPED_TRACE(c.name);
        auto flush = std::make_shared<HeldFlush>(c.flushFails);
        flushCacheForLaunch = [flush](const std::filesystem::path& folder) { (*flush)(folder); };
        PreparedAndroid();
        const auto release = StandardRelease();
        PublishRelease(release);
        SetUpdateAnswer(AnswerWithCdn(CdnBase()));
        log.Clear();
        Launch();

        ASSERT_TRUE(StepUntil([&] { return flush->Started(); }));
        EXPECT_EQ(CountLines(LogLevel::Info, "preLoad数量   1     1"), 1) << "every file arrived before the flush";
        EXPECT_EQ(flush->Folder(), std::filesystem::path(GameAsset::Utility::CommonCachePath));
        // The flush holds: frames go on, the phase waits, and the list still names the old release.
        const auto framesBefore = engine->frameCount();
        for (int frame = 0; frame < 30; ++frame)
            engine->Step(0.016);
        EXPECT_EQ(engine->frameCount(), framesBefore + 30);
        EXPECT_EQ(Count("LoadAssembly"), 0);
        EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), PreparedList());

        // The flush's end wakes the frame loop, and the very next frame goes on with the code.
        engine->frameWake()->TakeWake();
        flush->Release();
        ASSERT_TRUE(engine->frameWake()->WaitUntil(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
        engine->Step(0.016);
        EXPECT_EQ(Count("LoadAssembly"), 1);
        ASSERT_TRUE(StepUntilGameStarted());
        EXPECT_EQ(flush->Calls(), 1) << "one flush per update";
        EXPECT_EQ(Count("LoadAssembly"), 1);
        if (c.flushFails) {
            // The files are in the cache; the old list only makes the next launch compare again.
            EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), PreparedList());
            EXPECT_EQ(CountLines(LogLevel::Error, "the new local version list could not be stored: "), 1);
        } else {
            EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), VersionListOf(release));
        }
        EndLaunch();
        ResetDevice();
    }
    flushCacheForLaunch = nullptr;
}

TEST_F(LaunchDurableEndTest, TheCacheIsFlushedAheadWhileFilesLandAndTheEndFlushesTheRestAfterIt)
{
    PreparedAndroid();
    auto release = StandardRelease();
    release["data/early.txt"] = "lands first";
    release["data/last.txt"] = "held by the server";
    PublishRelease(release);
    HoldFile("data/last.txt");
    SetUpdateAnswer(AnswerWithCdn(CdnBase()));
    // Each flush notes whether the last file was in place as it began.
    std::string lastFile; // set before the downloads start
    std::mutex seenLock;
    std::vector<bool> lastFileInPlace; // guarded by seenLock
    auto flush = std::make_shared<HeldFlush>(false, [&] {
        const bool inPlace = std::filesystem::exists(lastFile);
        std::lock_guard lock(seenLock);
        lastFileInPlace.push_back(inPlace);
    });
    flushCacheForLaunch = [flush](const std::filesystem::path& folder) { (*flush)(folder); };
    adjustSettingsForLaunch = [](GamePreUpdate::LaunchSettings& settings) { settings.flushAhead = {.files = 1}; };
    Launch();
    lastFile = GameAsset::Utility::CommonCachePath + "data/last.txt";

    // A file landed: the cache is flushed while the last one is still in transfer.
    ASSERT_TRUE(StepUntil([&] { return flush->Started(); }));
    EXPECT_EQ(flush->Folder(), std::filesystem::path(GameAsset::Utility::CommonCachePath));
    EXPECT_EQ(CountLines(LogLevel::Info, "preLoad数量   3     3"), 0);
    // The last file lands while that flush holds; the end's flush waits for it, frames go on.
    ReleaseHeld();
    ASSERT_TRUE(StepUntil([&] { return CountLines(LogLevel::Info, "preLoad数量   3     3") == 1; }));
    // The new list is written beside the old one just before the end's flush would begin.
    const auto listWrittenBeside = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(GameAsset::Utility::CommonCachePath)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".FileVersionAndroid.json.") && name.ends_with(".tmp") && entry.file_size() > 0)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(StepUntil(listWrittenBeside));
    for (int frame = 0; frame < 30; ++frame)
        engine->Step(0.016);
    EXPECT_EQ(flush->Calls(), 1) << "never two flushes at once";
    EXPECT_EQ(Count("LoadAssembly"), 0);
    EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), PreparedList());

    flush->Release();
    ASSERT_TRUE(StepUntilGameStarted());
    EXPECT_EQ(flush->MostAtOnce(), 1);
    EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), VersionListOf(release));
    {
        std::lock_guard lock(seenLock);
        ASSERT_GE(lastFileInPlace.size(), 2U) << "a flush ahead, then the end's own";
        EXPECT_FALSE(lastFileInPlace.front());
        EXPECT_TRUE(lastFileInPlace.back()) << "the end's flush covers every file";
    }
    EndLaunch();
    flushCacheForLaunch = nullptr;
    adjustSettingsForLaunch = nullptr;
}

TEST(CacheFlushAheadTest, FlushesOnceEnoughLandedOneAtATimeUntilStopped)
{
    struct Case {
        const char* name;
        FlushAheadSettings every;
        std::vector<std::int64_t> notYet; // landed without making a flush due
        std::int64_t due; // the file that makes it due
    };
    const Case cases[] = {
        {"by files", {.files = 3}, {10, 10}, 10},
        {"by bytes", {.bytes = 100}, {60, 30}, 10},
        {"by bytes before files", {.files = 3, .bytes = 100}, {}, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto flush = std::make_shared<HeldFlush>(false);
        CacheFlushAhead ahead([flush](const std::filesystem::path& folder) { (*flush)(folder); }, "cache", c.every);
        for (const auto bytes : c.notYet)
            ahead.Landed(bytes);
        EXPECT_EQ(ahead.FlushesStarted(), 0);
        ahead.Landed(c.due);
        ASSERT_TRUE(flush->WaitForCalls(1));
        EXPECT_EQ(flush->Folder(), std::filesystem::path("cache"));
        // What lands while a flush runs waits for the next, which begins once this one ended.
        for (int file = 0; file < 5; ++file)
            ahead.Landed(100);
        EXPECT_EQ(flush->Calls(), 1);
        flush->Release();
        ASSERT_TRUE(flush->WaitForCalls(2));
        ahead.Stop();
        EXPECT_EQ(flush->InFlight(), 0) << "Stop returns once the flush in progress ended";
        for (int file = 0; file < 5; ++file)
            ahead.Landed(1000);
        EXPECT_EQ(ahead.FlushesStarted(), 2) << "nothing is flushed ahead once stopped";
        EXPECT_EQ(flush->MostAtOnce(), 1);
    }
}

} // namespace
