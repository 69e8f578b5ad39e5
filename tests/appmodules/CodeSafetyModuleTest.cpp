// The app modules' entries into Lua are bounded like the engine's, and a pack cannot restart
// the app while it loads.
#include "AppModuleFixture.h"

#include "engine/Device.h"
#include "engine/process/ProcessRestarter.h"
#include "storage/Utility.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using EngineHost::LogLevel;
using EngineHost::Code::CodeModuleError;
using EngineHost::Code::CodeModuleSettings;
using Tessera::Common::Arguments;
using Tessera::GameAssets::HotFixManager;

namespace {

class CountingRestarter : public EngineHost::ProcessRestarter {
public:
    void Restart() override { ++restarts; }
    int restarts = 0;
};

// Runs app modules under a small instruction budget and with a counting restarter, so that an
// endless Lua loop ends in an error and a restart request only raises a counter.
class CodeSafetyModuleTest : public AppModulesTest::AppModuleFixture {
protected:
    void SetUp() override
    {
        AppModuleFixture::SetUp();
        // Starts from the current settings so that only the instruction limit changes. The limit
        // of 200000 shows up again in the error text the first test expects.
        CodeModuleSettings settings = CodeModuleSettings::Current();
        settings.callInstructionLimit = 200'000;
        CodeModuleSettings::Set(settings);
        // Has to be read before Use replaces the profile, as TearDown puts this one back.
        m_profile = EngineHost::Device::Profile();
        EngineHost::Device::Use(EngineHost::DeviceProfile::Desktop(EngineHost::Platform::Other, root.path()));
        // Comes after Use, so that Utility is set up for the profile just chosen.
        GameAsset::Utility::Initialise();
        EngineHost::ProcessRestarter::Use(restarter);
        Load("HotFix = require('HotFixManager') Utility = require('Utility')");
    }
    void TearDown() override
    {
        EngineHost::ProcessRestarter::Use(nullptr);
        EngineHost::Device::Use(m_profile);
        // Runs again after the old profile is back, so that Utility does not go on with the
        // temporary folder.
        GameAsset::Utility::Initialise();
        AppModuleFixture::TearDown();
    }

    // The text of the error `call` throws ("" when none).
    template <class Call>
    static std::string ErrorOf(Call call)
    {
        // Only exceptions derived from std::exception become text; anything else leaves the helper
        // and fails the test.
        try {
            call();
        } catch (const std::exception& error) {
            return error.what();
        }
        return {};
    }

    TestSupport::TempDir root;
    // Shared with ProcessRestarter, so the test can still read the count after handing it over.
    std::shared_ptr<CountingRestarter> restarter = std::make_shared<CountingRestarter>();
    TestSupport::LogCapture capture;

private:
    EngineHost::DeviceProfile m_profile;
};

} // namespace

TEST_F(CodeSafetyModuleTest, AnEndlessHotFixCallbackIsStoppedByTheCallBudget)
{
    // Both callbacks loop only for 1. The same callbacks can then be called with 2, which shows
    // that a stopped call does not spoil the next one.
    Load("HotFix.SetInvokeInjectHotFix(function(key) if key == 1 then while true do end end return 'continueOp' end)\n"
         "HotFix.SetCallHotFixFunc(function(m, s) if m == 1 then while true do end end Called = m end)");
    const std::string hook = ErrorOf([] { HotFixManager::InvokeHotFix(1, Arguments{}); });
    EXPECT_NE(
        hook.find("the hot-fix hook for 1: stopped: ran more than 200000 instructions in one call"), std::string::npos)
        << hook;
    HotFixManager::Instance().InitHotFixFuncNames(R"({"1": {"0": 0}, "2": {"0": 0}})");
    const std::string function = ErrorOf([] { HotFixManager::Instance().ProcessHotFixFunc(1, 0, Arguments{}); });
    EXPECT_NE(function.find("the hot-fix function 1+0: stopped"), std::string::npos) << function;
    // The next calls have a budget of their own.
    ASSERT_NE(HotFixManager::InvokeHotFix(2, Arguments{}), nullptr);
    HotFixManager::Instance().ProcessHotFixFunc(2, 0, Arguments{});
    // The callback sets Called as its last step, and not at all for 1, so "2" shows that the later
    // call ran to its end.
    EXPECT_EQ(Eval("Called"), "2");
}

TEST_F(CodeSafetyModuleTest, RestartAppWhileThePackLoadsIsRefused)
{
    // The call stands at the top level of the chunk, so it runs during the load itself.
    Load("Utility.RestartApp()", "100");
    EXPECT_EQ(restarter->restarts, 0);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Utility.RestartApp is refused while the code pack loads"));
    // Once loaded, the game's code may restart the app.
    Load("function Restart() Utility.RestartApp() end", "101");
    // The same function, now reached through a call made after the load, gets to the restarter:
    // the count goes from 0 to 1.
    modules().Call("restart", [](lua_State* L) {
        lua_getglobal(L, "Restart");
        lua_call(L, 0, 0);
    });
    EXPECT_EQ(restarter->restarts, 1);
}
