#pragma once

#include "engine/CallerLocation.h"
#include <string>
#include <string_view>

namespace Tessera::GameAssets {

// The launcher's log facade: every line carries the location of the code that wrote it, some
// are wrapped in the console's colour markup, and ordinary lines can be silenced.
//
// The caller's location comes from EngineHost::CallerLocation, defaulted at each operation, so the
// "caller's frame" is the code that called the facade. Its class is the scope that qualifies
// the calling function (the namespace for a free function), written with "::"; its function is
// the unqualified name; a lambda counts as the function around it (see log/CodeLocation.h).
//
// Main thread only, like the rest of the launcher: `showLog` and the stopwatch are plain
// fields without a lock.
class GameLog {
public:
    GameLog() = delete;

    // When false, Log and LogWarning write nothing. Cleared by the update-info answer's
    // "hidelog"; nothing sets it back.
    static inline bool showLog = true;

    static void Log(std::string_view message, bool useColor = false,
        EngineHost::CallerLocation where = EngineHost::CallerLocation::current());
    static void LogWarning(
        std::string_view message, EngineHost::CallerLocation where = EngineHost::CallerLocation::current());
    static void LogError(
        std::string_view message, EngineHost::CallerLocation where = EngineHost::CallerLocation::current());
    // A reminder line, in yellow, written whatever `showLog` says.
    static void DonotForget(
        std::string_view message, EngineHost::CallerLocation where = EngineHost::CallerLocation::current());
    static void Assert(bool bSucceed, std::string_view faildString,
        EngineHost::CallerLocation where = EngineHost::CallerLocation::current());
    // A lap stopwatch on the engine's game time; lines carry no location.
    static void PrintTime(std::string_view strText, bool bStart);

    // "类:{0},函数:{1},行号:{2}" for `where`; empty when `where` names no function (a
    // default-constructed location, the counterpart of a stack too short to have a caller).
    static std::string GetCodeLocation(EngineHost::CallerLocation where = EngineHost::CallerLocation::current());

private:
    // Game time at which the stopwatch was last started or read.
    static inline float m_RecordTime = 0;
};

} // namespace Tessera::GameAssets
