/*
 * Builds the `engine` table and the metatable of scene object handles, and supplies the C
 * functions behind both. Most bodies run through Guarded and report problems by throwing; the log
 * functions and the collector are entered by Lua directly. Registering a component type or a scene
 * builder function leaves a C++ callable with the engine. That callable holds a name and the
 * state's generation, not a Lua value, and finds the Lua side through the registry when it runs.
 * InstallEngineBinding has to run on a state before a handle is pushed there, since
 * PushObjectHandle takes the metatable by name.
 */
#include "engine/code/LuaBinding.h"

#include "engine/Device.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/code/CodeModules.h"
#include "engine/code/ComponentTypes.h"
#include "engine/code/LuaCall.h"
#include "engine/code/LuaComponent.h"
#include "engine/code/LuaJson.h"
#include "engine/code/SceneDescription.h"

#include <memory>
#include <stdexcept>

namespace EngineHost::Code {
namespace {

constexpr const char* kObjectMeta = "EngineHost.SceneObject";
// Registry key of the table that maps a scene name to its builder function.
constexpr const char* kSceneBuildersKey = "EngineHost.SceneBuilders";
constexpr const char* kSteps[] = {"awake", "start", "update", "destroy"};

// The userdata behind a scene object in Lua. `live` is false once the collector let it go, so
// a finaliser reached twice (or a method called on a handle already let go) finds nothing.
struct ObjectHandle {
    Ref<SceneObject> object;
    bool live = true;
};

// Uses luaL_testudata, which gives null on a mismatch, because luaL_checkudata would longjmp past
// the C++ objects of the calling body. A handle the collector has let go is reported like a
// destroyed object.
SceneObject& ObjectArgument(lua_State* L, int index, const char* function)
{
    auto* handle = static_cast<ObjectHandle*>(luaL_testudata(L, index, kObjectMeta));
    if (!handle)
        throw std::invalid_argument(
            std::string("bad argument #") + std::to_string(index) + " to '" + function + "' (scene object expected)");
    SceneObject* object = handle->live ? handle->object.get() : nullptr;
    if (!object)
        throw std::runtime_error(std::string(function) + ": the scene object has been destroyed");
    return *object;
}

// A value that is neither string nor number makes lua_tolstring return null, and its type name is
// used instead. A number is turned into a string in its stack slot.
std::string TextArgument(lua_State* L, int index)
{
    std::size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return text ? std::string(text, length) : std::string(luaL_typename(L, index));
}

// Level 1 is the function that called the running C function. If luaL_where gives `shop:12: `, the
// result is `shop:12` and a newline; it gives an empty string when that function has no current
// line, as for a C function.
std::string CallerLine(lua_State* L)
{
    luaL_where(L, 1);
    std::string where = TextArgument(L, -1);
    lua_pop(L, 1);
    if (where.size() >= 2 && where.compare(where.size() - 2, 2, ": ") == 0)
        where.resize(where.size() - 2);
    return where.empty() ? std::string("(Lua)\n") : where + "\n";
}

// engine.register_component(typeName, def)
int RegisterComponent(lua_State* L)
{
    std::string typeName = StringArgument(L, 1, "register_component");
    if (typeName.empty())
        throw std::invalid_argument("register_component: the type name is empty");
    RequireArgumentType(L, 2, LUA_TTABLE, "register_component");
    // Read raw, since a metamethod could raise a Lua error past typeName. A step that def inherits
    // through a metatable is therefore seen as nil here and accepted.
    for (const char* step : kSteps) {
        lua_pushstring(L, step);
        const int type = lua_rawget(L, 2);
        lua_pop(L, 1);
        if (type != LUA_TNIL && type != LUA_TFUNCTION)
            throw std::invalid_argument("register_component: '" + typeName + "." + step + "' is not a function");
    }
    // StoreComponentDefinition pops this copy; def itself stays at index 2.
    lua_pushvalue(L, 2);
    StoreComponentDefinition(L, typeName);
    // Ties the maker to the state it came from: one registered at generation 3 gets null from
    // StateOf once generation 4 is open, and throws instead of using another state's definitions.
    const std::uint64_t generation = CodeModules::Instance().generation();
    ComponentTypes::RegisterFromLoadedCode(
        typeName, [typeName, generation](SceneObject& object, const nlohmann::json& fields) -> Component& {
            lua_State* state = CodeModules::Instance().StateOf(generation);
            if (!state)
                throw CodeModuleError("component type " + typeName + " belongs to code modules that have been closed");
            return object.AddComponent<LuaComponent>(state, typeName, object, fields);
        });
    return 0;
}

// scene:create_object(name [, parent])
int CreateObject(lua_State* L)
{
    // Called with a colon, so the scene table is argument 1 and the name is argument 2.
    std::string name = StringArgument(L, 2, "create_object");
    SceneObject* parent = lua_isnoneornil(L, 3) ? nullptr : &ObjectArgument(L, 3, "create_object");
    PushObjectHandle(L, Engine::Current().CreateObject(std::move(name), parent));
    return 1;
}

// The table carries no scene of its own: create_object works on Engine::Current() and ignores its
// first argument.
void PushSceneHandle(lua_State* L)
{
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, &Guarded<&CreateObject>);
    lua_setfield(L, -2, "create_object");
}

// engine.register_scene(sceneName, builder)
int RegisterScene(lua_State* L)
{
    std::string sceneName = StringArgument(L, 1, "register_scene");
    SceneManager& scenes = Engine::Current().scenes();
    // A table is converted at once and handed over as plain C++ data, so this branch needs no
    // generation check.
    if (lua_type(L, 2) == LUA_TTABLE) {
        auto description = std::make_shared<const SceneDescription>(SceneDescription::FromJson(JsonFromLua(L, 2)));
        RegisterDescribedScene(scenes, sceneName, std::move(description));
        return 0;
    }
    RequireArgumentType(L, 2, LUA_TFUNCTION, "register_scene");
    // Keyed by scene name, so a second builder for a scene replaces the first, and a callable
    // registered earlier finds the newer function too.
    luaL_getsubtable(L, LUA_REGISTRYINDEX, kSceneBuildersKey);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    const std::uint64_t generation = CodeModules::Instance().generation();
    scenes.Register(sceneName, [sceneName, generation](Engine&) {
        if (!CodeModules::Instance().StateOf(generation))
            throw CodeModuleError("scene '" + sceneName + "' belongs to code modules that have been closed");
        CodeModules::Instance().Call("scene '" + sceneName + "'", [&sceneName](lua_State* L) {
            luaL_getsubtable(L, LUA_REGISTRYINDEX, kSceneBuildersKey);
            lua_pushlstring(L, sceneName.data(), sceneName.size());
            lua_rawget(L, -2);
            // Drops the builders table from under the builder, so that the scene handle pushed
            // next is its single argument.
            lua_remove(L, -2);
            PushSceneHandle(L);
            lua_call(L, 1, 0);
        });
    });
    return 0;
}

// obj:add_component(typeName [, fields])
int AddComponent(lua_State* L)
{
    SceneObject& object = ObjectArgument(L, 1, "add_component");
    const std::string typeName = StringArgument(L, 2, "add_component");
    const nlohmann::json fields = lua_isnoneornil(L, 3) ? nlohmann::json::object() : JsonFromLua(L, 3);
    Component& component = ComponentTypes::Add(typeName, object, fields);
    // A C++ component has no Lua `self`, so the call returns no value for it.
    if (auto* scripted = dynamic_cast<LuaComponent*>(&component)) {
        scripted->PushSelf(L);
        return 1;
    }
    return 0;
}

int SetActive(lua_State* L)
{
    SceneObject& object = ObjectArgument(L, 1, "set_active");
    object.SetActive(BooleanArgument(L, 2, "set_active"));
    return 0;
}

int ObjectName(lua_State* L)
{
    const std::string& name = ObjectArgument(L, 1, "name").name();
    lua_pushlstring(L, name.data(), name.size());
    return 1;
}

// Lua frees the userdata block without running C++ destructors, so the Ref built inside it is
// destroyed by hand.
int CollectObjectHandle(lua_State* L)
{
    auto* handle = static_cast<ObjectHandle*>(luaL_testudata(L, 1, kObjectMeta));
    if (handle && handle->live) {
        handle->live = false;
        handle->object.~Ref<SceneObject>();
    }
    return 0;
}

int EngineTime(lua_State* L)
{
    lua_pushnumber(L, static_cast<lua_Number>(Time::time()));
    return 1;
}

int EnginePlatform(lua_State* L)
{
    const std::string_view name = PlatformName(Device::platform());
    lua_pushlstring(L, name.data(), name.size());
    return 1;
}

template <LuaLogLevel Level>
int LogAt(lua_State* L)
{
    // May run a __tostring metamethod that raises, so it comes first, while no C++ object is
    // alive.
    luaL_tolstring(L, 1, nullptr);
    return WriteLuaLogLine(L, Level, -1);
}

int WriteLine(lua_State* L, LuaLogLevel level, int index)
{
    const std::string text = TextArgument(L, index);
    const LogLevel engineLevel = level == LuaLogLevel::Error ? LogLevel::Error
        : level == LuaLogLevel::Warning                      ? LogLevel::Warning
                                                             : LogLevel::Info;
    Log::Write(engineLevel, text, CallerLine(L));
    return 0;
}

} // namespace

