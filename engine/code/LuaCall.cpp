/*
 * Reads Lua values into C++ ones without raising a Lua error, throwing std::invalid_argument on a
 * wrong type for Guarded to pass on to Lua.
 */
#include "engine/code/LuaCall.h"

#include <fmt/format.h>

#include <stdexcept>

namespace EngineHost::Code {
namespace {

// For a nil second argument this gives `bad argument #2 to 'set_active' (boolean expected, got
// nil)`; for a missing one luaL_typename says `no value`.
std::string ArgumentProblem(lua_State* L, int index, const char* function, const char* expected)
{
    return std::string("bad argument #") + std::to_string(index) + " to '" + function + "' (" + expected +
        " expected, got " + luaL_typename(L, index) + ")";
}

} // namespace

std::string LuaErrorText(lua_State* L, int index)
{
    if (lua_type(L, index) == LUA_TSTRING) {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return std::string(text, length);
    }
    // A number is written here, not by lua_tolstring: that converts it in place with a new Lua
    // string, which can fail for memory outside every protected call.
    if (lua_isinteger(L, index))
        return std::to_string(lua_tointeger(L, index));
    // Only floats get here. The format drops a trailing `.0`, so 2.0 is written as `2`.
    if (lua_type(L, index) == LUA_TNUMBER)
        return fmt::format("{:.14g}", lua_tonumber(L, index));
    return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
}

std::string StringArgument(lua_State* L, int index, const char* function)
{
    // Tests the exact type, so a number is refused although lua_tolstring would convert it.
    if (lua_type(L, index) != LUA_TSTRING)
        throw std::invalid_argument(ArgumentProblem(L, index, function, "string"));
    std::size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    // Built from pointer and length, so a string with zero bytes inside is kept whole.
    return std::string(text, length);
}

bool BooleanArgument(lua_State* L, int index, const char* function)
{
    if (lua_type(L, index) != LUA_TBOOLEAN)
        throw std::invalid_argument(ArgumentProblem(L, index, function, "boolean"));
    return lua_toboolean(L, index) != 0;
}

void RequireArgumentType(lua_State* L, int index, int type, const char* function)
{
    if (lua_type(L, index) != type)
        throw std::invalid_argument(ArgumentProblem(L, index, function, lua_typename(L, type)));
}

} // namespace EngineHost::Code
