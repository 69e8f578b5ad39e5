/*
 * Checks the read access that the Utility module gives Lua code to values held in compiled code.
 * The main test sets the static values of Utility, evaluates a Lua expression for each case and
 * compares the result as text. The others check that bad arguments raise errors naming the module,
 * and that require fails for a module whose metadata image is not registered.
 */
#include "AppModuleFixture.h"

#include "storage/Utility.h"
#include "support/TempDir.h"

#include <nlohmann/json.hpp>

using EngineHost::Device;
using EngineHost::DeviceProfile;
using EngineHost::Code::CodeModuleError;
using GameAsset::Utility;

namespace {

class UtilityModuleTest : public AppModulesTest::AppModuleFixture {
protected:
    void SetUp() override
    {
        AppModuleFixture::SetUp();
        Device::Use(DeviceProfile::Android(root.path()));
        // The device must be in use before this call, as the paths the tests expect lie under its
        // root.
        Utility::Initialise();
        Utility::SwitchToCommon();
    }
    void TearDown() override
    {
        Device::Use(m_savedProfile);
        Utility::Initialise();
        AppModuleFixture::TearDown();
    }

    TestSupport::TempDir root;

private:
    // Taken during construction, before SetUp replaces the device.
    DeviceProfile m_savedProfile = Device::Profile();
};

TEST_F(UtilityModuleTest, LuaReadsTheProcessWideValuesAsTheLauncherLeftThem)
{
    Utility::sCDNPath = "http://cdn.example/content/";
    Utility::sLoginDomain = "login.example";
    Utility::sChargeDomain = "pay.example";
    // Left without a value on purpose: Lua must see nil here, not an empty string.
    Utility::sPrivacyUrl.reset();
    Utility::sLanguageId = 2;
    Utility::DevOpsPtId = -12;
    Utility::IsIosAudit = true;
    Utility::IsDirtyWord39 = false;
    Utility::sNoticeData = nlohmann::json{{"title", "news"}};
    Utility::sAssetPaths = {{"ui", "resourcesab/ui/"}};
    // Entries 7 and 2007 hold different texts. With sLanguageId at 2, a request for 7 must give
    // the text of 2007, "prüfen".
    Utility::sLoadTipsDict = {{"loading", {{7, "checking"}, {2007, "prüfen"}}}};

    const std::string W = root.str() + "/files";
    struct Case {
        std::string expression;
        std::string expected;
    };
    // Results are compared as text, so a missing value reads "nil" and a boolean "true" or
    // "false". An unknown tips group gives an empty text and no error.
    const Case cases[] = {
        {"U.sCDNPath()", "http://cdn.example/content/"},
        {"U.sLoginDomain()", "login.example"},
        {"U.sChargeDomain()", "pay.example"},
        {"U.sPrivacyUrl()", "nil"},
        {"U.sLanguageId()", "2"},
        {"math.type(U.sLanguageId())", "integer"},
        {"U.DevOpsPtId()", "-12"},
        {"U.IsIosAudit()", "true"},
        {"U.IsDirtyWord39()", "false"},
        {"U.sNoticeData().title", "news"},
        {"U.sAssetPaths().ui", "resourcesab/ui/"},
        {"U.GetLoadingTips('loading', 7)", "prüfen"},
        {"U.GetLoadingTips('absent', 7)", ""},
        {"U.CacheRootPath()", W + "/Bundles/"},
        {"U.CommonCachePath()", W + "/Bundles/common/"},
        {"U.CACHE_PATH()", W + "/Bundles/common/"},
        {"U.CommonDataPath()", root.str() + "/base.apk!/assets/common/"},
        {"U.sFullPlatformName()", "android/"},
        {"U.GetTitlePlatformName()", "Android"},
        {"U.IsMobileAndroid()", "true"},
        {"U.IsMobileIOS()", "false"},
        {"U.GetRootPath('x.txt')", Utility::ResInPath() + ""},
    };
    Load("U = require('Utility')");
    for (const auto& c : cases)
        EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
}

TEST_F(UtilityModuleTest, BadArgumentsAreLuaErrorsNamingTheFunction)
{
    Load("U = require('Utility')");
    // In turn: a number where the group name belongs, a fraction as the id, an id too large for 32
    // bits (2^40), and a missing argument.
    for (const std::string call : {"U.GetLoadingTips(7, 7)", "U.GetLoadingTips('loading', 1.5)",
             "U.GetLoadingTips('loading', 2^40)", "U.GetRootPath()"}) {
        try {
            Load(call);
            ADD_FAILURE() << call << " succeeded";
        } catch (const CodeModuleError& error) {
            EXPECT_NE(std::string(error.what()).find("Utility."), std::string::npos) << call << ": " << error.what();
        }
    }
}

TEST_F(UtilityModuleTest, AModuleIsOutOfReachUntilItsImageIsRegistered)
{
    // Drops the state that SetUp filled, and with it the registered images, so require has nothing
    // to find.
    EngineHost::Code::CodeModules::CloseAndResetBudget();
    EXPECT_THROW(Load("require('Utility')"), CodeModuleError);
    ASSERT_EQ(modules().RegisterNativeInterface(EngineHost::Code::WriteMetadataImage(AppModules::UtilityModule()), 1),
        EngineHost::Code::RegisterResult::Success);
    // The value is held by Utility in compiled code, so it outlives the closed Lua state.
    EXPECT_EQ(Eval("require('Utility').sFullPlatformName()"), "android/");
    EXPECT_THROW(Load("require('GameLog')"), CodeModuleError) << "each module has its own image";
}

} // namespace
