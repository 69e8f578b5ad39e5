/*
 * Checks the GameLog module as Lua code sees it. Each test loads a Lua chunk that logs, then reads
 * the captured lines by level. Between them the tests cover the caller's location added to a line,
 * the showLog switch and the refusal of arguments of the wrong type.
 */
#include "AppModuleFixture.h"

#include "log/GameLog.h"
#include "support/LogCapture.h"

using EngineHost::LogLevel;
using EngineHost::Code::CodeModuleError;
using Tessera::GameAssets::GameLog;

namespace {

class GameLogModuleTest : public AppModulesTest::AppModuleFixture {
protected:
    void TearDown() override
    {
        // The switch is a static shared by the whole process, so it is put back for the tests that
        // follow.
        GameLog::showLog = true;
        AppModuleFixture::TearDown();
    }
    TestSupport::LogCapture log;
};

TEST_F(GameLogModuleTest, LinesCarryTheLuaCallerAsTheirLocation)
{
    Load("local GameLog = require('GameLog')\n"
         "local function greet()\n"
         "    GameLog.Log('hello from lua')\n"
         "end\n"
         "greet()\n"
         "GameLog.Log('coloured', true)\n"
         "GameLog.LogWarning('careful')\n"
         "GameLog.LogError('broken')\n");
    // Line numbers count within the loaded chunk: the call inside greet is on its third line. Code
    // outside a function is reported as main, and the colour tag closes after the location.
    EXPECT_EQ(log.Messages(LogLevel::Info),
        (std::vector<std::string>{
            "hello from lua---->类:test,函数:greet,行号:3",
            "<color=green>coloured---->类:test,函数:main,行号:6</color>",
        }));
    EXPECT_EQ(log.Messages(LogLevel::Warning), (std::vector<std::string>{"careful---->类:test,函数:main,行号:7"}));
    EXPECT_EQ(log.Messages(LogLevel::Error), (std::vector<std::string>{"broken---->类:test,函数:main,行号:8"}));
}

TEST_F(GameLogModuleTest, HiddenLogKeepsOnlyErrors)
{
    GameLog::showLog = false;
    Load("local GameLog = require('GameLog') GameLog.Log('a') GameLog.LogWarning('b') GameLog.LogError('c')");
    EXPECT_TRUE(log.Messages(LogLevel::Info).empty());
    EXPECT_TRUE(log.Messages(LogLevel::Warning).empty());
    EXPECT_EQ(log.Messages(LogLevel::Error).size(), 1u);
}

TEST_F(GameLogModuleTest, ATextThatIsNoStringIsALuaError)
{
    // In turn: a number as the text, a string as the colour flag, and no argument at all.
    for (const std::string call :
        {"require('GameLog').Log(42)", "require('GameLog').Log('x', 'yes')", "require('GameLog').LogError()"})
        EXPECT_THROW(Load(call), CodeModuleError) << call;
    EXPECT_TRUE(log.Messages(LogLevel::Info).empty());
}

} // namespace
