#pragma once

#include "common/Singleton.h"
#include "engine/Log.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace Tessera::GameAssets {

// Writes the engine's information, warning, error and exception messages of one launch to a
// log file in the writable folder. Messages logged on the main thread arrive through the
// engine's log hook (with their caller's location), those of worker threads through a log sink
// (with "(worker thread)" in its place); both are appended to a buffer, and a writer thread
// moves the buffer into the file every millisecond. Error and exception texts are recorded
// once each (separately per level).
//
// File: W + "/" + "yyyy_MM_dd HH-mm-ss" (local time of Init) + "outLog.txt", UTF-8 with a
// byte-order mark, records only:
//     information:        "{n}.[Log]{message}\n{stack trace}"
//     warning:            "{n}.[Warning]{message}\n{stack trace}\n"
//     error, exception:   "{n}.[Error]{message}\n{stack trace}\n"
//
// The writer stops at the engine's quit notification. Records logged after its last pass are
// written by a final pass at stop rather than dropped, and the log hook is removed then, since
// nothing recorded afterwards could reach the file. A writer that cannot open or write the file
// logs an error line and ends; the records it held are dropped and the hook is removed at the
// next message, so nothing piles up in memory for the rest of the session.
class GameOutLogTool : public Common::Singleton<GameOutLogTool> {
public:
    GameOutLogTool() = default;
    GameOutLogTool(const GameOutLogTool&) = delete;
    GameOutLogTool& operator=(const GameOutLogTool&) = delete;

    // Main thread: names the file, hooks into the engine's log and quit notification (each
    // once, replacing an earlier registration of this service) and starts the writer. The
    // folder is the device's writable folder; a device without one gets an error line and no
    // file.
    void Init();
    // The engine's log hook (main thread) and sink (worker threads).
    void HandleLog(const std::string& logString, const std::string& stackTrace, EngineHost::LogLevel type);
    // Main thread: the writer ends after a final pass; errors while stopping are swallowed.
    void Stop();

    // Empty before Init, and when there is no file.
    std::string getOutLogPath() const { return m_Path; }

private:
    // Writer thread.
    static void WriteLogThread(std::stop_token stop, std::string path);
    // Writer thread: moves what was logged into the staging buffer and writes that to `file`.
    static bool WritePass(std::FILE* file);
    // Writer thread, when it ends on a failure: drops what is buffered and tells the hook.
    static void EndAfterFailure();
    // Main thread.
    void RemoveLogHook();
    // Main thread; for tests only (a friend of the tests): stops the writer and forgets every
    // record, number and report, as a fresh process would start.
    void ResetForTests();
    friend struct GameOutLogToolTests;

    std::string m_Path; // main thread only; handed to the writer by value
    std::jthread m_writeThread; // main thread only; not joinable after stopping
    int m_logHookId = 0; // main thread only; 0 when not hooked
    int m_logSinkId = 0; // main thread only; 0 when not added
    int m_quitHandlerId = 0; // main thread only; 0 when not registered
    std::map<std::string, bool> m_exceptionReports; // guarded by sObjLock
    std::map<std::string, bool> m_errorReports; // guarded by sObjLock

    static inline std::string m_WriteTxt; // guarded by sObjLock
    // Staging buffer of the writer; it is written to the file without the lock held, so that
    // logging on the main thread never waits for the disk. Writer thread only.
    static inline std::string m_SaveTxt;
    static inline std::int32_t m_Index = 0; // guarded by sObjLock
    static inline bool sWriterEnded = false; // guarded by sObjLock; the writer gave up on a failure
    static inline std::mutex sObjLock;
};

} // namespace Tessera::GameAssets
