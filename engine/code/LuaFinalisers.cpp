#include "engine/code/LuaFinalisers.h"

namespace EngineHost::Code {
namespace {

// Registry keys: the table of tables waiting for their finaliser (weak keys: table ->
// sentinel), the head of the list of due sentinels (false when empty), and the sentinels'
// metatable.
const char kWaitingKey = 0;
const char kDueKey = 0;
const char kSentinelMetaKey = 0;

// A sentinel is a userdata of no bytes with two values: its table, and the next sentinel on
// the list of due finalisers (nil while it is on no list).
constexpr int kTableValue = 1;
constexpr int kNextValue = 2;

void PutOnDueList(lua_State* L, int sentinel)
{
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kDueKey);
    lua_setiuservalue(L, sentinel, kNextValue);
    lua_pushvalue(L, sentinel);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kDueKey);
}

// The sentinel's __gc, run by the collector with every hook off: it only links the sentinel
// into the list, which allocates nothing and cannot fail. Its table stays alive through it.
int SentinelDied(lua_State* L)
{
    if (lua_getiuservalue(L, 1, kTableValue) == LUA_TTABLE)
        PutOnDueList(L, 1);
    return 0;
}

// Ties `table` (an absolute index) to a new sentinel unless one waits for it already.
void TieToSentinel(lua_State* L, int table)
{
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kWaitingKey);
    const int waiting = lua_gettop(L);
    lua_pushvalue(L, table);
    const bool tied = lua_rawget(L, waiting) != LUA_TNIL;
    lua_pop(L, 1);
    if (!tied) {
        lua_pushvalue(L, table);
        lua_newuserdatauv(L, 0, 2);
        lua_pushvalue(L, table);
        lua_setiuservalue(L, -2, kTableValue);
        lua_rawgetp(L, LUA_REGISTRYINDEX, &kSentinelMetaKey);
        lua_setmetatable(L, -2);
        lua_rawset(L, waiting);
    }
    lua_settop(L, waiting - 1);
}

// setmetatable(t, mt). Lua marks `t` for the collector's finalisation when `mt` has __gc at
// this moment, so the field is hidden from it while the metatable is set (and put back even
// when setting fails), and the host's sentinel takes the collector's place.
int SetMetatableDeferringFinaliser(lua_State* L)
{
    lua_settop(L, 2);
    bool finalised = false;
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        finalised = lua_rawget(L, 2) != LUA_TNIL;
        if (finalised) {
            lua_pushliteral(L, "__gc");
            lua_pushnil(L);
            lua_rawset(L, 2);
        }
    } else {
        lua_pushnil(L);
    }
    // t, mt, __gc
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    const int status = lua_pcall(L, 2, 1, 0);
    if (finalised) {
        lua_pushliteral(L, "__gc");
        lua_pushvalue(L, 3);
        lua_rawset(L, 2);
    }
    if (status != LUA_OK)
        return lua_error(L);
    if (finalised)
        TieToSentinel(L, 1);
    return 1;
}

} // namespace

void InstallDeferredFinalisers(lua_State* L)
{
    lua_createtable(L, 0, 0);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kWaitingKey);

    lua_pushboolean(L, false);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kDueKey);

    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &SentinelDied);
    lua_setfield(L, -2, "__gc");
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kSentinelMetaKey);

    lua_getglobal(L, "setmetatable");
    lua_pushcclosure(L, &SetMetatableDeferringFinaliser, 1);
    lua_setglobal(L, "setmetatable");
}

bool AnyFinaliserDue(lua_State* L)
{
    const bool due = lua_rawgetp(L, LUA_REGISTRYINDEX, &kDueKey) == LUA_TUSERDATA;
    lua_pop(L, 1);
    return due;
}

bool PushNextDueFinaliser(lua_State* L)
{
    for (;;) {
        lua_rawgetp(L, LUA_REGISTRYINDEX, &kDueKey);
        if (lua_type(L, -1) != LUA_TUSERDATA) {
            lua_pop(L, 1);
            return false;
        }
        const int sentinel = lua_gettop(L);
        lua_getiuservalue(L, sentinel, kNextValue);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &kDueKey);
        lua_pushnil(L);
        lua_setiuservalue(L, sentinel, kNextValue);
        // The sentinel lets its table go: the table lives on only as long as its finaliser
        // keeps it, and a later setmetatable with __gc ties it anew, as in Lua.
        lua_getiuservalue(L, sentinel, kTableValue);
        lua_pushnil(L);
        lua_setiuservalue(L, sentinel, kTableValue);
        if (lua_type(L, -1) == LUA_TTABLE) {
            lua_rawgetp(L, LUA_REGISTRYINDEX, &kWaitingKey);
            lua_pushvalue(L, -2);
            lua_pushnil(L);
            lua_rawset(L, -3);
            lua_pop(L, 1);
            // The __gc of the metatable the table has now, read raw as the collector does.
            if (lua_getmetatable(L, -1)) {
                lua_pushliteral(L, "__gc");
                lua_rawget(L, -2);
                lua_remove(L, -2);
                if (!lua_isnil(L, -1)) {
                    lua_insert(L, -2); // sentinel, __gc, table
                    lua_remove(L, sentinel); // __gc, table
                    return true;
                }
            }
        }
        lua_settop(L, sentinel - 1); // a sentinel that died after its table was finalised
    }
}

void MakeEveryFinaliserDue(lua_State* L)
{
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kWaitingKey);
    const int waiting = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, waiting)) {
        const int sentinel = lua_gettop(L);
        // A sentinel with a next value (false ends the list) is on the list already.
        const bool due = lua_getiuservalue(L, sentinel, kNextValue) != LUA_TNIL;
        lua_pop(L, 1);
        if (!due)
            PutOnDueList(L, sentinel);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

} // namespace EngineHost::Code
