#include "engine/code/CodeModules.h"

#include "engine/Engine.h"
#include "engine/MainThread.h"
#include "engine/ProcessWide.h"
#include "engine/code/ComponentTypes.h"
#include "engine/code/LuaBinding.h"
#include "engine/code/LuaCall.h"
#include "engine/code/LuaSandbox.h"
#include "engine/Log.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>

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
    auto memory = std::make_unique<LuaMemory>();
    memory->limit = CodeModuleSettings::Current().memoryLimitBytes;
    // The libraries and the binding are the host's own: they are set up before the cap counts.
    memory->cppFramesLive = true;
    lua_State* L = lua_newstate(&LuaMemory::Allocate, memory.get());
    if (!L)
        throw CodeModuleError("cannot create the Lua state: out of memory");
    lua_atpanic(L, &CodeModules::OnPanic);
    OwnerOf(L) = this;
    m_state = L;
    m_memory = std::move(memory);
    ++m_generation;
    try {
        OpenSandboxLibraries(L, &CodeModules::FindCompiledModule);
        InstallEngineBinding(L);
    } catch (...) {
        Close();
        throw;
    }
    m_memory->cppFramesLive = false;
    // Every Lua instruction counts against the budget of the entry that runs it.
    lua_sethook(L, &CodeModules::CountInstructions, LUA_MASKCOUNT, kHookStep);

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
    // Loaded code cannot give tables finalisers, so closing runs only the host's own.
    lua_close(L);
    m_memory.reset();
}

void CodeModules::CloseAndResetBudget()
{
    CodeModules& modules = Instance();
    modules.Close();
    modules.m_budget = Budget{};
    modules.m_loading = false;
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
    const std::string luaName = "@" + chunkName;
    std::string compileError;
    const auto body = [&chunk, &luaName, &chunkName, &compileError](lua_State* L) {
        if (luaL_loadbufferx(L, reinterpret_cast<const char*>(chunk.data()), chunk.size(), luaName.c_str(), "t") != LUA_OK) {
            compileError = LuaErrorText(L, -1);
            return;
        }
        lua_call(L, 0, 1);
        // What the chunk returns is its module value, as for a file found by require.
        if (!lua_isnil(L, -1)) {
            luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
            lua_pushvalue(L, -2);
            lua_setfield(L, -2, chunkName.c_str());
        }
    };
    const bool wasLoading = std::exchange(m_loading, true);
    struct LoadingEnds {
        bool& loading;
        bool before;
        ~LoadingEnds() { loading = before; }
    } loadingEnds{m_loading, wasLoading};
    RunProtected("code module " + chunkName + " failed while loading", CodeModuleSettings::Current().loadInstructionLimit,
                 "while loading", body);
    if (!compileError.empty())
        throw CodeModuleError("code module " + chunkName + " does not compile: " + compileError);
}

void CodeModules::Call(const std::string& context, const Body& body)
{
    AssertMainThread();
    RunProtected(context, CodeModuleSettings::Current().callInstructionLimit, "in one call", body);
}

namespace {

struct BodyRun {
    const CodeModules::Body* body;
    std::exception_ptr exception;
};

} // namespace

int CodeModules::RunBody(lua_State* L)
{
    auto* run = static_cast<BodyRun*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    try {
        (*run->body)(L);
    } catch (...) {
        run->exception = std::current_exception();
    }
    return 0;
}

void CodeModules::RunProtected(const std::string& context, std::uint64_t instructionLimit, const char* limitWhere, const Body& body)
{
    lua_State* L = state();
    const int base = lua_gettop(L);
    const Budget outer = std::exchange(m_budget, Budget{.run = 0, .limit = instructionLimit, .reached = false, .where = limitWhere});
    lua_sethook(L, &CodeModules::CountInstructions, LUA_MASKCOUNT, kHookStep);
    BodyRun run{&body, nullptr};
    const auto started = std::chrono::steady_clock::now();
    int status = LUA_OK;
    {
        const LuaFramesRun counting(L);
        lua_pushcfunction(L, &CodeModules::RunBody);
        lua_pushlightuserdata(L, &run);
        status = lua_pcall(L, 1, 0, 0);
    }
    m_budget = outer;
    lua_sethook(L, &CodeModules::CountInstructions, LUA_MASKCOUNT, outer.reached ? 1 : kHookStep);
    // The watchdog: the frame is not stopped, but a call this long shows as one error line.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (took.count() > CodeModuleSettings::Current().slowCallSeconds)
        Log::Write(LogLevel::Error, fmt::format("{} held the main thread for {:.3f} s", context, took.count()), "");
    if (status != LUA_OK) {
        std::string message = context + ": " + LuaErrorText(L, -1);
        lua_settop(L, base);
        throw CodeModuleError(message);
    }
    lua_settop(L, base);
    if (run.exception)
        std::rethrow_exception(run.exception);
}

int CodeModules::OnPanic(lua_State* L)
{
    // Only reached by a Lua error outside every protected call, which the host never makes:
    // said loudly, since Lua aborts after this.
    Log::Write(LogLevel::Error, "Lua error outside a protected call: " + LuaErrorText(L, -1), "");
    return 0;
}

void CodeModules::CountInstructions(lua_State* L, lua_Debug*)
{
    Budget& budget = OwnerOf(L)->m_budget;
    const int step = lua_gethookcount(L);
    budget.run += static_cast<std::uint64_t>(step);
    if (budget.run <= budget.limit) {
        if (step != kHookStep) // a coroutine stopped by an earlier entry's budget
            lua_sethook(L, &CodeModules::CountInstructions, LUA_MASKCOUNT, kHookStep);
        return;
    }
    if (!budget.reached) {
        budget.reached = true;
        // From now on every instruction fails, so a pcall inside the chunk cannot swallow it.
        lua_sethook(L, &CodeModules::CountInstructions, LUA_MASKCOUNT, 1);
    }
    luaL_error(L, "stopped: ran more than %I instructions %s (the instruction limit)", static_cast<lua_Integer>(budget.limit),
               budget.where);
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
