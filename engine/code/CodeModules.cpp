#include "engine/code/CodeModules.h"

#include "engine/Engine.h"
#include "engine/MainThread.h"
#include "engine/ProcessWide.h"
#include "engine/code/ComponentTypes.h"
#include "engine/code/LuaBinding.h"
#include "engine/code/LuaCall.h"
#include "engine/code/LuaFinalisers.h"
#include "engine/code/LuaSandbox.h"
#include "engine/Log.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

namespace EngineHost::Code {
namespace {

// The count hook fires every this many instructions; the budget is checked in these steps.
constexpr int kHookStep = 1000;
// Due finalisers run after one outermost entry; the rest wait for the next.
constexpr int kFinalisersPerPass = 256;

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
    case RegisterResult::Success:
        return "Success";
    case RegisterResult::NotMetadataImage:
        return "NotMetadataImage";
    case RegisterResult::NotImplemented:
        return "NotImplemented";
    case RegisterResult::NoMatchingModule:
        return "NoMatchingModule";
    case RegisterResult::ModuleNotCompiled:
        return "ModuleNotCompiled";
    case RegisterResult::AlreadyRegistered:
        return "AlreadyRegistered";
    case RegisterResult::BadMode:
        return "BadMode";
    }
    return "Unknown";
}

CodeModuleSettings CodeModuleSettings::Current() { return ProcessWide<CodeModuleSettings>::Get(); }

void CodeModuleSettings::Set(CodeModuleSettings settings) { ProcessWide<CodeModuleSettings>::Set(settings); }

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
    const bool matches = mode == kConsistentMode
        ? listed == present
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
    // The cap counts from the first byte: a limit too small for the libraries themselves is a
    // state that cannot be opened, reported like any other error.
    lua_State* L = lua_newstate(&LuaMemory::Allocate, memory.get());
    if (!L)
        throw CodeModuleError(
            fmt::format("cannot create the Lua state: not enough memory (the limit is {} bytes)", memory->limit));
    lua_atpanic(L, &CodeModules::OnPanic);
    OwnerOf(L) = this;
    // The libraries and the binding are set up inside a protected call, so running out of
    // memory there (or any other error) is an error of this opening, never Lua's panic.
    lua_pushcfunction(L, &CodeModules::OpenLibraries);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
        const std::string why = LuaErrorText(L, -1);
        lua_close(L);
        throw CodeModuleError(
            fmt::format("cannot open the Lua state's libraries: {} (the limit is {} bytes)", why, memory->limit));
    }
    m_state = L;
    m_memory = std::move(memory);
    ++m_generation;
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
    RunFinalisersBeforeClose();
    lua_State* L = std::exchange(m_state, nullptr);
    ComponentTypes::RemoveLoadedCodeTypes();
    // Loaded code's finalisers have run above, so closing runs only the host's own: it ends.
    lua_close(L);
    m_memory.reset();
}

