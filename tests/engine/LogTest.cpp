/*
 * Checks which log lines reach hooks and which reach sinks, and that threads writing at once
 * neither block each other nor mix up their own lines. Lambdas passed to AddHook collect what
 * hooks receive, while a LogCapture answers for the sinks. StallingSink blocks one chosen line
 * inside a sink until the test, or its watchdog thread, sets the shared release flag. Hooks are
 * registered by id and refer to local variables, so a test removes its hook before those variables
 * go.
 */
#include "engine/Log.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace EngineHost;

namespace {

TEST(LogTest, HooksReceiveMainThreadMessagesOnlyWhileSinksReceiveAll)
{
    struct Seen {
        std::string message;
        std::string stackTrace;
        LogLevel level;
    };
    std::vector<Seen> seen;
    TestSupport::LogCapture capture;
    const int id = Log::AddHook([&](const std::string& message, const std::string& stack, LogLevel level) {
        seen.push_back({message, stack, level});
    });
    Log::Info("from main");
    // Joining at once fixes the order: the worker's line is finished before the warning below, so
    // its absence from `seen` comes from the thread it was written on, not from timing.
    std::thread([] { Log::Error("from worker"); }).join();
    Log::Warning("warned");
    Log::RemoveHook(id);
    Log::Info("after removal");

    // Two of the four lines are expected: the worker's line and the one after RemoveHook are
    // missing. The assertion stops the test here, because the checks below index into `seen`.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, "from main");
    EXPECT_EQ(seen[0].level, LogLevel::Info);
    EXPECT_NE(seen[0].stackTrace.find("LogTest.cpp:"), std::string::npos) << seen[0].stackTrace;
    EXPECT_EQ(seen[1].message, "warned");
    EXPECT_EQ(seen[1].level, LogLevel::Warning);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "from worker"));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "after removal"));
}

TEST(LogTest, ExceptionsAreLoggedWithTheirTypeName)
{
    TestSupport::LogCapture capture;
    Log::Exception(std::runtime_error("boom"));
    // Comparing the whole list also proves that one call writes one exception line.
    EXPECT_EQ(capture.Messages(LogLevel::Exception), (std::vector<std::string>{"std::runtime_error: boom"}));
}

// A sink that holds up the thread writing `stallingLine` until the test releases it, or until a
// watchdog gives up on the test, so that a line that wrongly waits for it fails instead of hanging.
class StallingSink {
public:
    explicit StallingSink(std::string stallingLine)
        : m_stallingLine(std::move(stallingLine))
        , m_id(Log::AddSink([this](const std::string& message, LogLevel) { Stall(message); }))
        , m_watchdog([this] {
            std::unique_lock lock(m_lock);
            // A false result means ten seconds passed with no release. Setting both flags frees
            // the stalled writer and leaves a trace that the test can read.
            if (!m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; }))
                m_released = m_releasedByWatchdog = true;
            m_changed.notify_all();
        })
    {
    }
    ~StallingSink()
    {
        // Without the release first, the join would sit out the rest of the watchdog's ten
        // seconds.
        Release();
        m_watchdog.join();
        Log::RemoveSink(m_id);
    }

    bool WaitUntilStalled()
    {
        std::unique_lock lock(m_lock);
        // The limit is longer than the watchdog's ten seconds. The flag is not reset after the
        // stall, so a late caller still gets true.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_stalled; });
    }
    void Release()
    {
        std::lock_guard lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }
    bool releasedByWatchdog()
    {
        std::lock_guard lock(m_lock);
        return m_releasedByWatchdog;
    }

private:
    void Stall(const std::string& message)
    {
        // The line to stall on is const, so it can be compared before taking the lock, and other
        // lines pass without touching it.
        if (message != m_stallingLine)
            return;
        std::unique_lock lock(m_lock);
        m_stalled = true;
        m_changed.notify_all();
        // Waiting gives up m_lock, which Release and the watchdog need in order to set the flag.
        m_changed.wait(lock, [this] { return m_released; });
    }

    const std::string m_stallingLine;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stalled = false; // guarded by m_lock
    bool m_released = false; // guarded by m_lock
    bool m_releasedByWatchdog = false; // guarded by m_lock
    // Declared after the lock, the condition variable and the flags, because members are built in
    // this order and the sink and the watchdog use those as soon as they exist.
    const int m_id;
    std::thread m_watchdog;
};

TEST(LogTest, AMainThreadLineDoesNotWaitForASinkStalledOnAWorker)
{
    TestSupport::LogCapture capture;
    std::vector<std::string> hooked;
    const int hookId =
        Log::AddHook([&](const std::string& message, const std::string&, LogLevel) { hooked.push_back(message); });
    StallingSink sink("worker line");
    std::thread worker([] { Log::Warning("worker line"); });
    // Without this wait the main thread could log before the worker is inside the sink, and the
    // test would prove nothing.
    ASSERT_TRUE(sink.WaitUntilStalled());

    Log::Warning("main thread line");
    // Release is called further down, so had the line above waited for the sink, the watchdog
    // alone could have let it go on.
    EXPECT_FALSE(sink.releasedByWatchdog()) << "the main thread's line waited for the stalled sink";
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "main thread line"));
    EXPECT_EQ(hooked, (std::vector<std::string>{"main thread line"}));

    sink.Release();
    worker.join();
    Log::RemoveHook(hookId);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "worker line"));
}

TEST(LogTest, EachThreadsLinesKeepTheirOrder)
{
    TestSupport::LogCapture capture;
    Log::SetConsoleEnabled(false);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int line = 0; line < kLines; ++line)
                Log::Info("thread " + std::to_string(t) + " line " + std::to_string(line));
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Switched back on before the assertions, since a failing ASSERT leaves the test at once.
    Log::SetConsoleEnabled(true);
    std::vector<int> next(kThreads, 0);
    for (const auto& entry : capture.Entries()) {
        int thread = -1;
        int line = -1;
        ASSERT_EQ(std::sscanf(entry.message.c_str(), "thread %d line %d", &thread, &line), 2) << entry.message;
        ASSERT_EQ(line, next[static_cast<std::size_t>(thread)]) << "out of order: " << entry.message;
        ++next[static_cast<std::size_t>(thread)];
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

} // namespace
