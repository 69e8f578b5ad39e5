/*
 * Gathers the fragments that FFmpeg logs into whole lines, with one buffer per thread so that
 * lines of different threads do not mix, and passes each finished line to the engine's log.
 */
#include "host/FfmpegLog.h"

#include "engine/Log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <string>

namespace PreUpdateHost {

namespace {

// FFmpeg may build one line from several calls, on any of its threads.
thread_local std::string tPendingLine;
// av_log_format_line2 reads and updates this between calls, so that only a fragment starting a new
// line gets FFmpeg's prefix.
thread_local int tPrintPrefix = 1;

void ToEngineLog(void* context, int level, const char* format, va_list arguments)
{
    // FFmpeg's levels grow with verbosity, so a larger number is a less important message.
    if (level > av_log_get_level())
        return;
    char piece[1024];
    av_log_format_line2(context, level, format, arguments, piece, sizeof piece, &tPrintPrefix);
    tPendingLine += piece;
    if (tPendingLine.empty() || tPendingLine.back() != '\n')
        return;
    tPendingLine.pop_back();
    const std::string line = "FFmpeg: " + tPendingLine;
    tPendingLine.clear();
    if (level <= AV_LOG_ERROR)
        EngineHost::Log::Error(line);
    else if (level <= AV_LOG_WARNING)
        EngineHost::Log::Warning(line);
    else
        EngineHost::Log::Info(line);
}

} // namespace

void RouteFfmpegDiagnosticsToEngineLog() { av_log_set_callback(&ToEngineLog); }

} // namespace PreUpdateHost
