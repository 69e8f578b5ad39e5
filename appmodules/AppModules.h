#pragma once

#include "engine/code/MetadataImage.h"

#include <vector>

// The modules compiled into the app that the game's Lua code may use once their metadata images
// are registered: `local Utility = require("Utility")`.
//
//   Utility        the process-wide values, paths, platform tests and tips of GameAsset::Utility
//                  (one function per value, named as the value: Utility.sCDNPath()), and the
//                  operations RestartApp and ClearAppData
//   GameLog        Log(text [, useColor]), LogWarning(text), LogError(text): the log facade, with
//                  the calling Lua function as the line's location
//   HotFixManager  the hot-fix tables and switches, and callbacks implemented in Lua:
//                  SetInvokeInjectHotFix(fn(hookKey, ...) → "returnOp" | "continueOp")
//                  and SetCallHotFixFunc(fn(moduleKey, subIndex, ...)); nil removes them
namespace AppModules {

EngineHost::Code::NativeModule UtilityModule();
EngineHost::Code::NativeModule GameLogModule();
EngineHost::Code::NativeModule HotFixManagerModule();
// All three, in that order.
std::vector<EngineHost::Code::NativeModule> AllAppModules();

// Adds the three to the code modules as compiled-in modules, and the app's interface component
// types (InterfaceComponents.h), and lets the hot-fix tables decide whether Utility's RestartApp
// and ClearAppData run their own body. Idempotent. Main thread.
void RegisterAppModules();

} // namespace AppModules
