/*
 * Lets Lua code write to the app's log as plain lines, warnings or errors, each attributed to the
 * Lua code that asked for it. An entry function reads its arguments first, then builds a LuaCaller
 * from the Lua call stack and hands its location to the log facade beside the message. None of
 * them returns a value to Lua.
 */
#include "appmodules/AppModules.h"

#include "engine/code/LuaCall.h"
#include "log/GameLog.h"

#include <string>

namespace AppModules {
namespace {

using Tessera::GameAssets::GameLog;

// The Lua function that called the module, as a location the log facade reads: the chunk as
// the class, the function's name, the current line.
class LuaCaller {
public:
    explicit LuaCaller(lua_State* L)
    {
        // Level 0 is the running C function, so level 1 is its caller. If either query fails,
        // m_signature stays empty and location() gives a default one. Function update in chunk
        // scripts/main.lua becomes "scripts_main_lua::update()"; without a known name, `what`
        // stands in, such as "main".
        lua_Debug caller{};
        if (lua_getstack(L, 1, &caller) && lua_getinfo(L, "Sln", &caller)) {
            m_file = caller.short_src;
            m_signature =
                Identifier(caller.short_src) + "::" + Identifier(caller.name ? caller.name : caller.what) + "()";
            // Lua reports -1 when it knows no current line; that becomes 0 here.
            m_line = caller.currentline > 0 ? static_cast<unsigned>(caller.currentline) : 0;
        }
    }

    // Built on pointers into this object's strings, so keep the LuaCaller alive while the location
    // is in use.
    EngineHost::CallerLocation location() const
    {
        return m_signature.empty() ? EngineHost::CallerLocation()
                                   : EngineHost::CallerLocation(m_file.c_str(), m_signature.c_str(), m_line);
    }

private:
    // Chunk and function names may hold any character; the facade reads C++-like names.
    static std::string Identifier(std::string_view text)
    {
        std::string name;
        for (const char c : text)
            name += (std::isalnum(static_cast<unsigned char>(c)) || c == '_') ? c : '_';
        return name.empty() ? "_" : name;
    }

    std::string m_file;
    std::string m_signature;
    unsigned m_line = 0;
};

int Log(lua_State* L)
{
    const std::string message = EngineHost::Code::StringArgument(L, 1, "GameLog.Log");
    const bool useColor = !lua_isnoneornil(L, 2) && EngineHost::Code::BooleanArgument(L, 2, "GameLog.Log");
    const LuaCaller caller(L);
    GameLog::Log(message, useColor, caller.location());
    return 0;
}

int LogWarning(lua_State* L)
{
    const std::string message = EngineHost::Code::StringArgument(L, 1, "GameLog.LogWarning");
    const LuaCaller caller(L);
    GameLog::LogWarning(message, caller.location());
    return 0;
}

int LogError(lua_State* L)
{
    const std::string message = EngineHost::Code::StringArgument(L, 1, "GameLog.LogError");
    const LuaCaller caller(L);
    GameLog::LogError(message, caller.location());
    return 0;
}

} // namespace

EngineHost::Code::NativeModule GameLogModule()
{
    return {"GameLog",
        {
            {"Log", &Log},
            {"LogWarning", &LogWarning},
            {"LogError", &LogError},
        }};
}

} // namespace AppModules
