// Hostile or faulty Lua against the engine: each case must end in a contained error while the
// frames go on, never a hang, a crash or an abort.
#include "engine/Engine.h"
#include "engine/code/ComponentTypes.h"
#include "engine/code/LuaCall.h"
#include "engine/code/LuaComponent.h"
#include "engine/code/LuaStringLimits.h"
#include "engine/code/SceneDescription.h"
#include "CodeModulesFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace EngineHost;
using namespace EngineHost::Code;

namespace {

// Runs each case against a live engine with small limits, so that runaway code is stopped quickly.
// The log capture is how the tests see errors that the engine contains instead of throwing.
class CodeSafetyTest : public CodeModulesFixture {
protected:
    void SetUp() override
    {
        CodeModulesFixture::SetUp();
        CodeModuleSettings settings = CodeModuleSettings::Current();
        // Loading gets ten times the budget of a call, so that chunks which prepare a test have
        // room while a runaway callback still ends soon.
        settings.loadInstructionLimit = 2'000'000;
        settings.callInstructionLimit = 200'000;
        settings.memoryLimitBytes = std::size_t{16} << 20;
        CodeModuleSettings::Set(settings);
        CodeModules::CloseAndResetBudget(); // the memory limit is taken when the state opens
        engine = std::make_unique<Engine>();
    }
    void TearDown() override
    {
        // The engine goes before the base class restores the settings, so that any Lua run by its
        // destruction is still held to the small limits.
        engine.reset();
        CodeModulesFixture::TearDown();
    }

