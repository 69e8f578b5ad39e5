/*
 * Counts the bytes a Lua state holds and refuses growth past a limit unless a flag in the counter
 * is set. One guard class sets the flag for a scope and the other clears it; each puts back the
 * value it found, so they can nest in either order.
 */
#include "engine/code/LuaMemory.h"

#include <algorithm>
#include <cstdlib>

namespace EngineHost::Code {

// With a limit of 100 and 90 in use, growing a block from 10 to 30 needs 20 more where 10 are
// left, so null is returned and the old block stays. Capping `used` at the limit keeps that
// subtraction from wrapping after unrefused growth has passed it.
void* LuaMemory::Allocate(void* self, void* block, std::size_t oldSize, std::size_t newSize)
{
    auto* memory = static_cast<LuaMemory*>(self);
    // Without a block, `oldSize` tells the kind of object, not a size.
    const std::size_t held = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        memory->used -= held;
        return nullptr;
    }
    // Shrinking is never refused: Lua counts on it.
    if (newSize > held && !memory->cppFramesLive &&
        newSize - held > memory->limit - std::min(memory->used, memory->limit))
        return nullptr;
    void* grown = std::realloc(block, newSize);
    if (!grown)
        return nullptr;
    memory->used = memory->used - held + newSize;
    return grown;
}

LuaMemory* LuaMemory::Of(lua_State* L)
{
    void* self = nullptr;
    return lua_getallocf(L, &self) == &LuaMemory::Allocate ? static_cast<LuaMemory*>(self) : nullptr;
}

CppFramesLive::CppFramesLive(lua_State* L)
    : m_memory(LuaMemory::Of(L))
    , m_before(m_memory && m_memory->cppFramesLive)
{
    if (m_memory)
        m_memory->cppFramesLive = true;
}

CppFramesLive::~CppFramesLive()
{
    if (m_memory)
        m_memory->cppFramesLive = m_before;
}

LuaFramesRun::LuaFramesRun(lua_State* L)
    : m_memory(LuaMemory::Of(L))
    , m_before(m_memory && m_memory->cppFramesLive)
{
    if (m_memory)
        m_memory->cppFramesLive = false;
}

LuaFramesRun::~LuaFramesRun()
{
    if (m_memory)
        m_memory->cppFramesLive = m_before;
}

} // namespace EngineHost::Code
