#pragma once

#include "common/Arguments.h"
#include "common/Singleton.h"
#include "hotfix/HotFixResult.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>

namespace Tessera::GameAssets {

// A hot-fix call reached a callback that the hot-update code has not installed.
class MissingHotFixCallbackError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The hot-update code took a hooked call but answered with no result.
class MissingHotFixResultError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The tables and callbacks through which the game's hot-update code takes over compiled methods.
//
// Customised functions: compiled code asks IsHotFix(module, sub) or calls ProcessHotFixFunc,
// which forwards to the installed CallHotFixFunc. Injected hooks: a hooked method starts with
// `if (!HotFixManager::RunOwnBody(kHookKey)) return;` and the installed InvokeInjectHotFix
// decides whether its body still runs.
//
// A hooked method keeps its key index (what a marker attribute would carry) and its hook key as
// named constants next to it, for example
//     static constexpr std::int32_t kRestartAppKeyIdx = 7;
//     static constexpr std::int32_t kRestartAppHotFixKey = 187007;
// The hook key ends in the key index; nothing reads the key index at run time.
//
// Main thread only; no locking.
class HotFixManager : public Common::Singleton<HotFixManager> {
public:
    using InvokeInjectHotFix =
        std::function<std::shared_ptr<HotFixResult>(std::int32_t keyIndex, const Common::Arguments& args)>;
    using CallHotFixFunc = std::function<void(std::int32_t mId, std::int32_t subIdx, const Common::Arguments& args)>;

    // Size of the injected-hook table (1024 × 1024 hook keys).
    static constexpr std::int32_t sMaxNum = 1024 * 1024;

    // A module key and the sub-indices of its functions; a function's index is their sum.
    static constexpr std::int32_t hfKeyMainPlayer = 1000;
    static constexpr std::int32_t hfKeyMainPlayer_PickUpitem = 1;
    static constexpr std::int32_t hfKeyMainPlayer_ProcessAll = 2;
    static constexpr std::int32_t hfKeyMainPlayer_ProcessProtection = 3;
    static constexpr std::int32_t hfKeyMainPalyer_ValidateNormalAttackTarget = 5;
    static constexpr std::int32_t hfKeyMainPalyer_ValidateAttackTarget = 6;
    static constexpr std::int32_t hfKeyMainPlayer_ProcessAI = 7;
    static constexpr std::int32_t hfKeyMainPlayer_ProcessAI_Target = 8;
    static constexpr std::int32_t hfKeyMainPlayer_ProcessAI_Task = 9;

    // Hot-fixing switched on; set by the game's code. While false no injected hook fires.
    static inline bool IsPlaying = false;

    HotFixManager() = default;

    static void SetInvokeInjectHotFix(InvokeInjectHotFix func);
    static void SetCallHotFixFunc(CallHotFixFunc func);

    // Rebuilds the customised-function table from {"<module>":{"<sub>":…,…},…}; the values
    // inside are not read. On a reader or name error the previous table stays in place.
    void InitHotFixFuncNames(std::string_view tableStr);
    // Rebuilds the injected-hook flags from a comma-separated list of hook keys.
    static void InitInjectHotFixFuncNames(std::string_view tableStr);

    bool IsHotFix(std::int32_t mIdx, std::int32_t subIdx) const;
    void ProcessHotFixFunc(std::int32_t mIdx, std::int32_t subIdx, const Common::Arguments& args);

    static bool HasHotFix(std::int32_t hotfixKey);
    // Null when the key is flagged but hot-fixing is off; otherwise the callback's answer.
    static std::shared_ptr<HotFixResult> InvokeHotFix(std::int32_t hotfixKey, const Common::Arguments& args);

    // The first step of a hooked method: false when the hot-update code answered returnOp (the
    // method returns at once), true when the method's own body runs.
    static bool RunOwnBody(std::int32_t hotfixKey, const Common::Arguments& args = {});

    // Read-only views of the tables; the customised one is empty until it has been built.
    static std::span<const bool> CustomedLuaFuncs();
    static std::span<const bool> InjectHotFixFuncs();

private:
    // The largest customised-function index a table may hold. Tables come from downloaded code;
    // an index past the hook table's size is refused rather than sized into memory.
    static constexpr std::int32_t kMaxCustomedIndex = sMaxNum - 1;

    static inline InvokeInjectHotFix sInvokeInjectHotFix;
    static inline CallHotFixFunc sCallHotFixFunc;
    static inline std::unique_ptr<bool[]> sCustomedLuaFuncs; // none until InitHotFixFuncNames
    static inline std::size_t sCustomedLuaFuncsSize = 0;
    // Allocated once at its full size, only ever cleared.
    static inline std::array<bool, sMaxNum> sInjectHotFixFuncs{};
};

} // namespace Tessera::GameAssets