    // A single step is enough to complete the load. The function returns void because ASSERT_TRUE
    // needs it, and a failed assertion leaves only this helper, not the test that called it.
    void SwitchTo(const std::string& scene)
    {
        auto request = engine->scenes().LoadSceneAsync(scene);
        engine->Step(0.25);
        ASSERT_TRUE(request->isDone && !request->failed) << scene;
    }
    bool Logged(LogLevel level, const std::string& text) const { return capture.Contains(level, text); }
    // Counts matching lines, for tests where it matters that an error was logged once per frame or
    // once in total, not merely that it appeared.
    long ErrorLines(const std::string& text) const
    {
        const auto lines = capture.Messages(LogLevel::Error);
        return std::count_if(lines.begin(), lines.end(),
            [&text](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    // Error lines and contained exceptions together.
    bool Reported(const std::string& text) const
    {
        return Logged(LogLevel::Exception, text) || Logged(LogLevel::Error, text);
    }

    std::unique_ptr<Engine> engine;
    TestSupport::LogCapture capture;
};

// A component that counts its frames, to show that the frames go on.
constexpr const char* kTicker = R"(
engine.register_component('Ticker', { update = function(self) Ticks = (Ticks or 0) + 1 end })
)";

} // namespace

TEST_F(CodeSafetyTest, AnEndlessLoopInAnyStepIsStoppedByTheBudgetAndLaterFramesRun)
{
    Load(kTicker, "200");
    struct Case {
        const char* step;
        const char* context; // how the error line names where it ran
    };
    // Four cases loop inside a component's step and one inside the scene builder; the error has to
    // name the place that ran, by component and object or by scene.
    const Case kCases[] = {
        {"awake", "component Spinner on 'spinner', awake"},
        {"start", "component Spinner on 'spinner', start"},
        {"update", "component Spinner on 'spinner', update"},
        {"destroy", "component Spinner on 'spinner', destroy"},
        {"builder", "scene 'spinning'"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.step);
        capture.Clear();
        const std::string step = c.step;
        // Each round registers the same names again, so a later registration has to take the place
        // of the earlier one. In the builder case the component has no steps, and the loop comes
        // after both objects have been created.
        Load("engine.register_component('Spinner', { " +
                (step == "builder" ? std::string() : step + " = function(self) while true do end end") +
                " })\n"
                "engine.register_scene('spinning', function(scene)\n"
                "  scene:create_object('ticker'):add_component('Ticker')\n"
                "  scene:create_object('spinner'):add_component('Spinner')\n" +
                (step == "builder" ? "  while true do end\n" : "") +
                "end)\n"
                "engine.register_scene('empty', function(scene) end)\n",
            "201");
        // Ticker adds to a global that outlives the scene, so the count has to start from zero in
        // every round.
        Load("Ticks = 0", "202");
        const auto started = std::chrono::steady_clock::now();
        engine->scenes().LoadSceneAsync("spinning"); // a builder stopped fails the switch
        engine->Step(0.25);
        engine->Step(0.25);
        engine->Step(0.25);
        SwitchTo("empty"); // the destruction steps run here
        // The time limit is deliberately generous: it only tells a stopped loop from a hang, while
        // the message below shows what stopped it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
            << "stopped by the budget, not by time";
        EXPECT_TRUE(Reported(std::string(c.context) +
            ": stopped: ran more than 200000 instructions in one call (the instruction limit)"))
            << c.context;
        // The three steps above give three ticks, and the step that switches to the empty scene
        // adds none. In the builder case the scene's load fails, so no tick count is expected of
        // it.
        if (step != "builder") {
            EXPECT_EQ(Eval("Ticks"), "3") << "the other component's frames ran";
        }
    }
}

TEST_F(CodeSafetyTest, CatchingTheStopWithPcallDoesNotOutlastTheBudget)
{
    // The inner pcall swallows the stop and the outer loop tries again, so a stop raised just once
    // would never end the call.
    Load("engine.register_component('Stubborn', { update = function(self)\n"
         "  while true do pcall(function() while true do end end) end\n"
         "end })\n"
         "engine.register_scene('stubborn', function(scene) scene:create_object('s'):add_component('Stubborn') end)",
        "210");
    // The switch itself has to succeed: an update that is stopped is an error of the component,
    // not of the scene's load.
    SwitchTo("stubborn");
    engine->Step(0.25);
    EXPECT_TRUE(Reported("component Stubborn on 's', update: stopped"));
    // The budget belongs to the call: the next one starts afresh.
    EXPECT_EQ(Eval("1 + 1"), "2");
}

TEST_F(CodeSafetyTest, CollectorControlsAreRefused)
{
    for (const char* option :
        {"stop", "restart", "incremental", "generational", "setpause", "setstepmul", "isrunning"}) {
        // These options could switch the collector off or slow it down, so the wrapper raises an
        // error for each of them.
        const std::string error = LoadError(std::string("collectgarbage('") + option + "')");
        EXPECT_NE(error.find("is not available to loaded code"), std::string::npos) << option << ": " << error;
    }
    // The collecting and counting forms stay available, and an empty result means that the whole
    // chunk ran without an error.
    EXPECT_EQ(
        LoadError(
            "collectgarbage(); collectgarbage('collect'); collectgarbage('step'); assert(collectgarbage('count') > 0)"),
        "");
    // Ordinary metatables still work, and can be changed later.
    EXPECT_EQ(Eval("setmetatable(setmetatable({}, { __index = { a = 1 } }), { __index = { a = 2 } }).a"), "2");
}

TEST_F(CodeSafetyTest, FinalisersRunOnceAfterTheCallThatCollectedTheirTables)
{
    // Lua's rules: the __gc in the metatable when the table dies is called, once, with the
    // table; only a metatable that had __gc when it was set counts; setting it again re-arms.
    Load("Calls = {}\n"
         "function Sorted() local c = { table.unpack(Calls) } table.sort(c) return table.concat(c, ',') end\n"
         "local mt = { __gc = function(t) Calls[#Calls + 1] = t.name end }\n"
         "setmetatable({ name = 'a' }, mt)\n"
         "local late = setmetatable({ name = 'late' }, {})\n"
         "getmetatable(late).__gc = function() Calls[#Calls + 1] = 'late' end\n"
         "local changed = setmetatable({ name = 'b' }, { __gc = function() Calls[#Calls + 1] = 'old' end })\n"
         "getmetatable(changed).__gc = function(t) Calls[#Calls + 1] = t.name .. ' new' end\n"
         "Kept = setmetatable({ name = 'kept' }, mt)\n"
         "late, changed = nil, nil\n"
         "collectgarbage()\n"
         "InsideTheCall = #Calls\n",
        "250");
    EXPECT_EQ(Eval("InsideTheCall"), "0") << "not run by the collector, with its hooks off";
    // The table named late had no __gc when its metatable was set, so it is not finalised. The one
    // named b runs the function found when it died, not the one it was set with. The list is
    // sorted because the order of finalisers is not what is tested.
    EXPECT_EQ(Eval("Sorted()"), "a,b new");
    Load("collectgarbage() collectgarbage()", "251");
    EXPECT_EQ(Eval("Sorted()"), "a,b new") << "each ran once";
    // Resurrected by its finaliser and armed again, a table is finalised again.
    Load("local mt = {} mt.__gc = function(t) Calls[#Calls + 1] = 'again' if #Calls < 5 then setmetatable(t, mt) end "
         "end\n"
         "setmetatable({}, mt) collectgarbage()",
        "252");
    // Calls holds two entries before chunk 252. Its collection adds a third, and as 3 is less than
    // 5 the table is armed again; this chunk makes it four and arms it once more; the next makes
    // it five and stops, which gives three entries of again.
    Load("collectgarbage()", "253");
    Load("collectgarbage()", "254");
    EXPECT_EQ(Eval("Sorted()"), "a,again,again,again,b new");
    EXPECT_EQ(Eval("Kept.name"), "kept") << "a live table keeps its finaliser waiting";
    // Refused by a protected metatable, setmetatable leaves the new metatable's __gc in place.
    EXPECT_EQ(LoadError("local mt = { __gc = function() end } local t = setmetatable({}, { __metatable = 1 })\n"
                        "local ok, why = pcall(setmetatable, t, mt)\n"
                        "assert(not ok and why:find('protected metatable') and rawget(mt, '__gc'))"),
        "");
}

TEST_F(CodeSafetyTest, AnEndlessFinaliserIsStoppedByTheBudgetAndLaterFramesRun)
{
    Load(kTicker, "260");
    // Every update leaves three dead tables: one finaliser loops, one raises and one counts.
    // Collecting inside the update makes them due in the same frame, so one bad finaliser must not
    // keep the others from running.
    Load("engine.register_component('Litter', { update = function(self)\n"
         "  setmetatable({}, { __gc = function() while true do end end })\n"
         "  setmetatable({}, { __gc = function() error('finaliser failed') end })\n"
         "  setmetatable({}, { __gc = function() Finalised = (Finalised or 0) + 1 end })\n"
         "  collectgarbage()\n"
         "end })\n"
         "engine.register_scene('litter', function(scene)\n"
         "  scene:create_object('ticker'):add_component('Ticker')\n"
         "  scene:create_object('litter'):add_component('Litter')\n"
         "end)\n",
        "261");
    Load("Ticks = 0", "262");
    const auto started = std::chrono::steady_clock::now();
    engine->scenes().LoadSceneAsync("litter");
    engine->Step(0.25);
    engine->Step(0.25);
    engine->Step(0.25);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
        << "stopped by the budget, not by time";
    // One line per frame for each faulty finaliser, over three frames. The prefix 261:2 is the
    // chunk and line where the function was defined, which tells the two apart.
    EXPECT_EQ(ErrorLines("finaliser (__gc) of 261:2: stopped: ran more than 200000 instructions in one call"), 3);
    EXPECT_EQ(ErrorLines("finaliser (__gc) of 261:3: 261:3: finaliser failed"), 3);
    EXPECT_EQ(Eval("Finalised"), "3") << "the others still ran";
    EXPECT_EQ(Eval("Ticks"), "3") << "the other component's frames ran";
}

TEST_F(CodeSafetyTest, ClosingRunsTheWaitingFinalisersWithinOneBudgetAndEnds)
{
    // Keep is still reachable when the state closes and the second table is already garbage;
    // closing has to finalise both, and engine.log still has to work at that point.
    Load("Keep = setmetatable({}, { __gc = function() engine.log('live table finalised at close') end })\n"
         "setmetatable({}, { __gc = function() engine.log('garbage finalised at close') end })",
        "270");
    modules().Close();
    EXPECT_TRUE(Logged(LogLevel::Info, "live table finalised at close"));
    EXPECT_TRUE(Logged(LogLevel::Info, "garbage finalised at close"));

    Load(
        "Keep = {} for i = 1, 3 do Keep[i] = setmetatable({}, { __gc = function() while true do end end }) end", "271");
    const auto started = std::chrono::steady_clock::now();
    modules().Close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
        << "stopped by the budget, not by time";
    // The three failures are gathered into one line with a count and the first message, so closing
    // with many broken finalisers does not flood the log.
    EXPECT_EQ(ErrorLines("closing the code modules: 3 finaliser(s) (__gc) failed, the first: stopped: ran more than "
                         "200000 instructions in one call"),
        1);
}

TEST_F(CodeSafetyTest, StringAndTableFunctionsThatCouldRunForEverInOneCallAreRefused)
{
    // Lua's instruction count does not advance inside a library function written in C, so the
    // budget cannot interrupt these calls; they have to be refused before they start.
    struct Case {
        const char* expression;
        const char* error; // empty: runs
    };
    // Sizes are worked out before any copying: 'ab' repeated 2^30 times with a comma between needs
    // about 3 GiB. The patterns that repeat a* sixteen times before a b that never comes would try
    // a vast number of ways to split the text.
    const Case kCases[] = {
        {"string.rep('', math.maxinteger)", ""}, // nothing to copy: at once
        {"string.rep('', math.maxinteger, '')", ""},
        {"string.rep('x', 1 << 40)", "the result would pass"},
        {"string.rep('ab', 1 << 30, ',')", "the result would pass"},
        {"('a'):rep(16):find(('a*'):rep(16) .. 'b')", "pattern refused"},
        {"('a'):rep(16):match(('a*'):rep(16) .. 'b')", "pattern refused"},
        {"('a'):rep(16):gsub(('a*'):rep(16) .. 'b', '')", "pattern refused"},
        {"('a'):rep(16):gmatch(('a*'):rep(16) .. 'b')()", "pattern refused"},
        {"('x'):rep(100000):find('.*.*.*y')", "pattern refused"},
        {"string.format('%100d', 1)", "invalid conversion"},
        {"table.move({}, 1, math.maxinteger, 2)", "table.move: more than"},
        {"table.move({}, -math.maxinteger, math.maxinteger, 1)", "table.move: more than"},
        {"table.insert(setmetatable({}, { __len = function() return math.maxinteger - 1 end }), 1, 'x')",
            "table.insert: more than"},
        {"table.remove(setmetatable({}, { __len = function() return math.maxinteger end }), 1)",
            "table.remove: more than"},
        // What games do stays available.
        {"select(2, ('key=value; '):rep(20000):gsub('(%w+)=(%w+)', '%2=%1'))", ""},
        {"('2026-12-25 08:30:00'):match('(%d+)-(%d+)-(%d+) (%d+):(%d+):(%d+)')", ""},
        {"('a'):rep(1000000):find('b', 1, true)", ""},
        {"(' \"name\" : \"x\" '):rep(10000):match('\"(%w+)\"%s*:%s*\"([^\"]*)\"')", ""},
        {"('a'):rep(16):find(('a*'):rep(3) .. 'b')", ""},
        {"assert(table.move({ 1, 2, 3 }, 1, 3, 2)[4] == 3)", ""},
        {"assert(table.remove({ 1, 2, 3 }, 1) == 1)", ""},
        {"(function() local t = setmetatable({ 'a', 'b' }, { __len = function() return 2 end })\n"
         "  table.insert(t, 1, 'x') assert(t[1] == 'x' and t[3] == 'b') assert(table.remove(t, 1) == 'x' and t[1] == "
         "'a') end)()",
            ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expression);
        const auto started = std::chrono::steady_clock::now();
        // The assignment turns the expression into a statement, so that each case can be loaded as
        // a chunk.
        const std::string error = LoadError(std::string("local _ = ") + c.expression);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        if (*c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
        }
    }
}

// The bound is an estimate of matching work made from subject and pattern. These cases fix its
// range rather than its exact value, so the formula may change as long as cheap patterns stay
// cheap and explosive ones pass the ceiling.
TEST(PatternWorkBoundTest, BoundsFollowWhatCanBacktrack)
{
    constexpr std::uint64_t kCeiling = 1'000'000'000;
    struct Case {
        std::string subject;
        std::string pattern;
        std::uint64_t atLeast;
        std::uint64_t atMost;
    };
    // With 16 characters an item can take 0 to 16 of them, which is 17 choices, so a*a*b must
    // count at least 17 * 17 = 289. Past the ceiling the result stays at ceiling + 1, which keeps
    // the product from overflowing. A malformed pattern gives 0, so that Lua can report its own
    // error.
    const Case kCases[] = {
        // Items that cannot hand characters to what follows cost a pass each.
        {"hello world", "%w+%s", 1, 1000},
        {std::string(1000, 'a'), "^a+$", 1, 10'000},
        // Each quantified item that can trade characters multiplies by its longest run.
        {std::string(16, 'a'), std::string("a*a*b"), 17 * 17, 17 * 17 * 17 * 10},
        {std::string(16, 'a'), "a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", kCeiling + 1, kCeiling + 1},
        // A malformed pattern is left to Lua.
        {"abc", "[a", 0, 0},
        {"abc", "%", 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pattern);
        const std::uint64_t bound = PatternWorkBound(c.subject, c.pattern, true, kCeiling);
        EXPECT_GE(bound, c.atLeast);
        EXPECT_LE(bound, c.atMost);
    }
}

TEST_F(CodeSafetyTest, AnAllocationPastTheCapIsNotEnoughMemoryAndTheStateGoesOn)
{
    // Each entry takes about 1000 bytes, so some 16000 of them fill the 16 MiB cap, long before
    // the loop could use up its two million instructions.
    const std::string error =
        LoadError("local t = {} for i = 1, math.maxinteger do t[i] = ('x'):rep(1000) .. i end", "220");
    EXPECT_NE(error.find("code module 220 failed while loading"), std::string::npos) << error;
    EXPECT_NE(error.find("not enough memory"), std::string::npos) << error;
    EXPECT_LE(modules().memoryInUse(), std::size_t{16} << 20);
    EXPECT_EQ(Eval("1 + 1"), "2") << "the garbage went; the state still works";
}

TEST_F(CodeSafetyTest, AStateWhoseLibrariesDoNotFitItsCapFailsToOpenCleanly)
{
    // Every cap from nothing up to the first that holds the libraries: running out at each
    // point of the state's creation and of its libraries' opening is an error, never an abort.
    bool failedCreating = false;
    // Both kinds of failure must be seen before the loop ends; otherwise a step of 256 bytes would
    // have jumped over one of the phases this test is for.
    bool failedOpening = false;
    std::size_t cap = 0;
    for (;; cap += 256) {
        ASSERT_LT(cap, std::size_t{1} << 20) << "the libraries never fitted";
        CodeModuleSettings settings = CodeModuleSettings::Current();
        settings.memoryLimitBytes = cap;
        CodeModuleSettings::Set(settings);
        // The cap is read when a state opens, so the old state has to be closed for each new value
        // to count.
        CodeModules::CloseAndResetBudget();
        const std::string error = LoadError("Opened = true", "240");
        if (error.empty())
            break;
        SCOPED_TRACE(cap);
        EXPECT_NE(error.find("not enough memory"), std::string::npos) << error;
        const bool creating = error.find("cannot create the Lua state") != std::string::npos;
        const bool opening = error.find("cannot open the Lua state's libraries") != std::string::npos;
        // When the state could not be created or its libraries not opened, everything taken so far
        // must have been given back. Otherwise the state is open and only the chunk failed, so
        // memory in use is expected.
        if (creating || opening)
            EXPECT_EQ(modules().memoryInUse(), 0u) << "no state is left half open";
        else
            EXPECT_NE(error.find("code module 240 "), std::string::npos)
                << "the state opened; the chunk did not fit: " << error;
        failedCreating = failedCreating || creating;
        failedOpening = failedOpening || opening;
    }
    EXPECT_TRUE(failedCreating);
    EXPECT_TRUE(failedOpening);
    // Read without running a chunk: at this cap another chunk need not fit.
    lua_State* L = modules().state();
    lua_getglobal(L, "Opened");
    EXPECT_TRUE(lua_toboolean(L, -1)) << "the first cap that fits opens a working state (" << cap << " bytes)";
    lua_pop(L, 1);
}

TEST_F(CodeSafetyTest, ANumberRaisedIsWrittenWithoutAskingTheStateForMemory)
{
    // The text of an error is taken outside every protected call, where a failing allocation
    // would be Lua's panic: a number must not be turned into a Lua string there.
    struct Case {
        const char* raise;
        const char* text;
    };
    // Lua's error function adds a position only to string messages, so a number arrives bare. The
    // power -2^63 is a float in Lua and is written with 14 significant digits.
    for (const Case& c :
        {Case{"error(12345)", "12345"}, Case{"error(0.5)", "0.5"}, Case{"error(-2^63)", "-9.2233720368548e+18"}}) {
        SCOPED_TRACE(c.raise);
        EXPECT_EQ(LoadError(c.raise, "241"), std::string("code module 241 failed while loading: ") + c.text);
    }
    lua_State* L = modules().state();
    lua_pushnumber(L, 0.5);
    EXPECT_EQ(LuaErrorText(L, -1), "0.5");
    // lua_tolstring would change the number on the stack into a string, which takes memory; the
    // unchanged type shows that it was not used on this value.
    EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER) << "the value was left as it was";
    lua_pop(L, 1);
}

TEST_F(CodeSafetyTest, ComponentsMadeWithMemoryFullAreContainedErrors)
{
    // Memory held up to the cap by a global, then a scene with a Lua component built from a
    // description: making `self` runs out, which must be an error of that component only.
    CodeModuleSettings settings = CodeModuleSettings::Current();
    // Raised so that the filling loops run out of memory before they run out of instructions.
    settings.loadInstructionLimit = 100'000'000;
    CodeModuleSettings::Set(settings);
    Load(kTicker, "230");
    // The pcall catches the memory error, so the chunk ends normally and the global Hoard keeps
    // what it had gathered.
    Load("Hoard = {} pcall(function() while true do Hoard[#Hoard + 1] = ('x'):rep(4096) .. #Hoard end end)", "231");
    const auto description = SceneDescription::FromJson(nlohmann::json::parse(R"({"objects": [
        {"name": "a", "components": [{"type": "Ticker", "fields": {"list": [1, 2, 3, 4, 5, 6, 7, 8]}}]},
        {"name": "b", "components": [{"type": "Ticker", "fields": {"list": [1, 2, 3, 4, 5, 6, 7, 8]}}]}]})"));
    // The garbage of the first filling goes, and small values take what is left.
    Load("collectgarbage() Fill = function() Hoard[#Hoard + 1] = {} end pcall(function() while true do Fill() end end)",
        "232");
    // Twenty builds of two components make forty attempts, each of which needs memory for its
    // table and its list, so at least one has to fail even if a little room was left.
    for (int i = 0; i < 20; ++i)
        BuildScene(*engine, "full", description);
    engine->Step(0.25);
    EXPECT_TRUE(Reported("not enough memory")) << "at least one component could not be made";
    // With memory this full, even compiling a chunk fails; the host can still let go.
    EXPECT_NE(LoadError("Hoard = nil", "233").find("not enough memory"), std::string::npos);
    // The function is C++ and works on the state directly, so no chunk has to be compiled.
    // Clearing the global only makes the hoard garbage; the full collection then frees it.
    modules().Call("let go", [](lua_State* L) {
        lua_pushnil(L);
        lua_setglobal(L, "Hoard");
        lua_gc(L, LUA_GCCOLLECT);
    });
    EXPECT_EQ(Eval("'still here'"), "still here");
}

TEST_F(CodeSafetyTest, SceneObjectHandlesHideTheirMetatableAndSurviveMisuse)
{
    Load("engine.register_scene('handles', function(scene) Handle = scene:create_object('probe') end)", "240");
    SwitchTo("handles");
    // The metatable is hidden behind a string, which is what getmetatable returns. Looking up __gc
    // there finds nothing, so the next line fails by calling nil and never reaches the real
    // finaliser.
    EXPECT_EQ(Eval("getmetatable(Handle)"), "scene object");
    EXPECT_NE(LoadError("getmetatable(Handle).__gc(nil)"), "");
    // A hidden metatable is a protected one to Lua, so setmetatable refuses to replace it.
    EXPECT_NE(LoadError("setmetatable(Handle, {})"), "");
    // The collector's own function, reached from C++: with a wrong argument, and twice.
    bool nameAfterwards = true;
    // nameAfterwards starts as true, so the test also fails if this function ends before it
    // reaches the last check.
    modules().Call("finaliser twice", [&nameAfterwards](lua_State* L) {
        luaL_getmetatable(L, "EngineHost.SceneObject");
        lua_getfield(L, -1, "__gc");
        // An absolute index stays valid while values are pushed and popped, unlike one counted
        // from the top.
        const int collect = lua_gettop(L);
        // Each pass calls the finaliser with nil and then with the handle. The second pass meets a
        // handle that has already been let go, which must do no harm.
        for (int i = 0; i < 2; ++i) {
            lua_pushvalue(L, collect);
            lua_pushnil(L);
            lua_call(L, 1, 0);
            lua_pushvalue(L, collect);
            lua_getglobal(L, "Handle");
            lua_call(L, 1, 0);
        }
        lua_getglobal(L, "Handle");
        lua_getfield(L, -1, "name");
        // Swaps the two top values so that the function lies below its argument, the layout
        // lua_pcall needs.
        lua_insert(L, -2);
        nameAfterwards = lua_pcall(L, 1, 1, 0) == LUA_OK;
    });
    EXPECT_FALSE(nameAfterwards) << "a handle let go names no object";
    EXPECT_NE(LoadError("Handle:name()").find("the scene object has been destroyed"), std::string::npos);
}

TEST_F(CodeSafetyTest, AStepThatHoldsTheMainThreadLongIsReported)
{
    CodeModuleSettings settings = CodeModuleSettings::Current();
    settings.slowCallSeconds = 0; // every call counts as long
    CodeModuleSettings::Set(settings);
    Load("engine.register_component('Busy', { update = function(self) for i = 1, 1000 do end end })\n"
         "engine.register_scene('busy', function(scene) scene:create_object('worker'):add_component('Busy') end)",
        "250");
    // The engine has to call the component's update for the message to appear, and that call
    // finishes normally: being slow is reported, not stopped.
    SwitchTo("busy");
    engine->Step(0.25);
    EXPECT_TRUE(Logged(LogLevel::Error, "component Busy on 'worker', update held the main thread for"));
}

TEST_F(CodeSafetyTest, ADestroyStepThatRebuildsItselfLetsTheSwitchEnd)
{
    // Each destroy step creates a new object with the same component, so a switch that waited
    // until nothing was left would never end.
    Load("Births = 0\n"
         "engine.register_component('Phoenix', { destroy = function(self)\n"
         "  Births = Births + 1\n"
         "  Scene:create_object('phoenix'):add_component('Phoenix')\n"
         "end })\n"
         "engine.register_scene('nest', function(scene) Scene = scene "
         "scene:create_object('phoenix'):add_component('Phoenix') end)\n"
         "engine.register_scene('after', function(scene) scene:create_object('after') end)",
        "260");
    SwitchTo("nest");
    SwitchTo("after");
    EXPECT_EQ(engine->scenes().activeSceneName(), "after");
    EXPECT_EQ(engine->FindObject("phoenix"), nullptr);
    EXPECT_NE(engine->FindObject("after"), nullptr);
    // The eight are the first object and seven replacements. The one made by the eighth step is
    // removed without running its own, which is what the error line reports.
    EXPECT_EQ(Eval("Births"), "8") << "a bounded number of rounds ran their destruction steps";
    EXPECT_TRUE(
        Logged(LogLevel::Error, "scene objects were destroyed without their destruction steps at a scene switch"));
}

TEST_F(CodeSafetyTest, AChainOfAHundredThousandObjectsIsRefusedAtTheDepthCapAndDestroyed)
{
    CodeModuleSettings settings = CodeModuleSettings::Current();
    // Raised so that the depth cap, and not the instruction budget, is what ends the builder.
    settings.callInstructionLimit = 20'000'000;
    CodeModuleSettings::Set(settings);
    Load("engine.register_scene('chain', function(scene)\n"
         "  local parent = scene:create_object('link')\n"
         "  for i = 2, 100000 do parent = scene:create_object('link', parent) end\n"
         "end)\n"
         "engine.register_scene('after', function(scene) end)",
        "270");
    engine->scenes().LoadSceneAsync("chain"); // the builder fails at the cap
    engine->Step(0.25);
    EXPECT_TRUE(Reported("levels deep")) << "the chain stops at the cap with a clear error";
    std::size_t links = 0;
    // Objects made before the builder failed are still in the engine. Each link has one child at
    // most, so following the first child from the root counts the whole chain, and a loop does it
    // without deep recursion.
    for (const SceneObject* root : engine->RootObjects()) {
        for (const SceneObject* object = root; object;
             object = object->children().empty() ? nullptr : object->children().front())
            ++links;
    }
    EXPECT_EQ(links, static_cast<std::size_t>(SceneObject::kMaximumDepth));
    // Leaving the scene destroys a chain of the greatest allowed depth, which must not run out of
    // stack, and no root may be left behind.
    SwitchTo("after");
    EXPECT_TRUE(engine->RootObjects().empty());
}
