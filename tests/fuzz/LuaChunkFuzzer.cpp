// The game's code comes from the content server: any text is loaded as a module in a fresh
// sandboxed state with small budgets, then the components and the first scene it registers
// run for a frame and are destroyed.
#include "engine/Engine.h"
#include "engine/code/CodeModules.h"
#include "engine/code/ComponentTypes.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace EngineHost;
using namespace EngineHost::Code;

// The string keys of a registry table the binding keeps (at most `limit` of them).
std::vector<std::string> RegistryKeys(const char* table, std::size_t limit)
{
    std::vector<std::string> keys;
    CodeModules::Instance().Call("fuzz: registry keys", [table, limit, &keys](lua_State* L) {
        luaL_getsubtable(L, LUA_REGISTRYINDEX, table);
        lua_pushnil(L);
        while (keys.size() < limit && lua_next(L, -2) != 0) {
            lua_pop(L, 1);
            if (lua_type(L, -1) == LUA_TSTRING)
                keys.emplace_back(lua_tostring(L, -1));
        }
    });
    return keys;
}

void Configure()
{
    CodeModuleSettings settings;
    settings.loadInstructionLimit = 200'000;
    settings.callInstructionLimit = 50'000;
    settings.memoryLimitBytes = std::size_t{8} << 20;
    settings.stringResultLimitBytes = std::size_t{1} << 20;
    settings.patternWorkLimit = 2'000'000;
    settings.slowCallSeconds = 1e9; // timing lines are not findings
    CodeModuleSettings::Set(settings);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool configured = (Configure(), true);
    (void)configured;
    CodeModules::CloseAndResetBudget();
    {
        Engine engine;
        try {
            CodeModules::Instance().Load(std::string_view(reinterpret_cast<const char*>(data), size), "100");
        } catch (const CodeModuleError&) {
            // does not compile, raises, or passes a budget: the documented refusal
        }
        try {
            for (const std::string& type : RegistryKeys("EngineHost.ComponentDefinitions", 4)) {
                SceneObject& object = engine.CreateObject("fuzz " + type);
                try {
                    ComponentTypes::Add(type, object, nlohmann::json::object());
                } catch (const std::exception&) {
                    // a component that cannot be made is an error of its own
                }
            }
            for (const std::string& scene : RegistryKeys("EngineHost.SceneBuilders", 1))
                engine.scenes().LoadSceneAsync(scene);
        } catch (const CodeModuleError&) {
            // the state ran out of memory before the host could read it
        }
        engine.Step(0.016);
        engine.Step(0.016);
    }
    CodeModules::CloseAndResetBudget();
    return 0;
}
