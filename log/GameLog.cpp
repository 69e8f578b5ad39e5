#include "log/GameLog.h"

#include "engine/Engine.h"
#include "engine/Log.h"
#include "log/CodeLocation.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace Tessera::GameAssets {
namespace {

// The caller's location as log lines give it, kept by this thread until its next call.
const std::string& CodeLocationText(const EngineHost::CallerLocation& where);

std::string Line(std::string_view message, const EngineHost::CallerLocation& where)
{
    // One a file as downloads arrive: sized once, then filled.
    const std::string& location = CodeLocationText(where);
    std::string line;
    line.reserve(message.size() + 5 + location.size());
    line.append(message).append("---->").append(location);
    return line;
}

// Seconds since the game started; 0 before an engine runs, where no time has passed.
float GameTime() { return EngineHost::Engine::HasCurrent() ? EngineHost::Time::time() : 0.0f; }

} // namespace

std::string GameLog::GetCodeLocation(EngineHost::CallerLocation where) { return CodeLocationText(where); }

namespace {

const std::string& CodeLocationText(const EngineHost::CallerLocation& where)
{
    static const std::string none;
    if (where.function_name() == nullptr || *where.function_name() == '\0')
        return none;
    // A call site's text never changes, and splitting a signature costs more than the rest of a
    // log line: each thread keeps the texts of the sites it logged from lately. (Sites named by
    // hot-update code are texts of their own, so the key is the text, and the set is bounded.)
    // The sites logged from last are found first by where their text lies, checked against
    // the text itself, since a site of hot-update code may reuse the memory of another.
    struct RecentSite {
        const char* function = nullptr;
        unsigned line = 0;
        std::string functionText;
        std::string location;
    };
    constexpr std::size_t kRecentSites = 16;
    thread_local std::array<RecentSite, kRecentSites> recent;
    RecentSite& slot =
        recent[(reinterpret_cast<std::uintptr_t>(where.function_name()) / 8 + where.line()) % kRecentSites];
    if (slot.function == where.function_name() && slot.line == where.line() &&
        slot.functionText == where.function_name())
        return slot.location;

    constexpr std::size_t kMostSites = 4096;
    thread_local std::unordered_map<std::string, std::string> known;
    std::string site = std::string(where.function_name()) + '#' + std::to_string(where.line());
    auto found = known.find(site);
    if (found == known.end()) {
        if (known.size() >= kMostSites)
            known.clear();
        const CodeLocation location = DescribeLocation(where);
        found = known
                    .emplace(std::move(site),
                        fmt::format("类:{},函数:{},行号:{}", location.className, location.functionName, location.line))
                    .first;
    }
    slot.function = where.function_name();
    slot.line = where.line();
    slot.functionText = where.function_name();
    slot.location = found->second;
    return slot.location;
}

} // namespace

void GameLog::Log(std::string_view message, bool useColor, EngineHost::CallerLocation where)
{
    if (!showLog)
        return;
    const std::string line = Line(message, where);
    if (useColor)
        EngineHost::Log::Info(fmt::format("<color=green>{}</color>", line), where);
    else
        EngineHost::Log::Info(line, where); // not through a conditional, which would copy the line
}

void GameLog::LogWarning(std::string_view message, EngineHost::CallerLocation where)
{
    if (!showLog)
        return;
    EngineHost::Log::Warning(Line(message, where), where);
}

void GameLog::LogError(std::string_view message, EngineHost::CallerLocation where)
{
    EngineHost::Log::Error(Line(message, where), where);
}

void GameLog::DonotForget(std::string_view message, EngineHost::CallerLocation where)
{
    EngineHost::Log::Info(fmt::format("<color=yellow>{}</color>", Line(message, where)), where);
}

void GameLog::Assert(bool bSucceed, std::string_view faildString, EngineHost::CallerLocation where)
{
    if (bSucceed)
        return;
    EngineHost::Log::Error(Line(fmt::format("断言失败!{}", faildString), where), where);
}

void GameLog::PrintTime(std::string_view strText, bool bStart)
{
    const float now = GameTime();
    if (bStart) {
        m_RecordTime = now;
        EngineHost::Log::Info(fmt::format("<color=green>开始计时{}</color>", strText));
        return;
    }
    const float elapsed = now - m_RecordTime;
    m_RecordTime = GameTime();
    // fmt's default form of a float is its shortest round-trip text, as the engine prints it.
    EngineHost::Log::Info(fmt::format("<color=green>{} 经历时间=={}秒</color>", strText, elapsed));
}

} // namespace Tessera::GameAssets
