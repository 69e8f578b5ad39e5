#pragma once

#include <lua.hpp>

namespace EngineHost::Code {

// Replaces the table functions whose C loop a script can make endless: table.move over a
// range of up to 2^63 slots, and table.insert and table.remove on a table whose __len answers
// a huge length. Each refuses to touch more slots than the state could hold (the memory limit
// over the size of a slot).
void InstallTableLimits(lua_State* L);

} // namespace EngineHost::Code
