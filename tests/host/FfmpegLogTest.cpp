/*
 * Checks that messages given to FFmpeg's av_log arrive in the engine's log, with the level kept,
 * an "FFmpeg: " prefix added and the line break removed.
 */
#include "host/FfmpegLog.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

using EngineHost::LogLevel;

namespace {

TEST(FfmpegLogTest, DiagnosticsReachTheEngineLogAtTheirLevelOneLineAtATime)
{
    TestSupport::LogCapture log;
    PreUpdateHost::RouteFfmpegDiagnosticsToEngineLog();

    av_log(nullptr, AV_LOG_ERROR, "moov atom not found %d\n", 3);
    // Without a line break the text is only a part of a line; it must wait for the next call and
    // come out as one message.
    av_log(nullptr, AV_LOG_WARNING, "first half, ");
    av_log(nullptr, AV_LOG_WARNING, "second half\n");
    av_log(nullptr, AV_LOG_INFO, "stream 0: video\n");
    av_log(nullptr, AV_LOG_DEBUG, "too verbose to keep\n");

    EXPECT_EQ(log.Messages(LogLevel::Error), std::vector<std::string>{"FFmpeg: moov atom not found 3"});
    EXPECT_EQ(log.Messages(LogLevel::Warning), std::vector<std::string>{"FFmpeg: first half, second half"});
    EXPECT_EQ(log.Messages(LogLevel::Info), std::vector<std::string>{"FFmpeg: stream 0: video"});
    EXPECT_FALSE(log.Contains(LogLevel::Info, "too verbose"));
    // The callback is global to the process, so FFmpeg's own is put back for the tests that
    // follow.
    av_log_set_callback(av_log_default_callback);
}

} // namespace
