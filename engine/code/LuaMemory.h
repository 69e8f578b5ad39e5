#pragma once

#include <cstddef>

#include <lua.hpp>

namespace EngineHost::Code {

// The allocator of the code modules' state: it counts what the state holds and refuses any
// growth past `limit`, which Lua reports as its "not enough memory" error. Lua's longjmp must
// not leave a C++ frame that holds live objects, so while such frames run between Lua calls
// (a C++ body called from Lua) growth is let through; every Lua call made from C++ counts again.
struct LuaMemory {
    std::size_t limit = 0;
    std::size_t used = 0;
    bool cppFramesLive = false;

    static void* Allocate(void* self, void* block, std::size_t oldSize, std::size_t newSize);
    // The counter of `L`'s state; null for a state made with another allocator.
    static LuaMemory* Of(lua_State* L);
};

// While alive, allocations of `L`'s state are not refused (see LuaMemory). Main thread only.
class CppFramesLive {
public:
    explicit CppFramesLive(lua_State* L);
    ~CppFramesLive();
    CppFramesLive(const CppFramesLive&) = delete;
    CppFramesLive& operator=(const CppFramesLive&) = delete;

private:
    LuaMemory* m_memory;
    bool m_before;
};

// While alive, allocations of `L`'s state count against the limit again: Lua code runs.
class LuaFramesRun {
public:
    explicit LuaFramesRun(lua_State* L);
    ~LuaFramesRun();
    LuaFramesRun(const LuaFramesRun&) = delete;
    LuaFramesRun& operator=(const LuaFramesRun&) = delete;

private:
    LuaMemory* m_memory;
    bool m_before;
};

} // namespace EngineHost::Code
