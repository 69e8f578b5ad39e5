#pragma once

#include "engine/code/CodeModuleError.h"
#include "engine/code/LuaMemory.h"
#include "engine/code/MetadataImage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <lua.hpp>

namespace EngineHost::Code {

// Outcome of registering a metadata image.
enum class RegisterResult : int {
    Success = 0,
    NotMetadataImage = 1, // the bytes are not a well-formed image
    NotImplemented = 2, // the image asks for a version or feature this loader lacks
    NoMatchingModule = 3, // no compiled module has the interface the image describes
    ModuleNotCompiled = 4, // superset mode, but the named module is not compiled into the app
    AlreadyRegistered = 5,
    BadMode = 6,
};

std::string_view RegisterResultName(RegisterResult result);

// Registration modes.
inline constexpr int kConsistentMode = 0; // the image lists exactly the compiled functions
inline constexpr int kSupersetMode = 1; // the image lists at least the compiled functions

// Process-wide settings of the code modules. Any thread; the memory limit is taken when the
// state opens, the others at each call.
struct CodeModuleSettings {
    // A chunk that runs more Lua instructions than this while it loads is stopped.
    std::uint64_t loadInstructionLimit = 100'000'000;
    // The same for every other call from the engine into Lua: a component step, a scene
    // builder, a hot-fix callback.
    std::uint64_t callInstructionLimit = 20'000'000;
    // What the state may hold; past it an allocation fails as Lua's "not enough memory".
    std::size_t memoryLimitBytes = std::size_t{256} << 20;
    // A single call into Lua that takes longer than this on the main thread is reported.
    double slowCallSeconds = 1.0;
    // The longest string string.rep, string.gsub and string.format may make.
    std::size_t stringResultLimitBytes = std::size_t{64} << 20;
    // Estimated matcher steps above which string.find, match, gmatch and gsub refuse a pattern.
    std::uint64_t patternWorkLimit = 50'000'000;

    static CodeModuleSettings Current();
    static void Set(CodeModuleSettings settings);
};

// The game's hot-update code: one Lua 5.4 state for the process, created on first use and
// closed when the engine shuts down. Its libraries are base, string, table, math and utf8,
// plus `require`, which finds only modules loaded by earlier chunks and compiled modules whose
// metadata image has been registered. Nothing in it reaches files, processes or binary chunks.
// Every entry from C++ runs in one protected call under an instruction budget, the state's
// memory is capped (CodeModuleSettings), and the string functions that could run unbounded in
// one C call are capped too. Main thread only.
class CodeModules {
public:
    static CodeModules& Instance();

    // The app's compiled-in modules, added at start-up; a module of the same name is replaced.
    // They stay across Close.
    void AddCompiledModule(NativeModule module);
    bool HasCompiledModule(const std::string& name) const { return m_compiled.contains(name); }

    // Checks `image` against the compiled module it names; on success `require` of that module
    // returns a table of its functions.
    RegisterResult RegisterNativeInterface(std::span<const std::uint8_t> image, int mode);
    bool IsRegistered(const std::string& moduleName) const { return m_registered.contains(moduleName); }

    // Runs one chunk of Lua source. Its globals stay for every later chunk; a value it returns
    // becomes what `require(chunkName)` gives. Throws CodeModuleError for a binary chunk, a
    // chunk that does not compile, raises an error or runs past the instruction limit.
    void Load(std::span<const std::uint8_t> chunk, const std::string& chunkName);
    void Load(std::string_view source, const std::string& chunkName);

    // Runs Lua for the engine: `body` pushes a function and its arguments and calls it with
    // lua_call, inside one protected call under the call instruction budget. Since a Lua error
    // leaves `body` by longjmp, it holds no C++ objects of its own while it uses the Lua API.
    // A Lua error (the budget and the memory cap included) throws CodeModuleError with
    // "`context`: <Lua's message>"; a C++ exception thrown by `body` comes out as it is.
    using Body = std::function<void(lua_State* L)>;
    void Call(const std::string& context, const Body& body);
    // Bytes the open state holds (0 when none is open).
    std::size_t memoryInUse() const { return m_memory ? m_memory->used : 0; }
    // Whether a chunk is being loaded right now.
    bool loading() const { return m_loading; }

    // The state, created on first use.
    lua_State* state();
    // Counts the states opened so far; tells holders of Lua references whether theirs still
    // lives.
    std::uint64_t generation() const { return m_generation; }
    // The state when it is open and is the one of `generation`; null otherwise.
    lua_State* StateOf(std::uint64_t generation) const;

    // Closes the state: every registration, loaded definition and Lua component type goes.
    void Close();
    // Close, and no entry's run budget nor a load left marked as running: the next launch in
    // this process opens a fresh state with no registrations (the compiled modules stay).
    static void CloseAndResetBudget();

    ~CodeModules();

private:
    CodeModules() = default;
    void OpenState();
    static int FindCompiledModule(lua_State* L);
    static int OpenCompiledModule(lua_State* L);
    static void CountInstructions(lua_State* L, lua_Debug* debug);
    static int RunBody(lua_State* L);
    static int OpenLibraries(lua_State* L);
    static int OnPanic(lua_State* L);
    // One entry from C++ with its own instruction budget; the budget of an entry it interrupts
    // is taken up again after it. The finalisers that came due during an outermost entry run
    // after it.
    void RunProtected(
        const std::string& context, std::uint64_t instructionLimit, const char* limitWhere, const Body& body);
    // Each due finaliser in a call of its own, with its own budget; errors are error lines.
    void RunDueFinalisers();
    // Before closing: every finaliser still waiting, all within one call budget.
    void RunFinalisersBeforeClose();

    struct Budget {
        std::uint64_t run = 0;
        std::uint64_t limit = 0;
        bool reached = false;
        const char* where = "";
    };

    lua_State* m_state = nullptr;
    std::unique_ptr<LuaMemory> m_memory; // the allocator's counter of m_state
    std::uint64_t m_generation = 0;
    std::map<std::string, NativeModule> m_compiled;
    std::set<std::string> m_registered; // module names, for the open state
    Budget m_budget; // of the entry running now; none outside an entry
    bool m_loading = false;
    int m_entries = 0; // entries from C++ running now, nested ones included
    bool m_finalising = false; // due finalisers are being run
};

} // namespace EngineHost::Code
