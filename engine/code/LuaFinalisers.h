#pragma once

#include <lua.hpp>

// Finalisers (__gc) of loaded code, run by the host instead of the collector. Lua runs a
// finaliser with every hook off, where no instruction budget could stop it; so `setmetatable`
// never lets the collector see a loaded metatable's __gc. It ties the table to a small host
// sentinel instead, which dies with it: the sentinel's own finaliser (host code, no Lua, no
// allocation) only puts the table on a list of due finalisers, and the host calls each due
// __gc later from a protected, budgeted call of its own. As with Lua's own finalisers, the
// __gc in the metatable when the table dies is the one called, once, and only for a metatable
// that had __gc when it was set; the table lives until its finaliser has run.
namespace EngineHost::Code {

// Replaces setmetatable and prepares the list of due finalisers. At the state's opening.
void InstallDeferredFinalisers(lua_State* L);

// Whether a finaliser is due. Raises nothing and allocates nothing: callable outside a
// protected call.
bool AnyFinaliserDue(lua_State* L);

// Takes the next due finaliser off the list: pushes the finaliser and its table and returns
// true, or pushes nothing and returns false. Inside a protected call.
bool PushNextDueFinaliser(lua_State* L);

// Before the state closes: puts every table still waiting for its finaliser (alive or due) on
// the list of due finalisers, as Lua would run them all at close. Inside a protected call.
void MakeEveryFinaliserDue(lua_State* L);

} // namespace EngineHost::Code
