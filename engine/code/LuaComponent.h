#pragma once

#include "engine/Component.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include <lua.hpp>

namespace EngineHost::Code {

// A component whose steps are Lua functions of a type registered by loaded code. Each instance
// has a table of its own, `self`, holding `name` (its object's name), `fields` (the fields it
// was added with) and `object` (its object); what `self` lacks is looked up in the type's
// definition table, so the definition's functions are also its methods. A Lua error in a step
// is thrown as CodeModuleError. Once the code modules close, the steps do nothing.
class LuaComponent : public Component {
public:
    // Made with the code modules' state open and the type registered in it.
    LuaComponent(lua_State* L, std::string typeName, SceneObject& object, const nlohmann::json& fields);
    ~LuaComponent() override;

    const std::string& typeName() const { return m_typeName; }
    // Pushes `self` (nil once the code modules closed).
    void PushSelf(lua_State* L) const;

protected:
    void Awake() override;
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    enum class FrameTime {
        Passed, // the step is given the frame's delta time
        NotPassed,
    };
    void CallStep(const char* step, FrameTime frameTime);

    std::string m_typeName;
    std::string m_objectName;
    std::uint64_t m_generation;
    int m_selfRef = LUA_NOREF;
};

// Pushes the definition table of a Lua component type onto the stack (nil when unknown).
void PushComponentDefinition(lua_State* L, const std::string& typeName);
// Stores the table on top of the stack as the definition of `typeName` and pops it.
void StoreComponentDefinition(lua_State* L, const std::string& typeName);

} // namespace EngineHost::Code
