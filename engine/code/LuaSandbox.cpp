/*
 * Builds the global environment loaded code runs in: it opens a fixed set of standard libraries,
 * then removes or wraps some of their functions. A wrapper keeps the function it replaces as its
 * first upvalue and calls it after adjusting or checking the arguments, so the libraries must be
 * open before anything is wrapped. Compiled functions get a wrapper of their own, which turns C++
 * exceptions into Lua errors.
 */
#include "engine/code/LuaSandbox.h"

#include "engine/code/LuaBinding.h"
#include "engine/code/LuaFinalisers.h"
#include "engine/code/LuaMemory.h"
#include "engine/code/LuaStringLimits.h"
#include "engine/code/LuaTableLimits.h"

#include <exception>
#include <initializer_list>
#include <string_view>

namespace EngineHost::Code {
namespace {

// load(chunk [, chunkname [, mode [, env]]]) with the mode forced to text. Written without C++
// objects on its frame: the call below may raise.
int TextOnlyLoad(lua_State* L)
{
    // Pads to three arguments and no further: `load` takes a fourth argument, even nil, as the
    // chunk's environment. A call load(s) thus becomes load(s, nil, "t").
    if (lua_gettop(L) < 3)
        lua_settop(L, 3);
    lua_pushliteral(L, "t");
    lua_replace(L, 3);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// print(...) to the engine's log, the values separated by tabs as the standard print does.
int PrintToLog(lua_State* L)
{
    const int count = lua_gettop(L);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (int i = 1; i <= count; ++i) {
        if (i > 1)
            luaL_addchar(&buffer, '\t');
        // Goes through __tostring where there is one, and leaves the string on top, where
        // luaL_addvalue takes it from.
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&buffer);
    }
    luaL_pushresult(&buffer);
    return WriteLuaLogLine(L, LuaLogLevel::Info, -1);
}

// collectgarbage([opt [, arg]]) with the options that cannot stop or retune the collector:
// "collect" (the default), "count" and "step". Stopping it would let memory grow unchecked.
int LimitedCollectGarbage(lua_State* L)
{
    const char* option = luaL_optstring(L, 1, "collect");
    const std::string_view name(option);
    if (name != "collect" && name != "count" && name != "step")
        return luaL_error(L,
            "collectgarbage: option '%s' is not available to loaded code (only \"collect\", \"count\" and \"step\")",
            option);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

void ReplaceGlobal(lua_State* L, const char* name, lua_CFunction wrapper)
{
    lua_getglobal(L, name);
    lua_pushcclosure(L, wrapper, 1);
    lua_setglobal(L, name);
}

int CallNative(lua_State* L)
{
    // The upvalue is the userdata that PushNativeFunction filled with the function pointer.
    const lua_CFunction function = *static_cast<lua_CFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
    {
        try {
            const CppFramesLive cppFrames(L);
            return function(L);
        } catch (const std::exception& error) {
            lua_pushstring(L, error.what());
        } catch (...) {
            lua_pushliteral(L, "unknown C++ exception");
        }
    }
    // Raised only after the try block and its handlers are left, so neither the guard nor the
    // caught exception is still alive when Lua jumps out of this frame.
    return lua_error(L);
}

void SetGlobalNil(lua_State* L, const char* name)
{
    lua_pushnil(L);
    lua_setglobal(L, name);
}

void SetFieldNil(lua_State* L, int table, const char* name)
{
    // Made absolute before the push, after which -1 would mean the nil instead of the table.
    table = lua_absindex(L, table);
    lua_pushnil(L);
    lua_setfield(L, table, name);
}

} // namespace

void PushNativeFunction(lua_State* L, lua_CFunction function)
{
    *static_cast<lua_CFunction*>(lua_newuserdatauv(L, sizeof(lua_CFunction), 0)) = function;
    // As an upvalue, the userdata lives as long as the closure that reads it.
    lua_pushcclosure(L, &CallNative, 1);
}

void OpenSandboxLibraries(lua_State* L, lua_CFunction compiledSearcher)
{
    const luaL_Reg libraries[] = {
        {LUA_GNAME, luaopen_base},
        {LUA_LOADLIBNAME, luaopen_package},
        {LUA_STRLIBNAME, luaopen_string},
        {LUA_TABLIBNAME, luaopen_table},
        {LUA_MATHLIBNAME, luaopen_math},
        {LUA_UTF8LIBNAME, luaopen_utf8},
    };
    for (const luaL_Reg& library : libraries) {
        luaL_requiref(L, library.name, library.func, 1);
        lua_pop(L, 1);
    }

    SetGlobalNil(L, "dofile");
    SetGlobalNil(L, "loadfile");
    ReplaceGlobal(L, "load", &TextOnlyLoad);
    ReplaceGlobal(L, "collectgarbage", &LimitedCollectGarbage);
    // Wraps the global `setmetatable`, so the base library has to be open by now.
    InstallDeferredFinalisers(L);
    lua_pushcfunction(L, &PrintToLog);
    lua_setglobal(L, "print");

    lua_getglobal(L, LUA_STRLIBNAME);
    SetFieldNil(L, -1, "dump");
    lua_pop(L, 1);
    InstallStringLimits(L);
    InstallTableLimits(L);

    lua_getglobal(L, LUA_LOADLIBNAME);
    const int package = lua_gettop(L);
    for (const char* field : {"loadlib", "searchpath", "path", "cpath"})
        SetFieldNil(L, package, field);
    // Keep the preload searcher; drop the Lua-file and C-library ones.
    lua_getfield(L, package, "searchers");
    // Searcher 1 is the preload one. It moves into a new two-entry list, with `compiledSearcher`
    // second, and that list replaces `package.searchers`, which `require` reads at each search.
    lua_rawgeti(L, -1, 1);
    lua_createtable(L, 2, 0);
    lua_insert(L, -2);
    lua_rawseti(L, -2, 1);
    lua_pushcfunction(L, compiledSearcher);
    lua_rawseti(L, -2, 2);
    lua_setfield(L, package, "searchers");
    lua_settop(L, package - 1);
}

} // namespace EngineHost::Code
