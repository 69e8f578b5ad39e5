/*
 * Drives the Lua code module host through its cycle: compiled functions offered by the program,
 * metadata images that make them visible to require, source chunks that define globals, and
 * closing. An image is accepted by comparing its function names with those of the compiled module,
 * exactly in consistent mode and as a superset otherwise. The chunks of one test share a Lua
 * state, so what one defines is there for the next until the state is closed. Settings are
 * process-wide, and the fixture puts them back after each test.
 */
#include "engine/code/CodeModules.h"

#include "engine/Engine.h"
#include "CodeModulesFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace EngineHost;
using namespace EngineHost::Code;

namespace {

int Add(lua_State* L)
{
    lua_pushinteger(L, luaL_checkinteger(L, 1) + luaL_checkinteger(L, 2));
    return 1;
}

int Twice(lua_State* L)
{
    lua_pushinteger(L, 2 * luaL_checkinteger(L, 1));
    return 1;
}

// Stands for a compiled function that fails with a C++ exception, which has to reach Lua as an
// ordinary error that pcall can catch.
int Throws(lua_State*) { throw std::runtime_error("the service is not ready"); }

NativeModule Calculator() { return {"Calculator", {{"add", &Add}, {"twice", &Twice}}}; }

std::vector<std::uint8_t> Image(std::string module, std::vector<std::string> functions)
{
    return WriteMetadataImage(MetadataImage{std::move(module), std::move(functions)});
}

class CodeModulesTest : public CodeModulesFixture {
protected:
    void SetUp() override
    {
        // The base class closes the old state first. Offering the module here does not make it
        // visible to require; a test still has to register a matching image.
        CodeModulesFixture::SetUp();
        modules().AddCompiledModule(Calculator());
    }
};

TEST_F(CodeModulesTest, EveryRegistrationResult)
{
    std::vector<std::uint8_t> unsupported = Image("Calculator", {"add", "twice"});
    // Only the version byte is changed, so the image is still recognised as one and the result is
    // NotImplemented, not NotMetadataImage.
    unsupported[4] = 9; // a format version this loader does not know
    // Gives a module that exists only as Lua code, for the case where the names match but no
    // compiled functions stand behind them.
    Load("return { hello = function() return 'hi' end }", "LoadedOnly");

    struct Case {
        const char* what;
        std::vector<std::uint8_t> image;
        int mode;
        RegisterResult expected;
    };
    // The order matters, since all cases share one state. The refused images must leave Calculator
    // unregistered, so that the superset case can succeed, and only then does the last case find
    // it already registered.
    const std::vector<Case> cases = {
        {"bad mode", Image("Calculator", {"add", "twice"}), 2, RegisterResult::BadMode},
        {"negative mode", Image("Calculator", {"add", "twice"}), -1, RegisterResult::BadMode},
        {"not an image", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, kSupersetMode,
            RegisterResult::NotMetadataImage},
        {"unknown version", unsupported, kSupersetMode, RegisterResult::NotImplemented},
        {"consistent, unknown module", Image("Physics", {"add", "twice"}), kConsistentMode,
            RegisterResult::NoMatchingModule},
        {"consistent, a function missing", Image("Calculator", {"add"}), kConsistentMode,
            RegisterResult::NoMatchingModule},
        {"consistent, an extra function", Image("Calculator", {"add", "twice", "halve"}), kConsistentMode,
            RegisterResult::NoMatchingModule},
        {"superset, a function missing", Image("Calculator", {"twice"}), kSupersetMode,
            RegisterResult::NoMatchingModule},
        {"superset, module only loaded as code", Image("LoadedOnly", {"hello"}), kSupersetMode,
            RegisterResult::ModuleNotCompiled},
        {"superset, extra functions", Image("Calculator", {"twice", "halve", "add"}), kSupersetMode,
            RegisterResult::Success},
        {"again", Image("Calculator", {"add", "twice"}), kConsistentMode, RegisterResult::AlreadyRegistered},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modules().RegisterNativeInterface(c.image, c.mode), c.expected) << c.what;
}

TEST_F(CodeModulesTest, ConsistentModeAcceptsTheExactInterfaceInAnyOrder)
{
    EXPECT_EQ(modules().RegisterNativeInterface(Image("Calculator", {"twice", "add"}), kConsistentMode),
        RegisterResult::Success);
    EXPECT_TRUE(modules().IsRegistered("Calculator"));
}

TEST_F(CodeModulesTest, ResultNamesAreDistinct)
{
    // A set drops duplicates, so seven codes, 0 to 6, give seven entries only if no two results
    // share a name.
    std::set<std::string_view> names;
    for (int code = 0; code <= 6; ++code)
        names.insert(RegisterResultName(static_cast<RegisterResult>(code)));
    EXPECT_EQ(names.size(), 7u);
    EXPECT_EQ(RegisterResultName(RegisterResult::NoMatchingModule), "NoMatchingModule");
}

TEST_F(CodeModulesTest, RequireFindsACompiledModuleOnlyAfterItsImageIsRegistered)
{
    const std::string before = LoadError("local calc = require('Calculator')", "early");
    EXPECT_NE(before.find("module 'Calculator' not found"), std::string::npos) << before;
    EXPECT_NE(before.find("no registered compiled module 'Calculator'"), std::string::npos) << before;

    ASSERT_EQ(modules().RegisterNativeInterface(Image("Calculator", {"add", "twice"}), kSupersetMode),
        RegisterResult::Success);
    // The sum is 5 from add and 20 from twice, so both functions are reached through their own
    // names.
    EXPECT_EQ(Eval("require('Calculator').add(2, 3) + require('Calculator').twice(10)"), "25");
    // Tables compare by identity in Lua, so this shows that require returns the same module table
    // each time and does not build a new one.
    EXPECT_EQ(Eval("require('Calculator') == require('Calculator')"), "true");
}

TEST_F(CodeModulesTest, AnExceptionFromACompiledFunctionIsALuaError)
{
    modules().AddCompiledModule({"Service", {{"call", &Throws}}});
    ASSERT_EQ(modules().RegisterNativeInterface(Image("Service", {"call"}), kConsistentMode), RegisterResult::Success);
    // pcall returns false and then the message; select(2, ...) keeps the message alone.
    EXPECT_EQ(Eval("select(2, pcall(require('Service').call))"), "the service is not ready");
}

TEST_F(CodeModulesTest, DefinitionsOfOneModuleAreSeenByLaterOnes)
{
    Load("Greeting = function(who) return 'hello ' .. who end", "100");
    // The returned table is what require('101') yields below: the chunk's name serves as its
    // module name.
    Load("return { version = 7 }", "101");
    Load("Combined = Greeting('world') .. ' ' .. require('101').version", "102");
    EXPECT_EQ(Eval("Combined"), "hello world 7");
}

TEST_F(CodeModulesTest, BinaryChunksAreRefused)
{
    // The escape byte followed by Lua is the signature of a precompiled chunk, which Lua does not
    // verify before running it.
    const std::string error = LoadError("\x1bLua\x54 binary bytes follow", "200");
    EXPECT_NE(error.find("200"), std::string::npos) << error;
    EXPECT_NE(error.find("binary"), std::string::npos) << error;

    // Neither can loaded code turn a binary chunk into a function, nor make one.
    EXPECT_EQ(Eval("string.dump"), "nil");
    EXPECT_EQ(Eval("select(2, load('\\27Lua binary'))"), "attempt to load a binary chunk (mode is 't')");
    // Asking for mode 'b' makes no difference: the message still names mode 't', so the caller's
    // mode cannot widen what is accepted.
    EXPECT_EQ(Eval("select(2, load('\\27Lua binary', 'x', 'b'))"), "attempt to load a binary chunk (mode is 't')");
    EXPECT_EQ(Eval("load('return 6 * 7')()"), "42");
    // The environment argument must still be passed on, or x would be looked up among the globals
    // and give nil.
    EXPECT_EQ(Eval("load('return x', 'env', 't', { x = 'from env' })()"), "from env");
}

TEST_F(CodeModulesTest, SyntaxAndRuntimeErrorsCarryLuasMessageAndTheChunkName)
{
    const std::string syntax = LoadError("local x = = 1", "310");
    EXPECT_NE(syntax.find("code module 310 does not compile"), std::string::npos) << syntax;
    EXPECT_NE(syntax.find("310:1: unexpected symbol near '='"), std::string::npos) << syntax;

    const std::string runtime = LoadError("local t = nil\nreturn t.field", "311");
    EXPECT_NE(runtime.find("code module 311 failed while loading"), std::string::npos) << runtime;
    EXPECT_NE(runtime.find("311:2: attempt to index a nil value (local 't')"), std::string::npos) << runtime;

    // A table without __tostring has no text of its own, so the error names the type of the value
    // instead.
    const std::string raised = LoadError("error({ code = 5 })", "312");
    EXPECT_NE(raised.find("(error object is a table value)"), std::string::npos) << raised;

    // A failed chunk leaves the state usable.
    EXPECT_EQ(Eval("1 + 1"), "2");
}

TEST_F(CodeModulesTest, EndlessLoopIsStoppedByTheInstructionLimit)
{
    CodeModuleSettings settings;
    // Kept small so that the endless loops end quickly; the fixture restores the earlier settings
    // in TearDown.
    settings.loadInstructionLimit = 200'000;
    CodeModuleSettings::Set(settings);
    const char* loops[] = {
        "while true do end",
        // A chunk that catches the stop and goes on is stopped all the same.
        "while true do pcall(function() while true do end end) end",
    };
    for (const char* loop : loops) {
        const std::string error = LoadError(loop, "400");
        EXPECT_NE(error.find("code module 400 failed while loading"), std::string::npos) << loop << ": " << error;
        EXPECT_NE(error.find("more than 200000 instructions while loading"), std::string::npos)
            << loop << ": " << error;
    }
    // The budget is per chunk: a short chunk afterwards runs.
    EXPECT_EQ(Eval("'fine'"), "fine");
    // A call made after loading has the call budget, not the load budget.
    Load("function Spin(n) local s = 0 for i = 1, n do s = s + i end return s end", "401");
    lua_Integer sum = 0;
    modules().Call("spin", [&sum](lua_State* L) {
        lua_getglobal(L, "Spin");
        // A million rounds cannot fit in the 200000 instructions of the load limit, so the call
        // finishes only under its own budget. The sum is 1000000 * 1000001 / 2 = 500000500000.
        lua_pushinteger(L, 1'000'000);
        lua_call(L, 1, 1);
        sum = lua_tointeger(L, -1);
    });
    EXPECT_EQ(sum, 500000500000);
}

TEST_F(CodeModulesTest, NoFileProcessOrDebugAccess)
{
    for (const char* name : {"io", "os", "debug", "dofile", "loadfile", "package.loadlib", "package.cpath",
             "package.path", "package.searchpath"})
        EXPECT_EQ(Eval(name), "nil") << name;
    // Stock Lua has four searchers, among them those that look for files and C libraries.
    EXPECT_EQ(Eval("#package.searchers"), "2");
    for (const char* library : {"string.format", "table.concat", "math.floor", "utf8.char", "require", "pcall"})
        EXPECT_EQ(Eval("type(" + std::string(library) + ")"), "function") << library;
    const std::string error = LoadError("require('io')", "500");
    EXPECT_NE(error.find("module 'io' not found"), std::string::npos) << error;
}

TEST_F(CodeModulesTest, PrintWritesToTheEngineLog)
{
    TestSupport::LogCapture capture;
    Load("print('loaded', 3, nil)", "600");
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "loaded\t3\tnil"));
}

