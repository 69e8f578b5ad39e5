#pragma once

#include "engine/code/CodeModuleError.h"
#include "engine/code/LuaMemory.h"

#include <exception>
#include <string>

#include <lua.hpp>

// Glue between C++ and the Lua state. Lua reports errors with longjmp, so a C++ exception must
// never cross a Lua frame and a Lua error must never cross a C++ frame with live objects:
// C++ calls Lua only through CodeModules::Call (or Load), and every C function given to Lua is
// wrapped in Guarded, whose body reports problems by throwing.
namespace EngineHost::Code {

// The text of the error value at `index` (a string, a number, or a description of the value).
std::string LuaErrorText(lua_State* L, int index);

// A C function given to Lua whose body may throw: the exception becomes a Lua error with its
// text. The body must not raise Lua errors itself (no luaL_check*, no metamethod-calling reads
// while C++ objects are alive); use the Argument helpers below. While it runs, the state's
// memory cap lets its pushes through (CppFramesLive).
template <int (*Body)(lua_State*)>
int Guarded(lua_State* L)
{
    {
        try {
            const CppFramesLive cppFrames(L);
            return Body(L);
        } catch (const std::exception& error) {
            lua_pushstring(L, error.what());
        } catch (...) {
            lua_pushliteral(L, "unknown C++ exception");
        }
    }
    return lua_error(L);
}

// Argument readers for guarded bodies: a missing or mistyped argument throws.
std::string StringArgument(lua_State* L, int index, const char* function);
bool BooleanArgument(lua_State* L, int index, const char* function);
void RequireArgumentType(lua_State* L, int index, int type, const char* function);

} // namespace EngineHost::Code
