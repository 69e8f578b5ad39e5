#pragma once

#include <lua.hpp>

// The `engine` table loaded code sees:
//   engine.register_component(typeName, def)  def = { awake=fn(self), start=fn(self),
//       update=fn(self, dt), destroy=fn(self) }, each optional; the type joins ComponentTypes
//   engine.register_scene(sceneName, builder)  builder = fn(scene) or a scene description
//       table of the same shape as a .scene.json file; scene:create_object(name [, parent])
//       returns an object
//   obj:add_component(typeName [, fields])  returns the new component's `self` for Lua types
//   obj:set_active(bool), obj:name()
//   engine.time(), engine.platform(), engine.log(text), engine.log_warning(text),
//   engine.log_error(text)
namespace EngineHost {
class SceneObject;
}

namespace EngineHost::Code {

void InstallEngineBinding(lua_State* L);

// Pushes a handle of `object` (it tests as gone once the object is destroyed).
void PushObjectHandle(lua_State* L, SceneObject& object);

enum class LuaLogLevel { Info, Warning, Error };
// Writes the text at `index` to the engine's log with the calling Lua line as its stack text.
// A C function body: returns 0 for Lua.
int WriteLuaLogLine(lua_State* L, LuaLogLevel level, int index);

} // namespace EngineHost::Code
