/*
 * Publishes the values, paths, platform tests and operations of GameAsset::Utility as Lua
 * functions. Most entries are instances of small templates that take the address of a Utility
 * member as a template argument, so each becomes a plain C function with nothing to capture. They
 * read the member when called, so Lua sees its present value rather than the one at registration.
 * IntegerArgument is defined here as well and is shared with the hot-fix module.
 */
#include "appmodules/AppModules.h"

#include "appmodules/LuaValues.h"
#include "engine/code/CodeModules.h"
#include "engine/code/LuaCall.h"
#include "engine/code/LuaJson.h"
#include "log/GameLog.h"
#include "storage/Utility.h"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

namespace AppModules {
namespace {

using EngineHost::Code::NativeFunction;
using GameAsset::Utility;

// Picks the field at compile time. The pointer type must match exactly, so turning a Utility field
// into an optional means moving its table entry to OptionalTextField. Text fields have no nil
// form: an empty one reaches Lua as an empty string.
template <std::string* Field>
int TextField(lua_State* L)
{
    return PushText(L, *Field);
}

template <std::optional<std::string>* Field>
int OptionalTextField(lua_State* L)
{
    return PushOptionalText(L, *Field);
}

template <std::int32_t* Field>
int IntegerField(lua_State* L)
{
    lua_pushinteger(L, *Field);
    return 1;
}

template <bool* Field>
int BooleanField(lua_State* L)
{
    lua_pushboolean(L, *Field);
    return 1;
}

template <const std::string& (*Property)()>
int TextProperty(lua_State* L)
{
    return PushText(L, Property());
}

// The property returns a temporary, which lives until the full return expression ends, so its text
// is still there while Lua copies it.
template <std::optional<std::string> (*Property)()>
int OptionalTextProperty(lua_State* L)
{
    return PushOptionalText(L, Property());
}

template <bool (*Test)()>
int PlatformTest(lua_State* L)
{
    lua_pushboolean(L, Test());
    return 1;
}

int NoticeData(lua_State* L)
{
    EngineHost::Code::PushJson(L, Utility::sNoticeData);
    return 1;
}

// Builds a new table on each call, so a script that changes it does not change Utility's map. The
// size given up front saves Lua from regrowing the table.
int AssetPaths(lua_State* L)
{
    lua_createtable(L, 0, static_cast<int>(Utility::sAssetPaths.size()));
    for (const auto& [key, value] : Utility::sAssetPaths) {
        PushText(L, value);
        // The value is on top and the table just below it, hence -2. The call pops the value,
        // leaving the table on top for the next round and for the return.
        lua_setfield(L, -2, key.c_str());
    }
    return 1;
}

int GetRootPath(lua_State* L)
{
    return PushText(L, Utility::GetRootPath(EngineHost::Code::StringArgument(L, 1, "Utility.GetRootPath")));
}

int GetLoadingTips(lua_State* L)
{
    // Read as a separate step so that argument 1 is checked before argument 2; inside one call C++
    // leaves the order open.
    const std::string type = EngineHost::Code::StringArgument(L, 1, "Utility.GetLoadingTips");
    return PushText(L, Utility::GetLoadingTips(type, IntegerArgument(L, 2, "Utility.GetLoadingTips")));
}

int RestartApp(lua_State*)
{
    // After a restart the launch loads the same pack again: a pack that restarts while it loads
    // would restart the app for ever.
    if (EngineHost::Code::CodeModules::Instance().loading()) {
        // The refusal is logged, not raised: the script carries on and gets no return value to
        // tell it. Returning here also means Utility::RestartApp, with its hot-fix check, is not
        // reached.
        Tessera::GameAssets::GameLog::LogError("Utility.RestartApp is refused while the code pack loads");
        return 0;
    }
    Utility::RestartApp();
    return 0;
}

int ClearAppData(lua_State*)
{
    // Whether the built-in clearing runs is decided behind this call, by the check that
    // RegisterAppModules installs in Utility.
    Utility::ClearAppData();
    return 0;
}

} // namespace

// Lies outside the unnamed namespace because LuaValues.h declares it for other modules too. Lua's
// conversion rules apply: 3.0 and the string "12" are accepted, while 3.5, nil and a missing
// argument are refused.
std::int32_t IntegerArgument(lua_State* L, int index, const char* function)
{
    int isInteger = 0;
    const lua_Integer value = lua_tointegerx(L, index, &isInteger);
    // The range is tested on the wide lua_Integer before narrowing, so 2147483647 passes and
    // 2147483648 is refused instead of wrapping round to a negative number. The message names the
    // function and position, as in "Utility.GetLoadingTips: argument 2 must be a 32-bit integer".
    if (!isInteger || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        throw std::invalid_argument(fmt::format("{}: argument {} must be a 32-bit integer", function, index));
    return static_cast<std::int32_t>(value);
}

// Every entry is a function, values included, so Lua writes Utility.sLanguageId() with the
// brackets. To add a value, choose the template that matches its C++ type; a mismatch fails to
// compile.
EngineHost::Code::NativeModule UtilityModule()
{
    return {"Utility",
        {
            // Folders; each ends with "/".
            NativeFunction{"CacheRootPath", &TextField<&Utility::CacheRootPath>},
            NativeFunction{"CACHE_PATH", &TextField<&Utility::CACHE_PATH>},
            NativeFunction{"CommonCachePath", &TextField<&Utility::CommonCachePath>},
            NativeFunction{"AssetsCachePath", &TextField<&Utility::AssetsCachePath>},
            NativeFunction{"STREAMING_PATH", &TextField<&Utility::STREAMING_PATH>},
            NativeFunction{"CommonStreamingPath", &TextField<&Utility::CommonStreamingPath>},
            NativeFunction{"DataPath", &TextField<&Utility::DataPath>},
            NativeFunction{"CommonDataPath", &TextField<&Utility::CommonDataPath>},
            NativeFunction{"AssetsDataPath", &TextField<&Utility::AssetsDataPath>},
            NativeFunction{"UIPrefabPath", &TextField<&Utility::UIPrefabPath>},
            NativeFunction{"UIAssetPath", &TextField<&Utility::UIAssetPath>},
            NativeFunction{"ResInPath", &TextProperty<&Utility::ResInPath>},
            NativeFunction{"CommonResInPath", &TextProperty<&Utility::CommonResInPath>},
            NativeFunction{"AssetsResInPath", &TextProperty<&Utility::AssetsResInPath>},
            NativeFunction{"sFullPlatformName", &TextProperty<&Utility::sFullPlatformName>},
            NativeFunction{"sSceneAssetPath", &TextProperty<&Utility::sSceneAssetPath>},
            NativeFunction{"GetRootPath", &GetRootPath},
            // Platform.
            NativeFunction{"GetPlatformName", &OptionalTextProperty<&Utility::GetPlatformName>},
            NativeFunction{"GetTitlePlatformName", &OptionalTextProperty<&Utility::GetTitlePlatformName>},
            NativeFunction{"IsMobileAndroid", &PlatformTest<&Utility::IsMobileAndroid>},
            NativeFunction{"IsMobileIOS", &PlatformTest<&Utility::IsMobileIOS>},
            NativeFunction{"IsMobile", &PlatformTest<&Utility::IsMobile>},
            // Process-wide values from the update-info answer; nil where none was given.
            NativeFunction{"sCDNPath", &TextField<&Utility::sCDNPath>},
            NativeFunction{"sLoginDomain", &TextField<&Utility::sLoginDomain>},
            NativeFunction{"sChargeDomain", &OptionalTextField<&Utility::sChargeDomain>},
            NativeFunction{"sPrivacyUrl", &OptionalTextField<&Utility::sPrivacyUrl>},
            NativeFunction{"sAgreementUrl", &OptionalTextField<&Utility::sAgreementUrl>},
            NativeFunction{"sDevOpsData", &OptionalTextField<&Utility::sDevOpsData>},
            NativeFunction{"sAgeHintMsg", &OptionalTextField<&Utility::sAgeHintMsg>},
            NativeFunction{"sLanguageId", &IntegerField<&Utility::sLanguageId>},
            NativeFunction{"DevOpsPtId", &IntegerField<&Utility::DevOpsPtId>},
            NativeFunction{"IsIosAudit", &BooleanField<&Utility::IsIosAudit>},
            NativeFunction{"IsDirtyWord39", &BooleanField<&Utility::IsDirtyWord39>},
            NativeFunction{"sNoticeData", &NoticeData},
            NativeFunction{"sAssetPaths", &AssetPaths},
            NativeFunction{"GetLoadingTips", &GetLoadingTips},
            // Operations; each may be taken over by a hot-fix hook.
            NativeFunction{"RestartApp", &RestartApp},
            NativeFunction{"ClearAppData", &ClearAppData},
        }};
}

} // namespace AppModules
