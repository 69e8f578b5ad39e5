#pragma once

#include <any>
#include <cstdint>
#include <memory>

namespace Tessera::GameAssets {

// What a hooked method does after the hot-update code has seen the call.
enum class HotFixResultType : std::int32_t {
    returnOp = 0, // the hooked method returns at once
    continueOp = 1, // the hooked method runs its own body
};

// The answer of the hot-update code to a hooked call.
class HotFixResult {
public:
    HotFixResultType type = HotFixResultType::continueOp;
    std::any result; // whatever the hot-update code hands back; empty until it sets one

    // One object shared by every caller, created on first request. The launcher never changes
    // its fields; the hot-update code that obtains it sets them before returning it.
    static std::shared_ptr<HotFixResult> getSharedResult();

private:
    static inline std::shared_ptr<HotFixResult> sResult; // main thread only
};

} // namespace Tessera::GameAssets
