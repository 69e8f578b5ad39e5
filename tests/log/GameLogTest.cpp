/*
 * Checks the text and the level of what GameLog writes, the effect of its showLog switch, and the
 * stopwatch in PrintTime. A capture that lives as long as each test collects the lines, and it is
 * cleared before each step so that only the newest line is compared. Most expected lines end in
 * the caller's location, so the tests depend on where their own calls stand in the source.
 */
#include "log/GameLog.h"

#include "engine/Engine.h"
#include "support/LogCapture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

using EngineHost::LogLevel;
using Tessera::GameAssets::GameLog;
using TestSupport::LogCapture;

namespace {

// The location text of a line written from a test body at `line`.
std::string TestBodyAt(std::string_view testClass, unsigned line)
{
    // The doubled braces print as single ones, giving "{anonymous}::". The test class is the one
    // GoogleTest generates, named suite, test and "Test" joined by underscores, and its method is
    // TestBody.
    return fmt::format("类:{{anonymous}}::{},函数:TestBody,行号:{}", testClass, line);
}

class GameLogTest : public ::testing::Test {
protected:
    // The switch is process-wide, so a test that silences the log must not leave it off for the
    // next one.
    void TearDown() override { GameLog::showLog = true; }
    LogCapture capture;
};

struct Case {
    std::string_view name;
    std::function<void()> write;
    // Taken with __LINE__ in the table, so it has to stand on the same source line as the GameLog
    // call in the lambda.
    unsigned line;
    LogLevel level;
    std::string_view pattern; // {} stands for the location text
};

TEST_F(GameLogTest, EachOperationWritesItsLineAtItsLevel)
{
    // The lambdas count as the test body that holds them.
    const Case cases[] = {
        {"Log", [] { GameLog::Log("普通"); }, __LINE__, LogLevel::Info, "普通---->{}"},
        {"Log coloured", [] { GameLog::Log("绿", true); }, __LINE__, LogLevel::Info, "<color=green>绿---->{}</color>"},
        {"LogWarning", [] { GameLog::LogWarning("警告"); }, __LINE__, LogLevel::Warning, "警告---->{}"},
        {"LogError", [] { GameLog::LogError("错误"); }, __LINE__, LogLevel::Error, "错误---->{}"},
        {"DonotForget", [] { GameLog::DonotForget("记住"); }, __LINE__, LogLevel::Info,
            "<color=yellow>记住---->{}</color>"},
        {"Assert failed", [] { GameLog::Assert(false, "x>0"); }, __LINE__, LogLevel::Error, "断言失败!x>0---->{}"},
        {"empty message", [] { GameLog::LogError(""); }, __LINE__, LogLevel::Error, "---->{}"},
    };
    for (const auto& c : cases) {
        capture.Clear();
        c.write();
        const auto entries = capture.Entries();
        // Stops the test unless there is exactly one line, since entries[0] is read next.
        ASSERT_EQ(entries.size(), 1u) << c.name;
        EXPECT_EQ(entries[0].level, c.level) << c.name;
        const auto location = TestBodyAt("GameLogTest_EachOperationWritesItsLineAtItsLevel_Test", c.line);
        // The pattern comes from the table at run time, so fmt::runtime is needed to get past the
        // compile-time format check.
        EXPECT_EQ(entries[0].message, fmt::format(fmt::runtime(c.pattern), location)) << c.name;
    }
}

TEST_F(GameLogTest, SilencingStopsOnlyLogAndLogWarning)
{
    struct Silenced {
        std::string_view name;
        std::function<void()> write;
        bool writes;
    };
    const Silenced cases[] = {
        {"Log", [] { GameLog::Log("a"); }, false},
        {"Log coloured", [] { GameLog::Log("a", true); }, false},
        {"LogWarning", [] { GameLog::LogWarning("a"); }, false},
        {"LogError", [] { GameLog::LogError("a"); }, true},
        {"DonotForget", [] { GameLog::DonotForget("a"); }, true},
        {"Assert failed", [] { GameLog::Assert(false, "a"); }, true},
        {"PrintTime", [] { GameLog::PrintTime("a", true); }, true},
    };
    // Turned off once for all cases; those marked true must still write exactly one line.
    GameLog::showLog = false;
    for (const auto& c : cases) {
        capture.Clear();
        c.write();
        EXPECT_EQ(capture.Entries().size(), c.writes ? 1u : 0u) << c.name;
    }
}

TEST_F(GameLogTest, SucceededAssertWritesNothing)
{
    GameLog::Assert(true, "never shown");
    EXPECT_TRUE(capture.Entries().empty());
}

TEST_F(GameLogTest, LocationWithoutFunctionIsEmpty)
{
    // A default-constructed location has no function, so the location text is empty, but the arrow
    // after the message is still written.
    GameLog::LogError("外层", EngineHost::CallerLocation{});
    EXPECT_EQ(capture.Messages(LogLevel::Error), std::vector<std::string>{"外层---->"});
    EXPECT_EQ(GameLog::GetCodeLocation(EngineHost::CallerLocation{}), "");
}

TEST_F(GameLogTest, HookSeesTheCallersStackTrace)
{
    std::string stackTrace;
    // The hook writes into a local by reference, so it must be removed before the test returns.
    const int hook =
        EngineHost::Log::AddHook([&](const std::string&, const std::string& stack, LogLevel) { stackTrace = stack; });
    // Counts on the call being on the very next line; nothing may be put between the two. The
    // trace must name this file and line, the place of the call.
    const unsigned line = __LINE__ + 1; // the next line's
    GameLog::LogError("x");
    EngineHost::Log::RemoveHook(hook);
    EXPECT_NE(stackTrace.find(fmt::format("GameLogTest.cpp:{}", line)), std::string::npos) << stackTrace;
}

// The only test here that uses the stopwatch, so its first lap starts from the initial 0.
TEST_F(GameLogTest, PrintTimeLapsOnGameTime)
{
    EngineHost::Engine engine;
    struct Step {
        float advance;
        std::string_view text;
        bool start;
        std::string_view expected;
    };
    // Each lap runs from the previous PrintTime, whether that was a lap or a start. Game time goes
    // 0.5, 0.75, 0.75, 1.75, 1.75, which gives laps of 0.5, 0.25, 1 and 0. These values are exact
    // in binary, so the printed text has no rounding digits.
    constexpr Step steps[] = {
        {0.5f, "首次", false, "<color=green>首次 经历时间==0.5秒</color>"}, // since game start
        {0.25f, "再次", false, "<color=green>再次 经历时间==0.25秒</color>"}, // since the previous lap
        {0.0f, "加载", true, "<color=green>开始计时加载</color>"},
        {1.0f, "加载", false, "<color=green>加载 经历时间==1秒</color>"},
        {0.0f, "同帧", false, "<color=green>同帧 经历时间==0秒</color>"},
    };
    for (const auto& s : steps) {
        // A step of 0 runs no frame, so the game time stays as it was and the last lap reads 0.
        if (s.advance > 0)
            engine.Step(s.advance);
        capture.Clear();
        GameLog::PrintTime(s.text, s.start);
        EXPECT_EQ(capture.Messages(LogLevel::Info), std::vector<std::string>{std::string(s.expected)}) << s.text;
    }
}

} // namespace
