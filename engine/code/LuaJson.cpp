/*
 * Converts values between the Lua stack and nlohmann JSON by two recursive walks, one for each
 * direction. Both carry a depth that starts at 0 and give up with std::invalid_argument at 64, and
 * both reserve stack slots before going down into a container. Reading first tests whether a table
 * is a sequence and builds an array or an object accordingly; writing leaves one new value on top
 * of the stack.
 */
#include "engine/code/LuaJson.h"

#include <stdexcept>
#include <string>

namespace EngineHost::Code {
namespace {

constexpr int kMaximumDepth = 64;

// The recursion keeps a container's slots in use at each level, so deep values outgrow the 20 free
// slots Lua promises a C function. lua_checkstack reports failure by its result instead of raising
// a Lua error.
void EnsureStack(lua_State* L, int slots)
{
    if (!lua_checkstack(L, slots))
        throw std::invalid_argument("value nested too deeply for the Lua stack");
}

std::string StringAt(lua_State* L, int index)
{
    // The explicit length keeps embedded zero bytes. Callers check for LUA_TSTRING first:
    // lua_tolstring turns a number into a string in place, which would confuse lua_next if it were
    // a key.
    std::size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return std::string(text, length);
}

// Keys 1..n with nothing else, n > 0.
bool IsSequence(lua_State* L, int table)
{
    // With holes the raw length may be any border, so it is only a candidate. Keys 1, 2 and 4 may
    // give 2, and then key 4 is out of range, or 4, and then the count of 3 differs.
    const lua_Unsigned length = lua_rawlen(L, table);
    if (length == 0)
        return false;
    lua_Unsigned count = 0;
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        // Dropping the value leaves the key on top, where the next lua_next expects it.
        lua_pop(L, 1);
        if (!lua_isinteger(L, -1)) {
            lua_pop(L, 1);
            return false;
        }
        const lua_Integer key = lua_tointeger(L, -1);
        if (key < 1 || static_cast<lua_Unsigned>(key) > length) {
            lua_pop(L, 1);
            return false;
        }
        ++count;
    }
    return count == length;
}

nlohmann::json FromLua(lua_State* L, int index, int depth)
{
    // A relative index such as -1 would name another slot after the first push below.
    index = lua_absindex(L, index);
    switch (lua_type(L, index)) {
    case LUA_TNIL:
        return nullptr;
    case LUA_TBOOLEAN:
        return lua_toboolean(L, index) != 0;
    case LUA_TNUMBER:
        if (lua_isinteger(L, index))
            return static_cast<std::int64_t>(lua_tointeger(L, index));
        return lua_tonumber(L, index);
    case LUA_TSTRING:
        return StringAt(L, index);
    case LUA_TTABLE:
        break;
    default:
        throw std::invalid_argument(std::string("a ") + luaL_typename(L, index) + " value has no JSON form");
    }
    // Scalars have returned by now, so only tables count: those at depths 0 to 63 pass, and a
    // cycle ends here.
    if (depth >= kMaximumDepth)
        throw std::invalid_argument("table nested more than 64 levels deep (or a cycle)");
    EnsureStack(L, 4);
    if (IsSequence(L, index)) {
        nlohmann::json array = nlohmann::json::array();
        const lua_Unsigned length = lua_rawlen(L, index);
        for (lua_Unsigned i = 1; i <= length; ++i) {
            lua_rawgeti(L, index, static_cast<lua_Integer>(i));
            array.push_back(FromLua(L, -1, depth + 1));
            lua_pop(L, 1);
        }
        return array;
    }
    nlohmann::json object = nlohmann::json::object();
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        if (lua_type(L, -2) != LUA_TSTRING) {
            const std::string type = luaL_typename(L, -2);
            lua_pop(L, 2);
            throw std::invalid_argument("a table with a " + type + " key has no JSON form");
        }
        try {
            object[StringAt(L, -2)] = FromLua(L, -1, depth + 1);
        } catch (...) {
            // Takes this level's key and value off the stack before the exception goes on.
            lua_pop(L, 2);
            throw;
        }
        lua_pop(L, 1);
    }
    return object;
}

} // namespace

namespace {

// Written for pushes inside a protected call: no C++ object with a destructor lives on its
// frames while the Lua API runs, since a memory error leaves by longjmp.
void PushJsonAt(lua_State* L, const nlohmann::json& value, int depth)
{
    if (depth >= kMaximumDepth)
        throw std::invalid_argument("JSON value nested more than 64 levels deep");
    EnsureStack(L, 3);
    switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
        lua_pushnil(L);
        return;
    case nlohmann::json::value_t::boolean:
        lua_pushboolean(L, value.get<bool>() ? 1 : 0);
        return;
    case nlohmann::json::value_t::number_integer:
        lua_pushinteger(L, value.get<std::int64_t>());
        return;
    case nlohmann::json::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        // Lua integers are signed 64-bit, so 9223372036854775807 stays an integer and anything
        // larger becomes a float, which may round it.
        if (number <= static_cast<std::uint64_t>(LUA_MAXINTEGER))
            lua_pushinteger(L, static_cast<lua_Integer>(number));
        else
            lua_pushnumber(L, static_cast<lua_Number>(number));
        return;
    }
    case nlohmann::json::value_t::number_float:
        lua_pushnumber(L, value.get<double>());
        return;
    case nlohmann::json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        lua_pushlstring(L, text.data(), text.size());
        return;
    }
    case nlohmann::json::value_t::binary:
        throw std::invalid_argument("binary JSON values have no Lua form");
    case nlohmann::json::value_t::array: {
        lua_createtable(L, static_cast<int>(value.size()), 0);
        lua_Integer i = 1;
        for (const auto& element : value) {
            PushJsonAt(L, element, depth + 1);
            // Pops the element. Storing nil leaves the slot empty, so [1, null, 3] fills only
            // slots 1 and 3.
            lua_rawseti(L, -2, i++);
        }
        return;
    }
    case nlohmann::json::value_t::object:
        lua_createtable(L, 0, static_cast<int>(value.size()));
        for (auto entry = value.begin(); entry != value.end(); ++entry) {
            const std::string& key = entry.key();
            lua_pushlstring(L, key.data(), key.size());
            PushJsonAt(L, entry.value(), depth + 1);
            lua_rawset(L, -3);
        }
        return;
    }
}

} // namespace

void PushJson(lua_State* L, const nlohmann::json& value) { PushJsonAt(L, value, 0); }

nlohmann::json JsonFromLua(lua_State* L, int index) { return FromLua(L, index, 0); }

} // namespace EngineHost::Code