void PushObjectHandle(lua_State* L, SceneObject& object)
{
    // The metatable goes on only after the handle is constructed, so the finaliser cannot run over
    // raw memory.
    new (lua_newuserdatauv(L, sizeof(ObjectHandle), 0)) ObjectHandle{Ref<SceneObject>(&object), true};
    luaL_setmetatable(L, kObjectMeta);
}

int WriteLuaLogLine(lua_State* L, LuaLogLevel level, int index)
{
    index = lua_absindex(L, index);
    {
        try {
            const CppFramesLive cppFrames(L);
            return WriteLine(L, level, index);
        } catch (const std::exception& error) {
            // Copies the message to the Lua stack, so that lua_error can jump away after the
            // exception and cppFrames have been destroyed.
            lua_pushstring(L, error.what());
        }
    }
    return lua_error(L);
}

void InstallEngineBinding(lua_State* L)
{
    luaL_newmetatable(L, kObjectMeta);
    const luaL_Reg methods[] = {
        {"add_component", &Guarded<&AddComponent>},
        {"set_active", &Guarded<&SetActive>},
        {"name", &Guarded<&ObjectName>},
        {nullptr, nullptr},
    };
    // The methods sit in a table of their own, so `obj.__gc` is nil in Lua and the finaliser
    // cannot be called from there.
    luaL_newlib(L, methods);
    lua_setfield(L, -2, "__index");
    // Lua marks a userdata for finalisation when its metatable is set, so __gc must be in place
    // before the first handle is pushed.
    lua_pushcfunction(L, &CollectObjectHandle);
    lua_setfield(L, -2, "__gc");
    // getmetatable and setmetatable on a handle see this text, never the table itself.
    lua_pushliteral(L, "scene object");
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 1);

    const luaL_Reg functions[] = {
        {"register_component", &Guarded<&RegisterComponent>},
        {"register_scene", &Guarded<&RegisterScene>},
        {"time", &Guarded<&EngineTime>},
        {"platform", &Guarded<&EnginePlatform>},
        {"log", &LogAt<LuaLogLevel::Info>},
        {"log_warning", &LogAt<LuaLogLevel::Warning>},
        {"log_error", &LogAt<LuaLogLevel::Error>},
        {nullptr, nullptr},
    };
    luaL_newlib(L, functions);
    lua_setglobal(L, "engine");
}

} // namespace EngineHost::Code
