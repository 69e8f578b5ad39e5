#pragma once

#include <nlohmann/json.hpp>

#include <lua.hpp>

// Description fields travel between JSON and Lua: objects become tables with string keys,
// arrays sequences from 1, null nil.
namespace EngineHost::Code {

void PushJson(lua_State* L, const nlohmann::json& value);

// The JSON form of the Lua value at `index`: a table with keys 1..n only is an array, any
// other table an object with string keys (an empty table is an empty object). Throws
// std::invalid_argument for functions, userdata, other keys, and nesting past 64 levels
// (which also stops cycles). Reads raw: no metamethod runs.
nlohmann::json JsonFromLua(lua_State* L, int index);

} // namespace EngineHost::Code
