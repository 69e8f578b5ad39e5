/*
 * Turns log lines into problems a person can act on. ProblemOf splits one line into what failed,
 * the address or file, and the cause; LaunchProblems gathers such lines from the engine's log
 * while it exists, and Take hands them over. The first test covers the splitting, the second the
 * gathering.
 */
#include "host/LaunchProblems.h"

#include <gtest/gtest.h>

#include <thread>

using EngineHost::LogLevel;
using PreUpdateHost::LaunchProblems;
using PreUpdateHost::ProblemOf;

namespace {

TEST(LaunchProblemsTest, ReadsWhatTheAddressOrFileAndTheCauseOfALine)
{
    struct Case {
        std::string line;
        std::string what, url, path, cause;
    };
    // Splitting at the first colon would not do: an address has colons of its own, after "http"
    // and before the port. The other lines show a file path inside the sentence, a cause that ends
    // at the line break so that the HTML is dropped, and Chinese messages that get a fixed English
    // `what`.
    const std::vector<Case> cases{
        {"the update-info request brought no answer: http://127.0.0.1:9/getPreUpdate.php?appid=a&appver=1: Couldn't "
         "connect to server",
            "the update-info request brought no answer", "http://127.0.0.1:9/getPreUpdate.php?appid=a&appver=1", "",
            "Couldn't connect to server"},
        {"the code pack /d/files/gcode.pak is not loaded: the signature does not match",
            "the code pack /d/files/gcode.pak is not loaded", "", "/d/files/gcode.pak", "the signature does not match"},
        {"get SVRList exception: parse error at line 1\n<html>not found</html>", "get SVRList exception", "", "",
            "parse error at line 1"},
        {"下载文件出错   HTTP 404: http://cdn/a.png---->类:GamePreUpdate,函数:OnFileDownloaded,行号:106",
            "downloads failed as often as the launch allows; the download alert follows", "", "",
            "HTTP 404: http://cdn/a.png"},
        {"文件/c/scene/gamemain.zip加载错误no such file", "a file of the launch could not be loaded", "",
            "/c/scene/gamemain.zip", "no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto problem = ProblemOf(c.line, LogLevel::Warning);
        EXPECT_EQ(problem.what, c.what);
        EXPECT_EQ(problem.url, c.url);
        EXPECT_EQ(problem.path, c.path);
        EXPECT_EQ(problem.cause, c.cause);
        EXPECT_EQ(problem.level, "warning");
        EXPECT_EQ(problem.text.find("---->"), std::string::npos) << "GameLog's caller location is left out";
    }
}

TEST(LaunchProblemsTest, CollectsWarningsAndErrorsOfEveryThreadOnceEach)
{
    LaunchProblems problems;
    // Keeps the test's made-up warnings off the console; switched on again below for the tests
    // that follow.
    EngineHost::Log::SetConsoleEnabled(false);
    EngineHost::Log::Write(LogLevel::Info, "information is not a problem", "");
    EngineHost::Log::Write(LogLevel::Warning, "a: b", "");
    EngineHost::Log::Write(LogLevel::Warning, "a: b", "");
    // Joined at once, so the worker's error surely comes second in the list.
    std::thread([] { EngineHost::Log::Error("from a worker: disk full"); }).join();
    EngineHost::Log::SetConsoleEnabled(true);

    const auto taken = problems.Take();
    // Four lines were written: the information is no problem and the repeated warning counts once,
    // which leaves two.
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].text, "a: b");
    EXPECT_EQ(taken[1].level, "error");
    EXPECT_EQ(taken[1].cause, "disk full");
    // Taking empties the list, so a caller that asks again does not report a problem twice.
    EXPECT_TRUE(problems.Take().empty());
}

} // namespace
