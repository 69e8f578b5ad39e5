/*
 * Bounds the element loops of three functions in Lua's table library by the number of slots the
 * state's memory limit allows. InstallTableLimits swaps each library function for a C closure that
 * keeps the original as upvalue 1, where CallOriginal finds it. Moves are checked and then
 * forwarded. Inserts and removes are forwarded when the table has no __len; otherwise the wrapper
 * reads the length once and does the shift itself.
 */
#include "engine/code/LuaTableLimits.h"

#include "engine/code/CodeModules.h"

namespace EngineHost::Code {
namespace {

// More slots than this cannot hold values in a state under the memory limit.
lua_Integer SlotLimit()
{
    // With a memory limit of 64 MiB, for example, this gives 67108864 / 16 = 4194304 slots.
    constexpr lua_Integer kSlotBytes = 16;
    return static_cast<lua_Integer>(CodeModuleSettings::Current().memoryLimitBytes) / kSlotBytes;
}

// Puts the saved function beneath the arguments, so they are passed on unchanged whatever their
// number.
int CallOriginal(lua_State* L, int results)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, results);
    return results == LUA_MULTRET ? lua_gettop(L) : results;
}

// table.move(a1, f, e, t [, a2])
int LimitedMove(lua_State* L)
{
    const lua_Integer first = luaL_checkinteger(L, 2);
    const lua_Integer last = luaL_checkinteger(L, 3);
    // For a first index of 0 or below, last - first could overflow, so the limit is added to first
    // instead. Both forms admit exactly SlotLimit() elements: 1 to the limit passes, 0 to the
    // limit is refused.
    if (last >= first && (first <= 0 ? last >= SlotLimit() + first : last - first >= SlotLimit()))
        return luaL_error(
            L, "table.move: more than %I elements to move (the limit of what a table can hold)", SlotLimit());
    return CallOriginal(L, 1);
}

bool HasLengthMetamethod(lua_State* L)
{
    if (luaL_getmetafield(L, 1, "__len") == LUA_TNIL)
        return false;
    lua_pop(L, 1);
    return true;
}

// table.insert(t, [pos,] value). A __len is asked once, so the shift is what was checked.
int LimitedInsert(lua_State* L)
{
    if (!HasLengthMetamethod(L))
        return CallOriginal(L, 0);
    const int count = lua_gettop(L);
    const lua_Integer end = luaL_len(L, 1) + 1; // the first free slot
    if (count == 2) {
        lua_seti(L, 1, end);
        return 0;
    }
    if (count != 3)
        return luaL_error(L, "wrong number of arguments to 'insert'");
    const lua_Integer position = luaL_checkinteger(L, 2);
    // The unsigned subtraction turns position 0 into a huge number, so one comparison covers both
    // ends. With three elements, end is 4 and positions 1 to 4 pass.
    luaL_argcheck(
        L, static_cast<lua_Unsigned>(position) - 1u < static_cast<lua_Unsigned>(end), 2, "position out of bounds");
    if (end - position > SlotLimit())
        return luaL_error(
            L, "table.insert: more than %I elements to shift (the limit of what a table can hold)", SlotLimit());
    // Runs from the top down so that each slot is read before it is overwritten; the new value
    // stays on top of the stack for the final store.
    for (lua_Integer slot = end; slot > position; --slot) {
        lua_geti(L, 1, slot - 1);
        lua_seti(L, 1, slot);
    }
    lua_seti(L, 1, position);
    return 0;
}

// table.remove(t [, pos])
int LimitedRemove(lua_State* L)
{
    if (!HasLengthMetamethod(L))
        return CallOriginal(L, LUA_MULTRET);
    const lua_Integer size = luaL_len(L, 1);
    lua_Integer position = luaL_optinteger(L, 2, size);
    // A position equal to the size skips the check, which lets an empty table be popped at
    // position 0.
    if (position != size)
        luaL_argcheck(L, static_cast<lua_Unsigned>(position) - 1u <= static_cast<lua_Unsigned>(size), 2,
            "position out of bounds");
    if (size - position > SlotLimit())
        return luaL_error(
            L, "table.remove: more than %I elements to shift (the limit of what a table can hold)", SlotLimit());
    // The removed value stays on the stack below the balanced get and set pairs, and becomes the
    // result.
    lua_geti(L, 1, position);
    for (; position < size; ++position) {
        lua_geti(L, 1, position + 1);
        lua_seti(L, 1, position);
    }
    lua_pushnil(L);
    lua_seti(L, 1, position);
    return 1;
}

void Wrap(lua_State* L, int table, const char* name, lua_CFunction wrapper)
{
    lua_getfield(L, table, name);
    lua_pushcclosure(L, wrapper, 1);
    lua_setfield(L, table, name);
}

} // namespace

void InstallTableLimits(lua_State* L)
{
    lua_getglobal(L, LUA_TABLIBNAME);
    const int table = lua_gettop(L);
    Wrap(L, table, "move", &LimitedMove);
    Wrap(L, table, "insert", &LimitedInsert);
    Wrap(L, table, "remove", &LimitedRemove);
    lua_settop(L, table - 1);
}

} // namespace EngineHost::Code
