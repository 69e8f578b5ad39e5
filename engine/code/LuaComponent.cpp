/*
 * Runs components whose steps are Lua functions. Definitions are kept in the registry by type
 * name; each component makes its own `self` table, whose metatable's __index is the definition,
 * and holds it by a registry reference. Awake, Start, Update and OnDestroy all go through
 * CallStep, which enters Lua by CodeModules::Call and looks the step up on `self`. A component
 * remembers the generation of its state, and once that state is closed its steps do nothing.
 */
#include "engine/code/LuaComponent.h"

#include "engine/Engine.h"
#include "engine/code/CodeModules.h"
#include "engine/code/LuaBinding.h"
#include "engine/code/LuaJson.h"

namespace EngineHost::Code {
namespace {

constexpr const char* kDefinitionsKey = "EngineHost.ComponentDefinitions";

void PushDefinitions(lua_State* L) { luaL_getsubtable(L, LUA_REGISTRYINDEX, kDefinitionsKey); }

// (self, step name [, dt]): looks the step up and runs it. Runs inside lua_pcall, so a
// metamethod that raises while the step is looked up is caught as well.
int RunStep(lua_State* L)
{
    lua_pushvalue(L, 2);
    // Not a raw read: a function set on `self` wins, and otherwise __index leads to the
    // definition.
    lua_gettable(L, 1); // self, name [, dt], step
    if (lua_isnil(L, -1))
        return 0;
    lua_insert(L, 1); // step, self, name [, dt]
    lua_remove(L, 3); // step, self [, dt]
    lua_call(L, lua_gettop(L) - 1, 0);
    return 0;
}

} // namespace

// Leaves one value on the stack: the definition, or nil when none is stored under the name.
void PushComponentDefinition(lua_State* L, const std::string& typeName)
{
    PushDefinitions(L);
    lua_pushlstring(L, typeName.data(), typeName.size());
    lua_rawget(L, -2);
    lua_remove(L, -2);
}

// Expects the definition on top of the stack and pops it. Components made earlier keep the table
// their metatable already points to, so a new definition reaches only later ones.
void StoreComponentDefinition(lua_State* L, const std::string& typeName)
{
    PushDefinitions(L);
    lua_pushlstring(L, typeName.data(), typeName.size());
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 2);
}

LuaComponent::LuaComponent(lua_State*, std::string typeName, SceneObject& object, const nlohmann::json& fields)
    : m_typeName(std::move(typeName))
    , m_objectName(object.name())
    , m_generation(CodeModules::Instance().generation())
{
    static const nlohmann::json kNoFields = nlohmann::json::object();
    const nlohmann::json& given = fields.is_null() ? kNoFields : fields;
    // `self` is made inside a protected call: running out of Lua memory here is an error of
    // this component, not an abort.
    CodeModules::Instance().Call(
        "component " + m_typeName + " on '" + m_objectName + "'", [this, &object, &given](lua_State* L) {
            lua_createtable(L, 0, 3);
            lua_pushlstring(L, m_objectName.data(), m_objectName.size());
            lua_setfield(L, -2, "name");
            PushJson(L, given);
            lua_setfield(L, -2, "fields");
            PushObjectHandle(L, object);
            lua_setfield(L, -2, "object");
            lua_createtable(L, 0, 1);
            PushComponentDefinition(L, m_typeName);
            lua_setfield(L, -2, "__index");
            lua_setmetatable(L, -2);
            // Pops `self` and keeps it from the collector until the destructor gives the reference
            // back.
            m_selfRef = luaL_ref(L, LUA_REGISTRYINDEX);
        });
}

LuaComponent::~LuaComponent()
{
    // The reference number means something only in the state that issued it; in a later one the
    // same number could belong to another value.
    if (lua_State* L = CodeModules::Instance().StateOf(m_generation))
        luaL_unref(L, LUA_REGISTRYINDEX, m_selfRef);
}

void LuaComponent::PushSelf(lua_State* L) const
{
    if (CodeModules::Instance().StateOf(m_generation) == L)
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_selfRef);
    else
        lua_pushnil(L);
}

void LuaComponent::Awake() { CallStep("awake", FrameTime::NotPassed); }
void LuaComponent::Start() { CallStep("start", FrameTime::NotPassed); }
void LuaComponent::Update() { CallStep("update", FrameTime::Passed); }
void LuaComponent::OnDestroy() { CallStep("destroy", FrameTime::NotPassed); }

void LuaComponent::CallStep(const char* step, FrameTime frameTime)
{
    const bool passesDelta = frameTime == FrameTime::Passed;
    // A component can outlive its state, so this is a quiet return, where the maker in
    // RegisterComponent throws.
    if (!CodeModules::Instance().StateOf(m_generation))
        return;
    const lua_Number delta = passesDelta ? static_cast<lua_Number>(sceneObject().engine().deltaTime()) : 0;
    CodeModules::Instance().Call("component " + m_typeName + " on '" + m_objectName + "', " + step,
        [this, step, passesDelta, delta](lua_State* L) {
            lua_pushcfunction(L, &RunStep);
            lua_rawgeti(L, LUA_REGISTRYINDEX, m_selfRef);
            lua_pushstring(L, step);
            if (passesDelta)
                lua_pushnumber(L, delta);
            lua_call(L, passesDelta ? 3 : 2, 0);
        });
}

} // namespace EngineHost::Code
