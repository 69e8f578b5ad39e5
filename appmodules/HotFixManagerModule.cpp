/*
 * Exposes the hot-fix tables and switches to Lua, and carries calls from the compiled side back
 * into Lua functions. The two callback setters pass their argument through TakeCallback, which
 * keeps the function in the Lua registry, and then give HotFixManager a lambda that shares
 * ownership of the LuaFunctionRef. When that lambda runs, LuaFunctionRef::Call pushes the stored
 * function and PushArguments adds the converted arguments. The other functions pass checked
 * arguments to HotFixManager or report its answers.
 */
#include "appmodules/AppModules.h"

#include "appmodules/LuaValues.h"
#include "engine/code/CodeModules.h"
#include "engine/code/LuaCall.h"
#include "hotfix/HotFixManager.h"

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace AppModules {
namespace {

using EngineHost::Code::CodeModules;
using Tessera::Common::Argument;
using Tessera::Common::Arguments;
using Tessera::GameAssets::HotFixManager;
using Tessera::GameAssets::HotFixResult;
using Tessera::GameAssets::HotFixResultType;

// A Lua function kept in the registry of the state that installed it. The state may be closed
// (the game's code unloaded) while the compiled side still holds the callback: calling it
// then is refused instead of reaching a freed state.
class LuaFunctionRef {
public:
    // Takes the function at the top of the stack.
    explicit LuaFunctionRef(lua_State* L)
        : m_generation(CodeModules::Instance().generation())
        , m_ref(luaL_ref(L, LUA_REGISTRYINDEX))
    {
    }

    // Runs `body` inside CodeModules::Call with the function pushed first; throws
    // std::logic_error when its state has been closed.
    void Call(const std::string& what, const std::function<void(lua_State*)>& body) const
    {
        if (!CodeModules::Instance().StateOf(m_generation))
            throw std::logic_error(what + " was installed by Lua code that has been unloaded");
        CodeModules::Instance().Call(what, [this, &body](lua_State* L) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
            body(L);
        });
    }

    // Frees the registry slot while its state is open; a closed state took it along.
    void Release() const
    {
        if (lua_State* L = CodeModules::Instance().StateOf(m_generation))
            luaL_unref(L, LUA_REGISTRYINDEX, m_ref);
    }

private:
    // Names the state that m_ref belongs to. The slot number alone is not enough: in a later state
    // the same number may hold an unrelated value.
    std::uint64_t m_generation;
    int m_ref;
};

// The Lua functions installed now, so that replacing one frees the one before.
std::shared_ptr<const LuaFunctionRef> sInjectHook; // main thread only
std::shared_ptr<const LuaFunctionRef> sCustomedFunc; // main thread only

// Pushes exactly one Lua value for whichever alternative the argument holds. An object becomes nil
// rather than being skipped, so the arguments after it keep their positions; an exception is
// passed as its text.
void PushArgument(lua_State* L, const Argument& argument)
{
    struct Visitor {
        lua_State* L;
        void operator()(const std::string& text) const { PushText(L, text); }
        void operator()(std::int32_t value) const { lua_pushinteger(L, value); }
        void operator()(std::int64_t value) const { lua_pushinteger(L, value); }
        void operator()(float value) const { lua_pushnumber(L, value); }
        void operator()(double value) const { lua_pushnumber(L, value); }
        void operator()(bool value) const { lua_pushboolean(L, value); }
        void operator()(const std::exception_ptr&) const { PushText(L, argument.ToString()); }
        void operator()(const Tessera::Common::ObjectValue&) const { lua_pushnil(L); } // no Lua form
        const Argument& argument;
    };
    std::visit(Visitor{L, argument}, argument.value());
}

// Returns how many values it pushed, for the caller to add to its own leading ones. The stack is
// grown first because lua_push functions do not check for room; lua_checkstack reports failure by
// its result, which becomes a C++ exception here.
int PushArguments(lua_State* L, const Arguments& args)
{
    if (!lua_checkstack(L, static_cast<int>(args.size()) + 2))
        throw std::length_error(fmt::format("{} hot-fix arguments do not fit the Lua stack", args.size()));
    for (const Argument& argument : args)
        PushArgument(L, argument);
    return static_cast<int>(args.size());
}

// Takes the function argument at index 1 (nil removes) for one of the two callback slots.
std::shared_ptr<const LuaFunctionRef> TakeCallback(
    lua_State* L, std::shared_ptr<const LuaFunctionRef>& slot, const char* function)
{
    // The type is checked before the old callback is released, so a refused argument leaves the
    // installed one working.
    if (!lua_isnoneornil(L, 1))
        EngineHost::Code::RequireArgumentType(L, 1, LUA_TFUNCTION, function);
    if (slot)
        slot->Release();
    slot.reset();
    if (lua_isnoneornil(L, 1))
        return nullptr;
    // luaL_ref takes the value on top of the stack. Extra arguments are dropped first: in a call
    // with (fn, 5) the reference would otherwise hold 5.
    lua_settop(L, 1);
    slot = std::make_shared<const LuaFunctionRef>(L);
    return slot;
}

int SetInvokeInjectHotFix(lua_State* L)
{
    const auto hook = TakeCallback(L, sInjectHook, "HotFixManager.SetInvokeInjectHotFix");
    // With nil the compiled side's callback must go too, since its lambda still holds a reference
    // whose registry slot TakeCallback has just freed.
    if (!hook) {
        HotFixManager::SetInvokeInjectHotFix(nullptr);
        return 0;
    }
    HotFixManager::SetInvokeInjectHotFix(
        [hook](std::int32_t hookKey, const Arguments& args) -> std::shared_ptr<HotFixResult> {
            const std::string what = fmt::format("the hot-fix hook for {}", hookKey);
            std::string answer;
            bool none = false;
            // `answer` and `none` are filled by reference and read once Call has returned. The
            // text is copied into a std::string because Lua's own pointer is good only while the
            // value stays reachable in the state.
            hook->Call(what, [hookKey, &args, &answer, &none](lua_State* L) {
                lua_pushinteger(L, hookKey);
                // The function and the key are already on the stack when PushArguments runs, so
                // two hot-fix arguments make 1 + 2 = 3 for the call. One result is requested; a
                // hook that returns nothing therefore yields nil.
                lua_call(L, 1 + PushArguments(L, args), 1);
                // The exact type is tested because lua_tostring would also convert a number. A
                // non-string answer other than nil leaves `answer` empty and is refused below.
                if (lua_type(L, -1) == LUA_TSTRING)
                    answer = lua_tostring(L, -1);
                none = lua_isnil(L, -1);
            });
            // Nil is a legal answer meaning no result object, so it is separated from a wrong
            // answer before the text is checked.
            if (none)
                return nullptr;
            if (answer != "returnOp" && answer != "continueOp")
                throw std::invalid_argument(what + " answered neither \"returnOp\" nor \"continueOp\"");
            auto result = HotFixResult::getSharedResult();
            result->type = answer == "returnOp" ? HotFixResultType::returnOp : HotFixResultType::continueOp;
            // The object comes from getSharedResult instead of being made here, so an earlier
            // value is cleared. Lua chooses only the operation and cannot supply a return value.
            result->result.reset();
            return result;
        });
    return 0;
}

int SetCallHotFixFunc(lua_State* L)
{
    const auto function = TakeCallback(L, sCustomedFunc, "HotFixManager.SetCallHotFixFunc");
    if (!function) {
        HotFixManager::SetCallHotFixFunc(nullptr);
        return 0;
    }
    HotFixManager::SetCallHotFixFunc([function](std::int32_t mId, std::int32_t subIdx, const Arguments& args) {
        const std::string what = fmt::format("the hot-fix function {}+{}", mId, subIdx);
        function->Call(what, [mId, subIdx, &args](lua_State* L) {
            lua_pushinteger(L, mId);
            lua_pushinteger(L, subIdx);
            // Lua receives the two ids ahead of the arguments, so three arguments make 2 + 3 = 5.
            // No result is requested; whatever the function returns is discarded.
            lua_call(L, 2 + PushArguments(L, args), 0);
        });
    });
    return 0;
}

int InitHotFixFuncNames(lua_State* L)
{
    HotFixManager::Instance().InitHotFixFuncNames(
        EngineHost::Code::StringArgument(L, 1, "HotFixManager.InitHotFixFuncNames"));
    return 0;
}

int InitInjectHotFixFuncNames(lua_State* L)
{
    HotFixManager::InitInjectHotFixFuncNames(
        EngineHost::Code::StringArgument(L, 1, "HotFixManager.InitInjectHotFixFuncNames"));
    return 0;
}

int SetIsPlaying(lua_State* L)
{
    HotFixManager::IsPlaying = EngineHost::Code::BooleanArgument(L, 1, "HotFixManager.SetIsPlaying");
    return 0;
}

int IsPlaying(lua_State* L)
{
    lua_pushboolean(L, HotFixManager::IsPlaying);
    return 1;
}

int IsHotFix(lua_State* L)
{
    // Read into a variable first so that argument 1 is checked before argument 2, and an error
    // names the first wrong one.
    const std::int32_t module = IntegerArgument(L, 1, "HotFixManager.IsHotFix");
    lua_pushboolean(L, HotFixManager::Instance().IsHotFix(module, IntegerArgument(L, 2, "HotFixManager.IsHotFix")));
    return 1;
}

int HasHotFix(lua_State* L)
{
    lua_pushboolean(L, HotFixManager::HasHotFix(IntegerArgument(L, 1, "HotFixManager.HasHotFix")));
    return 1;
}

} // namespace

// The strings are the names Lua code calls, so changing one breaks the scripts that use it.
EngineHost::Code::NativeModule HotFixManagerModule()
{
    return {"HotFixManager",
        {
            {"InitHotFixFuncNames", &InitHotFixFuncNames},
            {"InitInjectHotFixFuncNames", &InitInjectHotFixFuncNames},
            {"SetIsPlaying", &SetIsPlaying},
            {"IsPlaying", &IsPlaying},
            {"IsHotFix", &IsHotFix},
            {"HasHotFix", &HasHotFix},
            {"SetInvokeInjectHotFix", &SetInvokeInjectHotFix},
            {"SetCallHotFixFunc", &SetCallHotFixFunc},
        }};
}

} // namespace AppModules
