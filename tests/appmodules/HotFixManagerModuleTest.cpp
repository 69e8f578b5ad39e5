/*
 * Checks that Lua code can install hot-fix hooks through the HotFixManager module and that
 * compiled code then obeys them. ClearAppData serves as the hooked function, because its effect is
 * easy to see: the bundles folder is gone if its body ran and still there if the hook stopped it.
 * Further tests cover hooks that are missing, broken or left over from a closed Lua state, and the
 * table of customised functions.
 */
#include "AppModuleFixture.h"

#include "engine/ErrorText.h"
#include "storage/Utility.h"
#include "support/TempDir.h"

#include <filesystem>

using EngineHost::Device;
using EngineHost::DeviceProfile;
using EngineHost::Code::CodeModuleError;
using GameAsset::Utility;
using Tessera::GameAssets::HotFixManager;
using Tessera::GameAssets::MissingHotFixCallbackError;
using Tessera::GameAssets::MissingHotFixResultError;

namespace fs = std::filesystem;

namespace {

class HotFixManagerModuleTest : public AppModulesTest::AppModuleFixture {
protected:
    void SetUp() override
    {
        AppModuleFixture::SetUp();
        Device::Use(DeviceProfile::Android(root.path()));
        Utility::Initialise();
        // This folder is the witness of the tests: ClearAppData removes it when its body runs.
        fs::create_directories(bundles / "common");
        Load("HotFix = require('HotFixManager') Utility = require('Utility')");
    }
    void TearDown() override
    {
        // The profile goes back first, so that Initialise works from the restored device and not
        // from the temporary one.
        Device::Use(m_savedProfile);
        Utility::Initialise();
        AppModuleFixture::TearDown();
    }

