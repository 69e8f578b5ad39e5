#include "engine/Log.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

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
    std::thread([] { Log::Error("from worker"); }).join();
    Log::Warning("warned");
    Log::RemoveHook(id);
    Log::Info("after removal");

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
    EXPECT_EQ(capture.Messages(LogLevel::Exception), (std::vector<std::string>{"std::runtime_error: boom"}));
}

} // namespace