TEST_F(CodeModulesTest, ClosingDropsRegistrationsAndDefinitionsButKeepsCompiledModules)
{
    ASSERT_EQ(modules().RegisterNativeInterface(Image("Calculator", {"add", "twice"}), kSupersetMode),
        RegisterResult::Success);
    Load("Kept = 1", "700");
    // The generation identifies one opening of the state. After Close the old number finds no
    // state, even though Eval has opened a new one by then.
    const std::uint64_t first = modules().generation();
    modules().Close();
    EXPECT_FALSE(modules().IsRegistered("Calculator"));
    EXPECT_EQ(Eval("Kept"), "nil");
    EXPECT_NE(modules().generation(), first);
    EXPECT_EQ(modules().StateOf(first), nullptr);
    EXPECT_EQ(modules().RegisterNativeInterface(Image("Calculator", {"add", "twice"}), kSupersetMode),
        RegisterResult::Success);
}

TEST_F(CodeModulesTest, TheEnginesQuitClosesTheState)
{
    {
        Engine engine;
        Load("Alive = true", "800");
        // Shows that a state was open while the engine lived, so the null after the block is due
        // to the engine's end.
        EXPECT_NE(modules().StateOf(modules().generation()), nullptr);
    }
    EXPECT_EQ(modules().StateOf(modules().generation()), nullptr);
}

} // namespace