void CodeModules::CloseAndResetBudget()
{
    CodeModules& modules = Instance();
    modules.Close();
    modules.m_budget = Budget{};
    modules.m_loading = false;
    modules.m_entries = 0;
    modules.m_finalising = false;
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
        if (luaL_loadbufferx(L, reinterpret_cast<const char*>(chunk.data()), chunk.size(), luaName.c_str(), "t") !=
            LUA_OK) {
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
    RunProtected("code module " + chunkName + " failed while loading",
        CodeModuleSettings::Current().loadInstructionLimit, "while loading", body);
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

void CodeModules::RunProtected(
    const std::string& context, std::uint64_t instructionLimit, const char* limitWhere, const Body& body)
{
    lua_State* L = state();
    const int base = lua_gettop(L);
    const Budget outer =
        std::exchange(m_budget, Budget{.run = 0, .limit = instructionLimit, .reached = false, .where = limitWhere});
    lua_sethook(L, &CodeModules::CountInstructions, LUA_MASKCOUNT, kHookStep);
    BodyRun run{&body, nullptr};
    const auto started = std::chrono::steady_clock::now();
    int status = LUA_OK;
    {
        const LuaFramesRun counting(L);
        lua_pushcfunction(L, &CodeModules::RunBody);
        lua_pushlightuserdata(L, &run);
        ++m_entries;
        status = lua_pcall(L, 1, 0, 0);
        --m_entries;
    }
    m_budget = outer;
    lua_sethook(L, &CodeModules::CountInstructions, LUA_MASKCOUNT, outer.reached ? 1 : kHookStep);
    // The watchdog: the frame is not stopped, but a call this long shows as one error line.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (took.count() > CodeModuleSettings::Current().slowCallSeconds)
        Log::Write(LogLevel::Error, fmt::format("{} held the main thread for {:.3f} s", context, took.count()), "");
    std::optional<std::string> failure;
    if (status != LUA_OK)
        failure = context + ": " + LuaErrorText(L, -1);
    lua_settop(L, base);
    if (m_entries == 0)
        RunDueFinalisers();
    if (failure)
        throw CodeModuleError(*failure);
    if (run.exception)
        std::rethrow_exception(run.exception);
}

namespace {

// Sets a flag for its lifetime.
class RaisedWhileAlive {
public:
    explicit RaisedWhileAlive(bool& flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    ~RaisedWhileAlive() { m_flag = false; }
    RaisedWhileAlive(const RaisedWhileAlive&) = delete;
    RaisedWhileAlive& operator=(const RaisedWhileAlive&) = delete;

private:
    bool& m_flag;
};

// "finaliser (__gc) of <chunk>:<line>" for the function on top of the stack, left there.
std::string FinaliserName(lua_State* L)
{
    if (lua_type(L, -2) != LUA_TFUNCTION)
        return "finaliser (__gc)";
    lua_Debug where{};
    lua_pushvalue(L, -2);
    lua_getinfo(L, ">S", &where);
    return fmt::format("finaliser (__gc) of {}:{}", where.short_src, where.linedefined);
}

} // namespace

void CodeModules::RunDueFinalisers()
{
    if (m_finalising || !m_state || !AnyFinaliserDue(m_state))
        return;
    const RaisedWhileAlive finalising(m_finalising);
    // Finalisers that make garbage with finalisers of their own make more work for the next
    // entry, not an endless pass.
    for (int i = 0; i < kFinalisersPerPass; ++i) {
        bool ran = false;
        // The call's name is read when it ends, so the body can name the finaliser it found.
        std::string name = "finaliser (__gc)";
        try {
            Call(name, [&ran, &name](lua_State* L) {
                if (!PushNextDueFinaliser(L))
                    return;
                ran = true;
                name = FinaliserName(L);
                lua_call(L, 1, 0);
            });
        } catch (const std::exception& error) {
            Log::Write(LogLevel::Error, error.what(), "");
        }
        if (!ran)
            return;
    }
}

void CodeModules::RunFinalisersBeforeClose()
{
    if (m_finalising || !m_state)
        return;
    const RaisedWhileAlive finalising(m_finalising);
    // As Lua would at close, every waiting finaliser runs, garbage or not; but all of them
    // within one call budget: a state whose finalisers will not end is closed without them.
    int failed = 0;
    std::string firstError;
    try {
        Call("closing the code modules", [&failed, &firstError](lua_State* L) {
            lua_gc(L, LUA_GCCOLLECT);
            MakeEveryFinaliserDue(L);
            while (PushNextDueFinaliser(L)) {
                if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
                    if (failed++ == 0)
                        firstError = LuaErrorText(L, -1);
                    lua_pop(L, 1);
                }
            }
        });
    } catch (const std::exception& error) {
        Log::Write(LogLevel::Error, error.what(), "");
    }
    if (failed > 0)
        Log::Write(LogLevel::Error,
            fmt::format("closing the code modules: {} finaliser(s) (__gc) failed, the first: {}", failed, firstError),
            "");
}

int CodeModules::OpenLibraries(lua_State* L)
{
    OpenSandboxLibraries(L, &CodeModules::FindCompiledModule);
    InstallEngineBinding(L);
    return 0;
}

int CodeModules::OnPanic(lua_State* L)
{
    // Unreachable by design: the host makes every call that can raise (state opening, bodies,
    // error texts) inside lua_pcall, and outside one it uses only calls that never raise. No
    // recovery point is kept for a panic: Lua resets the whole thread before calling this, so
    // no state could be trusted after a jump out of it. Said loudly, since Lua aborts after this.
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
    luaL_error(L, "stopped: ran more than %I instructions %s (the instruction limit)",
        static_cast<lua_Integer>(budget.limit), budget.where);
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
