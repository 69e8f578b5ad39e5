#include "engine/code/CodeModules.h"

#include "engine/Engine.h"
#include "engine/MainThread.h"
#include "engine/ProcessWide.h"
#include "engine/code/ComponentTypes.h"
#include "engine/code/LuaBinding.h"
#include "engine/code/LuaCall.h"
#include "engine/code/LuaSandbox.h"

#include <algorithm>

namespace EngineHost::Code {
namespace {

// The count hook fires every this many instructions; the budget is checked in these steps.
constexpr int kHookStep = 1000;

CodeModules*& OwnerOf(lua_State* L) { return *static_cast<CodeModules**>(lua_getextraspace(L)); }

bool StartsWithBinarySignature(std::span<const std::uint8_t> chunk)
{
    // Lua takes any chunk whose first byte is the signature's first byte for a binary one.
    return !chunk.empty() && chunk[0] == static_cast<std::uint8_t>(LUA_SIGNATURE[0]);
}

} // namespace

std::string_view RegisterResultName(RegisterResult result)
{
    switch (result) {
    case RegisterResult::Success: return "Success";
    case RegisterResult::NotMetadataImage: return "NotMetadataImage";
    case RegisterResult::NotImplemented: return "NotImplemented";
    case RegisterResult::NoMatchingModule: return "NoMatchingModule";
    case RegisterResult::ModuleNotCompiled: return "ModuleNotCompiled";
    case RegisterResult::AlreadyRegistered: return "AlreadyRegistered";
    case RegisterResult::BadMode: return "BadMode";
    }
    return "Unknown";
}

CodeModuleSettings CodeModuleSettings::Current()
{
    return ProcessWide<CodeModuleSettings>::Get();
}

void CodeModuleSettings::Set(CodeModuleSettings settings)
{
    ProcessWide<CodeModuleSettings>::Set(settings);
}

CodeModules& CodeModules::Instance()
{
    static CodeModules instance;
    return instance;
}

CodeModules::~CodeModules()
{
    // At process exit other registries may already be gone: only the state itself is closed.
    if (m_state)
        lua_close(m_state);
}

void CodeModules::AddCompiledModule(NativeModule module)
{
    AssertMainThread();
    std::string name = module.name;
    m_compiled[std::move(name)] = std::move(module);
}

RegisterResult CodeModules::RegisterNativeInterface(std::span<const std::uint8_t> image, int mode)
{
    AssertMainThread();
    if (mode != kConsistentMode && mode != kSupersetMode)
        return RegisterResult::BadMode;
    const MetadataImageReading reading = ReadMetadataImage(image);
    if (!reading.image) {
        return reading.problem == MetadataImageProblem::Unsupported ? RegisterResult::NotImplemented
                                                                    : RegisterResult::NotMetadataImage;
    }
    const MetadataImage& described = *reading.image;
    const auto compiled = m_compiled.find(described.moduleName);
    if (compiled == m_compiled.end())
        return mode == kSupersetMode ? RegisterResult::ModuleNotCompiled : RegisterResult::NoMatchingModule;
    if (m_registered.contains(described.moduleName))
        return RegisterResult::AlreadyRegistered;

    const std::set<std::string> listed(described.functionNames.begin(), described.functionNames.end());
    std::set<std::string> present;
    for (const auto& function : compiled->second.functions)
        present.insert(function.name);
    const bool matches = mode == kConsistentMode ? listed == present
                                                 : std::includes(listed.begin(), listed.end(), present.begin(), present.end());
    if (!matches)
        return RegisterResult::NoMatchingModule;
    m_registered.insert(described.moduleName);
    return RegisterResult::Success;
}

lua_State* CodeModules::state()
{
    AssertMainThread();
    if (!m_state)
        OpenState();
    return m_state;
}

lua_State* CodeModules::StateOf(std::uint64_t generation) const
{
    return m_state && generation == m_generation ? m_state : nullptr;
}

void CodeModules::OpenState()
{
    lua_State* L = luaL_newstate();
    if (!L)
        throw CodeModuleError("cannot create the Lua state: out of memory");
    OwnerOf(L) = this;
    m_state = L;
    ++m_generation;
    try {
        OpenSandboxLibraries(L, &CodeModules::FindCompiledModule);
        InstallEngineBinding(L);
    } catch (...) {
        Close();
        throw;
    }

    // The state lives as long as the process's engine: its shutdown closes it, after the
    // destruction steps (which may run Lua) and the quit notification. Registered once; a later
    // first use opens a fresh state.
    static const bool closesAtShutdown = [] {
        Application::AddWorkerStopHandler([] { CodeModules::Instance().Close(); });
        return true;
    }();
    (void)closesAtShutdown;
}

void CodeModules::Close()
{
    m_registered.clear();
    if (!m_state)
        return;
    lua_State* L = std::exchange(m_state, nullptr);
    ComponentTypes::RemoveLoadedCodeTypes();
    lua_close(L);
}

void CodeModules::ResetForTests()
{
    CodeModules& modules = Instance();
    modules.Close();
    modules.m_instructionsRun = 0;
    modules.m_limitReached = false;
}

void CodeModules::Load(std::string_view source, const std::string& chunkName)
{
    Load(std::span(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()), chunkName);
}

void CodeModules::Load(std::span<const std::uint8_t> chunk, const std::string& chunkName)
{
    AssertMainThread();
    if (StartsWithBinarySignature(chunk))
        throw CodeModuleError("code module " + chunkName + " is a binary chunk; only source text is loaded");
    lua_State* L = state();
    const int base = lua_gettop(L);
    const std::string luaName = "@" + chunkName;
    if (luaL_loadbufferx(L, reinterpret_cast<const char*>(chunk.data()), chunk.size(), luaName.c_str(), "t") != LUA_OK) {
        std::string message = "code module " + chunkName + " does not compile: " + LuaErrorText(L, -1);
        lua_settop(L, base);
        throw CodeModuleError(message);
    }

    m_instructionsRun = 0;
    m_instructionLimit = CodeModuleSettings::Current().loadInstructionLimit;
    m_limitReached = false;
    lua_sethook(L, &CodeModules::CountInstructions, LUA_MASKCOUNT, kHookStep);
    struct HookOff {
        lua_State* L;
        ~HookOff() { lua_sethook(L, nullptr, 0, 0); }
    } hookOff{L};
    ProtectedCall(L, 0, 1, "code module " + chunkName + " failed while loading");

    // What the chunk returns is its module value, as for a file found by require.
    if (!lua_isnil(L, -1)) {
        luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
        lua_pushvalue(L, -2);
        lua_setfield(L, -2, chunkName.c_str());
    }
    lua_settop(L, base);
}

void CodeModules::CountInstructions(lua_State* L, lua_Debug*)
{
    CodeModules* self = OwnerOf(L);
    self->m_instructionsRun += kHookStep;
    if (self->m_instructionsRun <= self->m_instructionLimit)
        return;
    if (!self->m_limitReached) {
        self->m_limitReached = true;
        // From now on every instruction fails, so a pcall inside the chunk cannot swallow it.
        lua_sethook(L, &CodeModules::CountInstructions, LUA_MASKCOUNT, 1);
    }
    luaL_error(L, "stopped: ran more than %I instructions while loading (the instruction limit)",
               static_cast<lua_Integer>(self->m_instructionLimit));
}

// package.searchers entry: finds a compiled module whose metadata image has been registered.
int CodeModules::FindCompiledModule(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    CodeModules* self = OwnerOf(L);
    const auto compiled = self->m_compiled.find(name);
    if (compiled == self->m_compiled.end() || !self->m_registered.contains(name)) {
        lua_pushfstring(L, "no registered compiled module '%s'", name);
        return 1;
    }
    lua_pushcfunction(L, &CodeModules::OpenCompiledModule);
    lua_pushvalue(L, 1);
    return 2;
}

// The loader require calls with the module's name: a table of its functions.
int CodeModules::OpenCompiledModule(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const auto compiled = OwnerOf(L)->m_compiled.find(name);
    if (compiled == OwnerOf(L)->m_compiled.end())
        return luaL_error(L, "compiled module '%s' is gone", name);
    const NativeModule& module = compiled->second;
    lua_createtable(L, 0, static_cast<int>(module.functions.size()));
    for (const NativeFunction& function : module.functions) {
        PushNativeFunction(L, function.function);
        lua_setfield(L, -2, function.name.c_str());
    }
    return 1;
}

} // namespace EngineHost::Code
