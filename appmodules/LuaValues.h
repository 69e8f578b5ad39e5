#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <lua.hpp>

// Pushing C++ values for the app modules' Lua functions. None of these raises a Lua error.
namespace AppModules {

inline int PushText(lua_State* L, std::string_view text)
{
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// None becomes nil.
inline int PushOptionalText(lua_State* L, const std::optional<std::string>& text)
{
    if (!text) {
        lua_pushnil(L);
        return 1;
    }
    return PushText(L, *text);
}

// An integer argument; throws std::invalid_argument when the value is not an integer that
// fits 32 bits (a float with an integral value counts).
std::int32_t IntegerArgument(lua_State* L, int index, const char* function);

} // namespace AppModules