    TestSupport::TempDir root;
    fs::path bundles = root / "files/Bundles";

private:
    // Initialised while the fixture is constructed, before SetUp switches to the Android profile.
    DeviceProfile m_savedProfile = Device::Profile();
};

TEST_F(HotFixManagerModuleTest, LuaTakesOverClearAppDataAndTheFoldersStay)
{
    // The hook records its key and how many further arguments it got, then answers 'returnOp',
    // which makes the hooked function return without running its body.
    Load("HotFix.InitInjectHotFixFuncNames('187008') HotFix.SetIsPlaying(true)\n"
         "HotFix.SetInvokeInjectHotFix(function(key, ...) hooked = key; hookArgs = select('#', ...); return 'returnOp' "
         "end)");
    EXPECT_TRUE(HotFixManager::HasHotFix(Utility::kClearAppDataHotFixKey));

    Utility::ClearAppData(); // from compiled code
    EXPECT_EQ(Eval("hooked"), "187008");
    EXPECT_EQ(Eval("hookArgs"), "0");
    EXPECT_TRUE(fs::is_directory(bundles / "common")) << "the Lua hook took the call: the body did not run";

    // The record is cleared first, so that the key found afterwards must come from this second
    // call.
    Load("hooked = nil Utility.ClearAppData()"); // from Lua, through the Utility module
    EXPECT_EQ(Eval("hooked"), "187008");
    EXPECT_TRUE(fs::is_directory(bundles / "common"));

    // A hook that lets the body run: the folders go.
    Load("HotFix.SetInvokeInjectHotFix(function() return 'continueOp' end)");
    Utility::ClearAppData();
    EXPECT_FALSE(fs::exists(bundles));
}

TEST_F(HotFixManagerModuleTest, RemovedOrFailingHooksFailTheHookedCallLoudly)
{
    Load("HotFix.InitInjectHotFixFuncNames('187008') HotFix.SetIsPlaying(true)");
    struct Case {
        std::string install; // Lua that installs the hook
        std::string error; // part of the error text of the hooked call
    };
    // Four ways a hook can fail: removed, returning nothing, returning an unknown word, and
    // raising an error. The last must keep the hook's own message in the error text.
    const Case cases[] = {
        {"HotFix.SetInvokeInjectHotFix(nil)", "no InvokeInjectHotFix is installed"},
        {"HotFix.SetInvokeInjectHotFix(function() end)", "answered with no result"},
        {"HotFix.SetInvokeInjectHotFix(function() return 'skip' end)", "neither \"returnOp\" nor \"continueOp\""},
        {"HotFix.SetInvokeInjectHotFix(function() error('hook broke') end)", "hook broke"},
    };
    for (const auto& c : cases) {
        Load(c.install);
        try {
            Utility::ClearAppData();
            ADD_FAILURE() << c.install << ": the call went through";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << c.install << ": " << error.what();
        }
        // A failed hook must not fall through to the body, so the folder has to survive each case;
        // the next case relies on it too.
        EXPECT_TRUE(fs::is_directory(bundles / "common")) << c.install;
    }
    // A value that is no function is refused when it is installed, not later when the hook would
    // be called.
    EXPECT_THROW(Load("HotFix.SetInvokeInjectHotFix('not a function')"), CodeModuleError);
}

TEST_F(HotFixManagerModuleTest, AHookOfUnloadedCodeIsRefusedNotCalled)
{
    Load("HotFix.InitInjectHotFixFuncNames('187008') HotFix.SetIsPlaying(true)\n"
         "HotFix.SetInvokeInjectHotFix(function() return 'returnOp' end)");
    // Closes the Lua state the hook belongs to while the hook is still installed, so the following
    // call meets a callback whose code is gone.
    EngineHost::Code::CodeModules::CloseAndResetBudget();
    try {
        Utility::ClearAppData();
        ADD_FAILURE() << "a hook of a closed state was called";
    } catch (const std::logic_error& error) {
        // An exception that is no std::logic_error would pass this handler and fail the test.
        EXPECT_NE(std::string(error.what()).find("unloaded"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(fs::is_directory(bundles / "common"));
}

TEST_F(HotFixManagerModuleTest, TablesAndCustomisedFunctionsFromLua)
{
    Load("HotFix.InitHotFixFuncNames('{\"1000\":{\"6\":0}}')\n"
         "HotFix.SetCallHotFixFunc(function(m, sub, ...)\n"
         "    local parts = {}\n"
         "    for _, v in ipairs({m, sub, ...}) do parts[#parts + 1] = tostring(v) end\n"
         "    called = table.concat(parts, ',')\n"
         "end)");
    // The table nests function numbers under module numbers, so {"1000":{"6":0}} covers the pair
    // 1000 and 6 but not 1000 and 7.
    EXPECT_TRUE(HotFixManager::Instance().IsHotFix(1000, 6));
    EXPECT_EQ(Eval("HotFix.IsHotFix(1000, 6)"), "true");
    EXPECT_EQ(Eval("HotFix.IsHotFix(1000, 7)"), "false");

    // The Lua callback joins what it receives with commas, so one string shows order and types:
    // the integer 3 arrives as "3", not "3.0", and the boolean as "true".
    HotFixManager::Instance().ProcessHotFixFunc(1000, 6, {"target", std::int32_t{3}, 1.5, true});
    EXPECT_EQ(Eval("called"), "1000,6,target,3,1.5,true");

    EXPECT_EQ(Eval("HotFix.IsPlaying()"), "false");
    Load("HotFix.SetIsPlaying(true)");
    EXPECT_TRUE(HotFixManager::IsPlaying);
    // The keys form one comma-separated list; 187009 is not in it and must be reported as absent.
    Load("HotFix.InitInjectHotFixFuncNames('187007,187008')");
    EXPECT_EQ(Eval("HotFix.HasHotFix(187007)"), "true");
    EXPECT_EQ(Eval("HotFix.HasHotFix(187009)"), "false");

    EXPECT_THROW(Load("HotFix.InitHotFixFuncNames('not json')"), CodeModuleError);
    EXPECT_TRUE(HotFixManager::Instance().IsHotFix(1000, 6)) << "a bad table keeps the one before";
    // Passing nil removes the callback, while the table still lists 1000 and 6. The call therefore
    // has a function to run and nobody to run it, which is an error.
    Load("HotFix.SetCallHotFixFunc(nil)");
    EXPECT_THROW(HotFixManager::Instance().ProcessHotFixFunc(1000, 6, {}), MissingHotFixCallbackError);
}

} // namespace
