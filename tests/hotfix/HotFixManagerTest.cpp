/*
 * Pins down the two tables HotFixManager keeps and the callbacks they guard. InitHotFixFuncNames
 * reads JSON into the table behind IsHotFix and ProcessHotFixFunc; InitInjectHotFixFuncNames reads
 * a comma-separated list into the flags behind HasHotFix, InvokeHotFix and RunOwnBody, where
 * IsPlaying matters too. This state is process-wide, so the fixture resets the flags, callbacks
 * and IsPlaying around its tests, while the JSON table carries over and tests that need one build
 * it first. Replaced array allocation functions let one test run out of memory on purpose.
 */
#include "hotfix/HotFixManager.h"

#include "support/LogCapture.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

using EngineHost::LogLevel;
using Tessera::Common::Arguments;
using Tessera::GameAssets::HotFixManager;
using Tessera::GameAssets::HotFixResult;
using Tessera::GameAssets::HotFixResultType;
using Tessera::GameAssets::MissingHotFixCallbackError;
using Tessera::GameAssets::MissingHotFixResultError;

// Array allocations of this test program can be made to fail once, to show what a table
// rebuild leaves behind when memory runs out.
namespace {
// Set by a test just before the call that should run out of memory; the next array allocation
// anywhere in the program uses it up.
bool gFailNextArrayNew = false;
}

