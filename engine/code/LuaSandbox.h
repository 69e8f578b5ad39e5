#pragma once

#include <lua.hpp>

namespace EngineHost::Code {

// Opens the libraries loaded code may use (base, string, table, math, utf8 and `require`) and
// takes out everything that reaches files or runs binary chunks: dofile, loadfile,
// string.dump, package.loadlib and the file searchers are gone, and `load` accepts text only.
// `print` writes to the engine's log. `collectgarbage` keeps only "collect", "count" and
// "step"; finalisers (__gc) are run by the host under a budget, not by the collector
// (LuaFinalisers); the string and table functions that could run unbounded in one C call are capped
// (LuaStringLimits, LuaTableLimits). `require` looks in package.preload, in what earlier
// chunks returned, then asks `compiledSearcher`.
void OpenSandboxLibraries(lua_State* L, lua_CFunction compiledSearcher);

// Pushes a compiled module's function, wrapped so that a C++ exception it throws becomes a Lua
// error instead of unwinding through the interpreter.
void PushNativeFunction(lua_State* L, lua_CFunction function);

} // namespace EngineHost::Code
