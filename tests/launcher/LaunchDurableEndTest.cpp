// The durable end of an update (the cache flushed, then the local list replaced) runs on a
// worker while frames go on, and the launch waits for it.
#include "LaunchFixture.h"

#include "storage/Utility.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

using namespace LauncherTests;
using EngineHost::LogLevel;

namespace {

// A flush that holds until the test releases it, and may fail once released.
class HeldFlush {
public:
    explicit HeldFlush(bool fails)
        : m_fails(fails)
    {
    }
    ~HeldFlush() { Release(); } // a failed expectation never leaves the worker held
    void operator()(const std::filesystem::path& folder)
    {
        std::unique_lock lock(m_lock);
        m_folder = folder;
        ++m_calls;
        m_changed.wait(lock, [this] { return m_released; });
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
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::filesystem::path m_folder; // guarded by m_lock
    int m_calls = 0; // guarded by m_lock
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

} // namespace
