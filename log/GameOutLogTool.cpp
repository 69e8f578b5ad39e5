#include "log/GameOutLogTool.h"

#include "engine/Device.h"
#include "engine/Engine.h"
#include "engine/MainThread.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <filesystem>
#include <memory>
#include <system_error>

namespace Tessera::GameAssets {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Stands for the caller's location, which only the main thread's hook is told.
const std::string kWorkerThreadTrace = "(worker thread)\n";

std::string LocalTimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y_%m_%d %H-%M-%S", &local);
    return std::string(text, length);
}

bool WriteAll(std::FILE* file, std::string_view text)
{
    return std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

void GameOutLogTool::Init()
{
    AssertMainThread();
    // A second Init ends the earlier writer and its hook first; the writer's final pass goes
    // into the earlier file.
    Stop();
    const std::string& folder = EngineHost::Device::Profile().writableFolder;
    if (folder.empty()) {
        // Without a chosen device there is no writable folder; "/" + name would be the root.
        m_Path.clear();
        EngineHost::Log::Error("GameOutLogTool: the device has no writable folder; no log file is written");
        return;
    }
    m_Path = folder + "/" + LocalTimeStamp() + "outLog.txt";
    sWriterEnded = false;
    // A launch within the same second replaces the earlier file.
    std::error_code ignored;
    std::filesystem::remove(m_Path, ignored);

    m_logHookId = EngineHost::Log::AddHook([this](const std::string& message, const std::string& stackTrace,
                                               EngineHost::LogLevel level) { HandleLog(message, stackTrace, level); });
    // The hook sees the main thread only; what the workers log (a download's failure, a file
    // that does not read) is as much a part of the launch's story.
    m_logSinkId = EngineHost::Log::AddSink([this](const std::string& message, EngineHost::LogLevel level) {
        if (!EngineHost::MainThread::IsCurrent())
            HandleLog(message, kWorkerThreadTrace, level);
    });

    m_writeThread = std::jthread(&GameOutLogTool::WriteLogThread, m_Path);

    if (m_quitHandlerId != 0)
        EngineHost::Application::RemoveQuittingHandler(m_quitHandlerId);
    m_quitHandlerId = EngineHost::Application::AddQuittingHandler([this] { Stop(); });
}

void GameOutLogTool::HandleLog(const std::string& logString, const std::string& stackTrace, EngineHost::LogLevel type)
{
    std::unique_lock lock(sObjLock);
    if (sWriterEnded) {
        // Nothing could carry the record to the file any more: stop listening instead of
        // keeping every later message in memory (the sink's calls end at Stop).
        lock.unlock();
        if (EngineHost::MainThread::IsCurrent())
            RemoveLogHook();
        return;
    }
    switch (type) {
    case EngineHost::LogLevel::Info: {
        // Straight into the text waiting for the writer: the most frequent record, one a file
        // as downloads arrive, so its pieces are appended as they are, with no format to read.
        std::array<char, 16> index{};
        const auto digitsEnd = std::to_chars(index.data(), index.data() + index.size(), m_Index++).ptr;
        m_WriteTxt.append(index.data(), digitsEnd).append(".[Log]").append(logString).append(1, '\n');
        m_WriteTxt.append(stackTrace);
        break;
    }
    case EngineHost::LogLevel::Warning:
        // Warnings say why a step fell back (no answer from the update server, a list that does
        // not read); every one is kept, as information is.
        m_WriteTxt += fmt::format("{}.[Warning]{}\n{}\n", m_Index++, logString, stackTrace);
        break;
    case EngineHost::LogLevel::Error:
    case EngineHost::LogLevel::Exception: {
        auto& reports = type == EngineHost::LogLevel::Error ? m_errorReports : m_exceptionReports;
        if (reports.contains(logString))
            break;
        m_WriteTxt += fmt::format("{}.[Error]{}\n{}\n", m_Index++, logString, stackTrace);
        reports.emplace(logString, true);
        break;
    }
    case EngineHost::LogLevel::Assert:
        break;
    }
}

void GameOutLogTool::Stop()
{
    AssertMainThread();
    try {
        if (m_writeThread.joinable()) {
            m_writeThread.request_stop();
            m_writeThread.join();
        }
        m_writeThread = std::jthread();
        RemoveLogHook();
    } catch (const std::exception&) {
        // Stopping happens while the app quits; there is nobody left to tell.
    }
}

void GameOutLogTool::RemoveLogHook()
{
    if (m_logHookId != 0) {
        EngineHost::Log::RemoveHook(m_logHookId);
        m_logHookId = 0;
    }
    if (m_logSinkId != 0) {
        EngineHost::Log::RemoveSink(m_logSinkId);
        m_logSinkId = 0;
    }
}

void GameOutLogTool::EndAfterFailure()
{
    std::lock_guard lock(sObjLock);
    sWriterEnded = true;
    m_WriteTxt.clear();
    m_SaveTxt.clear();
}

void GameOutLogTool::WriteLogThread(std::stop_token stop, std::string path)
{
    // "e": close-on-exec, so a restarted program image does not inherit the file.
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "abe"));
    // A new file starts with the byte-order mark; appending to one that has text adds none.
    const bool fresh = file && std::fseek(file.get(), 0, SEEK_END) == 0 && std::ftell(file.get()) == 0;
    if (!file || (fresh && !WriteAll(file.get(), kByteOrderMark))) {
        // Records then stay in memory; this thread may log, the hook only sees the main thread.
        EngineHost::Log::Error(fmt::format("GameOutLogTool: cannot open log file {}", path));
        EndAfterFailure();
        return;
    }
    while (!stop.stop_requested()) {
        if (!WritePass(file.get())) {
            EndAfterFailure();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // What was logged since the last pass, up to the stop request.
    WritePass(file.get());
}

bool GameOutLogTool::WritePass(std::FILE* file)
{
    {
        std::lock_guard lock(sObjLock);
        if (m_WriteTxt.empty() && m_SaveTxt.empty())
            return true;
        // Taken whole, so the lock is held for a swap and the main thread never waits for a copy.
        if (m_SaveTxt.empty())
            m_SaveTxt.swap(m_WriteTxt);
        else
            m_SaveTxt += m_WriteTxt;
        m_WriteTxt.clear();
    }
    if (!WriteAll(file, m_SaveTxt)) {
        EngineHost::Log::Error("GameOutLogTool: writing the log file failed; no later record is kept");
        return false;
    }
    m_SaveTxt.clear();
    return true;
}

void GameOutLogTool::ResetForTests()
{
    Stop();
    if (m_quitHandlerId != 0) {
        EngineHost::Application::RemoveQuittingHandler(m_quitHandlerId);
        m_quitHandlerId = 0;
    }
    std::lock_guard lock(sObjLock);
    sWriterEnded = false;
    m_WriteTxt.clear();
    m_SaveTxt.clear();
    m_Index = 0;
    m_errorReports.clear();
    m_exceptionReports.clear();
    m_Path.clear();
}

} // namespace Tessera::GameAssets