void* operator new[](std::size_t size)
{
    if (gFailNextArrayNew) {
        gFailNextArrayNew = false;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
    // for one byte.
    if (void* memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}
// The replaced operator takes its memory from malloc, so both delete forms must hand it to free.
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

// Read during static initialisation, before any test builds a table.
const bool kStartedWithoutCustomedTable =
    HotFixManager::CustomedLuaFuncs().empty() && !HotFixManager::Instance().IsHotFix(1000, 7);

static_assert(HotFixManager::sMaxNum == 1048576);
static_assert(HotFixManager::hfKeyMainPlayer + HotFixManager::hfKeyMainPlayer_PickUpitem == 1001);
static_assert(HotFixManager::hfKeyMainPlayer_ProcessAll == 2 && HotFixManager::hfKeyMainPlayer_ProcessProtection == 3);
static_assert(HotFixManager::hfKeyMainPalyer_ValidateNormalAttackTarget == 5);
static_assert(HotFixManager::hfKeyMainPalyer_ValidateAttackTarget == 6);
static_assert(HotFixManager::hfKeyMainPlayer_ProcessAI == 7 && HotFixManager::hfKeyMainPlayer_ProcessAI_Target == 8);
static_assert(HotFixManager::hfKeyMainPlayer_ProcessAI_Task == 9);
static_assert(static_cast<int>(HotFixResultType::returnOp) == 0 && static_cast<int>(HotFixResultType::continueOp) == 1);

std::vector<int> FlaggedHooks()
{
    std::vector<int> flagged;
    const auto flags = HotFixManager::InjectHotFixFuncs();
    for (std::size_t key = 0; key < flags.size(); ++key) {
        if (flags[key])
            flagged.push_back(static_cast<int>(key));
    }
    return flagged;
}

enum class Raises { Nothing, InvalidArgument, OutOfRange, ReaderError };

// Runs `action` and names the kind of error it raised.
template <class Action>
Raises RaisedBy(Action&& action)
{
    // The order of the handlers does not matter: the JSON library's own out_of_range derives from
    // its exception class, not from std::out_of_range. Other errors, such as std::bad_alloc, pass
    // through to the caller.
    try {
        action();
    } catch (const nlohmann::json::exception&) {
        return Raises::ReaderError;
    } catch (const std::out_of_range&) {
        return Raises::OutOfRange;
    } catch (const std::invalid_argument&) {
        return Raises::InvalidArgument;
    }
    return Raises::Nothing;
}

class HotFixManagerTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    // Some callbacks capture a test's local variables by reference, so they have to be dropped
    // before another test can trigger them.
    void TearDown() override { Reset(); }
    static void Reset()
    {
        HotFixManager::IsPlaying = false;
        HotFixManager::SetInvokeInjectHotFix(nullptr);
        HotFixManager::SetCallHotFixFunc(nullptr);
        // An empty list clears the hook flags. The JSON table stays as the last test built it.
        HotFixManager::InitInjectHotFixFuncNames("");
    }
    HotFixManager& manager = HotFixManager::Instance();
};

TEST_F(HotFixManagerTest, ProcessStartsWithNothingFlagged)
{
    // Uses the value taken at static initialisation, since by now an earlier test may have built a
    // table.
    EXPECT_TRUE(kStartedWithoutCustomedTable);
    EXPECT_EQ(HotFixManager::InjectHotFixFuncs().size(), 1048576u);
    EXPECT_TRUE(FlaggedHooks().empty());
    EXPECT_EQ(&HotFixManager::Instance(), &manager);
}

TEST_F(HotFixManagerTest, HasHotFixNeedsPlayingAFlagAndAKeyAboveZero)
{
    // Key 0 is flagged here on purpose: HasHotFix still answers false for it below, as it does for
    // -1 and 1048576, which lie outside the table and raise no error.
    HotFixManager::InitInjectHotFixFuncNames("0,1,187007,1048575");
    const int keys[] = {-1, 0, 1, 2, 187007, 1048575, 1048576};
    for (const int key : keys)
        EXPECT_FALSE(HotFixManager::HasHotFix(key)) << "not playing, key " << key;

    HotFixManager::IsPlaying = true;
    struct Case {
        int key;
        bool expected;
    };
    constexpr Case kCases[] = {
        {-1, false}, {0, false}, {1, true}, {2, false}, {187007, true}, {1048575, true}, {1048576, false}};
    for (const auto& c : kCases)
        EXPECT_EQ(HotFixManager::HasHotFix(c.key), c.expected) << "playing, key " << c.key;
}

TEST_F(HotFixManagerTest, CustomisedFunctionsCountTheSumOfModuleAndSubIndex)
{
    // The highest index is 1000 + 7 = 1007, giving 1008 slots. The name abc is no number but
    // passes because its module is empty; with an entry inside, such a name is refused, as the x
    // row of the next test shows.
    manager.InitHotFixFuncNames(R"({"1000":{"7":0},"2000":{},"abc":{}})");
    EXPECT_EQ(HotFixManager::CustomedLuaFuncs().size(), 1008u); // the empty modules add nothing
    struct Case {
        int module;
        int sub;
        bool expected;
    };
    // Only the sum is looked up: 1000 + 7, 1007 + 0 and -1 + 1008 all reach slot 1007. The last
    // row exceeds the 32-bit range and must read as unflagged.
    constexpr Case kCases[] = {
        {1000, 7, true},
        {1007, 0, true},
        {0, 1007, true},
        {1000, 6, false},
        {1000, 8, false},
        {0, 0, false},
        {2000, 0, false},
        {-1, 1008, true},
        {2147483647, 1, false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(manager.IsHotFix(c.module, c.sub), c.expected) << c.module << "+" << c.sub;

    // A rebuild replaces the previous table entirely.
    manager.InitHotFixFuncNames(R"({"2000":{}})");
    EXPECT_EQ(HotFixManager::CustomedLuaFuncs().size(), 1u);
    EXPECT_FALSE(manager.IsHotFix(1000, 7));
}

TEST_F(HotFixManagerTest, BadFunctionTablesLeaveThePreviousTable)
{
    struct Case {
        std::string_view text;
        Raises raises;
    };
    // Each text fails before the new table replaces the old one. ReaderError stands for broken
    // JSON, InvalidArgument for a wrong shape or a name that is no whole number, and OutOfRange
    // for both a name too big for an int (99999999999) and an index past the last slot (1048576 +
    // 0).
    constexpr Case kCases[] = {
        {"", Raises::ReaderError},
        {R"({"1000":{"1":0})", Raises::ReaderError},
        {R"(["1000"])", Raises::InvalidArgument},
        // Objects inside a root array are no modules (found by fuzzing: read an empty table).
        {R"([{"25":{"1":0}}])", Raises::InvalidArgument},
        {"[{\"25\x0e\":", Raises::ReaderError},
        {R"({"1000":5})", Raises::InvalidArgument},
        {R"({"1000":[1]})", Raises::InvalidArgument},
        {R"({"1000":null})", Raises::InvalidArgument},
        {R"({"x":{"1":0}})", Raises::InvalidArgument},
        {R"({"1000":{"1.5":0}})", Raises::InvalidArgument},
        {R"({"1000":{"":0}})", Raises::InvalidArgument},
        {R"({"+-1":{"1":0}})", Raises::InvalidArgument},
        {R"({"99999999999":{"1":0}})", Raises::OutOfRange},
        // Indices past the hook table's size would size a table from downloaded text.
        {R"({"1048576":{"0":0}})", Raises::OutOfRange},
        {R"({"2000000000":{"1":0}})", Raises::OutOfRange},
    };
    for (const auto& c : kCases) {
        manager.InitHotFixFuncNames(R"({"1000":{"7":0}})");
        EXPECT_EQ(RaisedBy([&] { manager.InitHotFixFuncNames(c.text); }), c.raises) << c.text;
        EXPECT_TRUE(manager.IsHotFix(1000, 7)) << c.text;
        EXPECT_EQ(HotFixManager::CustomedLuaFuncs().size(), 1008u) << c.text;
    }
}

TEST_F(HotFixManagerTest, NegativeIndicesFailAfterTheNewTableIsStored)
{
    manager.InitHotFixFuncNames(R"({"1000":{"7":0}})");
    // The highest index is 1003, hence 1004 slots. Entries are stored in the order written: 1001
    // is set, 1000 - 2000 = -1000 raises, and 1003 is not reached.
    EXPECT_EQ(
        RaisedBy([&] { manager.InitHotFixFuncNames(R"({"1000":{"1":0,"-2000":0,"3":0}})"); }), Raises::OutOfRange);
    EXPECT_EQ(HotFixManager::CustomedLuaFuncs().size(), 1004u);
    EXPECT_TRUE(manager.IsHotFix(1000, 1));
    EXPECT_FALSE(manager.IsHotFix(1000, 3)); // after the failing index
    EXPECT_FALSE(manager.IsHotFix(1000, 7)); // the old table is gone

    // 32-bit arithmetic: the sum wraps below zero.
    EXPECT_EQ(RaisedBy([&] { manager.InitHotFixFuncNames(R"({"2147483647":{"1":0}})"); }), Raises::OutOfRange);
    // 2147483647 + 1 wraps to -2147483648, which does not lift the highest index above 0, so the
    // stored table has one slot.
    EXPECT_EQ(HotFixManager::CustomedLuaFuncs().size(), 1u);
}

TEST_F(HotFixManagerTest, ATableThatCannotBeAllocatedLeavesThePreviousOneWhole)
{
    manager.InitHotFixFuncNames(R"({"1000":{"7":0}})");
    gFailNextArrayNew = true;
    // The new table must be allocated before the old one is given up, or the checks below would
    // find the old flags missing.
    EXPECT_THROW(manager.InitHotFixFuncNames(R"({"5000":{"1":0}})"), std::bad_alloc);
    // Lowers the flag in case the rebuild made no array allocation, which would otherwise leave
    // later code to fail.
    gFailNextArrayNew = false;
    EXPECT_EQ(HotFixManager::CustomedLuaFuncs().size(), 1008u);
    EXPECT_TRUE(manager.IsHotFix(1000, 7));
    EXPECT_FALSE(manager.IsHotFix(5000, 1));
}

TEST_F(HotFixManagerTest, RepeatedNamesKeepTheirFirstPlaceAndTakeTheirLastValue)
{
    struct Case {
        std::string_view text;
        std::vector<int> flagged;
        Raises raises;
    };
    // In the first row the second object replaces the first, so 1001 is not flagged. In the last
    // row 1000 keeps its first place but takes the value {"2":0}: 1002 is set, then 5 - 10 = -5
    // raises. Placed last, it would leave nothing flagged.
    const Case kCases[] = {
        {R"({"1000":{"1":0},"1000":{"2":0}})", {1002}, Raises::Nothing},
        {R"({"1000":5,"1000":{"2":0}})", {1002}, Raises::Nothing},
        {R"({"1000":{"2":0},"1000":5})", {}, Raises::InvalidArgument},
        {R"({"1000":{"3":0,"1":{"x":1},"3":[]}})", {1001, 1003}, Raises::Nothing},
        // The place of a repeated name decides what comes before a failing index.
        {R"({"1000":{"1":0},"5":{"-10":0},"1000":{"2":0}})", {1002}, Raises::OutOfRange},
    };
    for (const auto& c : kCases) {
        manager.InitHotFixFuncNames("{}");
        EXPECT_EQ(RaisedBy([&] { manager.InitHotFixFuncNames(c.text); }), c.raises) << c.text;
        if (c.raises == Raises::InvalidArgument)
            continue;
        std::vector<int> flagged;
        const auto table = HotFixManager::CustomedLuaFuncs();
        for (std::size_t index = 0; index < table.size(); ++index) {
            if (table[index])
                flagged.push_back(static_cast<int>(index));
        }
        EXPECT_EQ(flagged, c.flagged) << c.text;
    }
}

TEST_F(HotFixManagerTest, DeeplyNestedValuesAreNotRead)
{
    // Only the name 2 matters, not its value. Reading this value recursively could exhaust the
    // stack at 100000 levels.
    const std::string nested = std::string(100000, '[') + std::string(100000, ']');
    manager.InitHotFixFuncNames(R"({"1000":{"2":)" + nested + "}}");
    EXPECT_TRUE(manager.IsHotFix(1000, 2));
}

TEST_F(HotFixManagerTest, ProcessHotFixFuncCallsOnlyFlaggedFunctions)
{
    manager.InitHotFixFuncNames(R"({"1000":{"7":0}})");
    manager.ProcessHotFixFunc(1000, 6, {}); // unflagged: nothing, not even a missing callback
    EXPECT_THROW(manager.ProcessHotFixFunc(1000, 7, {}), MissingHotFixCallbackError);

    struct Call {
        int mId;
        int subIdx;
        std::string firstArgument;
    };
    std::vector<Call> calls;
    HotFixManager::SetCallHotFixFunc([&](std::int32_t mId, std::int32_t subIdx, const Arguments& args) {
        calls.push_back({mId, subIdx, args[0].ToString()});
    });
    manager.ProcessHotFixFunc(1000, 7, {"目标"});
    manager.ProcessHotFixFunc(1000, 8, {"skipped"});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].mId, 1000);
    EXPECT_EQ(calls[0].subIdx, 7);
    EXPECT_EQ(calls[0].firstArgument, "目标");
}

TEST_F(HotFixManagerTest, HookListsReplaceEveryEarlierFlag)
{
    HotFixManager::InitInjectHotFixFuncNames("5,6");
    // Empty pieces before, between and after the commas are skipped, and 5 and 6 from the first
    // list are gone.
    HotFixManager::InitInjectHotFixFuncNames(",187007,,187008,");
    EXPECT_EQ(FlaggedHooks(), (std::vector<int>{187007, 187008}));
    HotFixManager::InitInjectHotFixFuncNames("");
    EXPECT_TRUE(FlaggedHooks().empty());
}

TEST_F(HotFixManagerTest, BadHookListsKeepTheFlagsBeforeTheBadPiece)
{
    struct Case {
        std::string_view text;
        Raises raises;
        std::vector<int> flagged;
        std::optional<std::string> errorLine;
    };
    // Spaces around a number and a leading plus are accepted, but a piece of spaces alone is not,
    // unlike an empty one. Numbers that fit an int but are too large log a line as well as
    // raising; -1 and 99999999999 raise without one.
    const Case cases[] = {
        {"1048575", Raises::Nothing, {1048575}, std::nullopt},
        {" 0 ,+9", Raises::Nothing, {0, 9}, std::nullopt},
        {"3,1048576,4", Raises::OutOfRange, {3}, "1048576injectHotFixFuncs 索引过大,超出了1024*1024"},
        {"3,2147483647", Raises::OutOfRange, {3}, "2147483647injectHotFixFuncs 索引过大,超出了1024*1024"},
        {"3,-1,4", Raises::OutOfRange, {3}, std::nullopt},
        {"3,x,4", Raises::InvalidArgument, {3}, std::nullopt},
        {"3, ,4", Raises::InvalidArgument, {3}, std::nullopt},
        {"3,187007;187008", Raises::InvalidArgument, {3}, std::nullopt},
        {"3,99999999999", Raises::OutOfRange, {3}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Flag 100 is missing from each expected list, which shows that old flags are cleared even
        // when the new list fails.
        HotFixManager::InitInjectHotFixFuncNames("100");
        TestSupport::LogCapture capture;
        EXPECT_EQ(RaisedBy([&] { HotFixManager::InitInjectHotFixFuncNames(c.text); }), c.raises) << c.text;
        EXPECT_EQ(FlaggedHooks(), c.flagged) << c.text;
        const auto expectedLines = c.errorLine ? std::vector<std::string>{*c.errorLine} : std::vector<std::string>{};
        EXPECT_EQ(capture.Messages(LogLevel::Error), expectedLines) << c.text;
    }
}

TEST_F(HotFixManagerTest, InvokeHotFixSkipsFlaggedKeysOnlyWhileNotPlaying)
{
    EXPECT_THROW(HotFixManager::InvokeHotFix(5, {}), MissingHotFixCallbackError);
    std::vector<int> invoked;
    HotFixManager::SetInvokeInjectHotFix([&](std::int32_t key, const Arguments&) {
        invoked.push_back(key);
        return HotFixResult::getSharedResult();
    });
    HotFixManager::InitInjectHotFixFuncNames("187007");

    EXPECT_EQ(HotFixManager::InvokeHotFix(187008, {}), HotFixResult::getSharedResult()); // unflagged: always asked
    // Null comes back without the callback being asked, so callers must be ready for it; the
    // invoked list below has no entry for this call.
    EXPECT_EQ(HotFixManager::InvokeHotFix(187007, {}), nullptr); // flagged, not playing
    HotFixManager::IsPlaying = true;
    EXPECT_EQ(HotFixManager::InvokeHotFix(187007, {}), HotFixResult::getSharedResult());
    EXPECT_EQ(invoked, (std::vector<int>{187008, 187007}));

    // Unlike HasHotFix, which answers false, keys outside the table raise here.
    EXPECT_THROW(HotFixManager::InvokeHotFix(-1, {}), std::out_of_range);
    EXPECT_THROW(HotFixManager::InvokeHotFix(1048576, {}), std::out_of_range);
}

TEST_F(HotFixManagerTest, HookProtocolDecidesWhetherTheBodyRuns)
{
    enum class Answer { Return, Continue, None };
    struct Case {
        std::string_view name;
        bool playing;
        bool flagged;
        Answer answer;
        bool bodyRuns;
        bool asked;
    };
    constexpr Case kCases[] = {
        {"not playing", false, true, Answer::Return, true, false},
        {"not flagged", true, false, Answer::Return, true, false},
        {"returnOp", true, true, Answer::Return, false, true},
        {"continueOp", true, true, Answer::Continue, true, true},
    };
    constexpr int kKey = 187008;
    for (const auto& c : kCases) {
        HotFixManager::IsPlaying = c.playing;
        HotFixManager::InitInjectHotFixFuncNames(c.flagged ? "187008" : "");
        bool asked = false;
        HotFixManager::SetInvokeInjectHotFix([&](std::int32_t key, const Arguments& args) {
            asked = key == kKey && args.empty();
            auto result = std::make_shared<HotFixResult>();
            result->type = c.answer == Answer::Return ? HotFixResultType::returnOp : HotFixResultType::continueOp;
            return result;
        });
        // True means the hooked function goes on with its own body; among these rows only
        // returnOp, on a flagged key while playing, stops it.
        EXPECT_EQ(HotFixManager::RunOwnBody(kKey), c.bodyRuns) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
    }

    // Relies on what the last row left behind, IsPlaying on and 187008 flagged; otherwise the
    // callback would not be asked and nothing would raise.
    HotFixManager::SetInvokeInjectHotFix([](std::int32_t, const Arguments&) { return nullptr; });
    EXPECT_THROW(HotFixManager::RunOwnBody(kKey), MissingHotFixResultError);
}

TEST(HotFixResultTest, SharedResultIsOneObjectThatStartsAsContinue)
{
    const auto shared = HotFixResult::getSharedResult();
    ASSERT_NE(shared, nullptr);
    // Callers share this one object, so changing its type would show up for all of them; a
    // callback that wants another answer should make its own result, as the protocol test does.
    EXPECT_EQ(HotFixResult::getSharedResult(), shared);
    EXPECT_EQ(shared->type, HotFixResultType::continueOp);
    EXPECT_FALSE(shared->result.has_value());
}

} // namespace
