/*
 * Checks what a launch tells its user. LaunchReporter is given events as they happen and writes
 * them to a stream in one of four styles: plain lines, a terminal line redrawn in place, JSON, or
 * quiet. Most of the tests compare its text exactly or search it for whole lines, so a change of
 * wording or spacing shows up here. FrameTimes is tested too, as the source of the summary's frame
 * figures.
 */
#include "host/LaunchReport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <vector>

using PreUpdateHost::LaunchReporter;
using PreUpdateHost::LaunchSummary;
using PreUpdateHost::ProgressFigures;
using PreUpdateHost::ReportStyle;

namespace {

// The same short launch told in every style.
std::string Tell(ReportStyle style)
{
    std::ostringstream out;
    LaunchReporter reporter(out, style);
    reporter.Phase("downloads", 1.0);
    reporter.Status("检查更新", 1.1);
    // The same status a little later: it must not be shown a second time.
    reporter.Status("检查更新", 1.2);
    for (int percent : {0, 5, 33, 38, 66, 100})
        reporter.Progress({"download", percent, percent / 33, 3, percent * 30, 3000, 1500}, 2.0);
    // The text carries a raw escape sequence, as a message from outside might. Printed as it is,
    // it would recolour the terminal, so the plain lines must show it as the visible characters
    // \x1b.
    reporter.Alert("network", "网络错误\x1b[31m", 3.0);
    // Fields that are not set here, such as the update check and the frames, have no row in the
    // expected summary.
    LaunchSummary summary;
    summary.outcome = "alert";
    summary.seconds = 3.5;
    summary.phases = {{"splash", 1.0}, {"downloads", 2.5}};
    summary.filesDownloaded = 3;
    summary.bytesDownloaded = 3000;
    summary.codeModules = 2;
    summary.moduleFailures = 1;
    summary.alertText = "网络错误";
    summary.logFile = "/d/files/outLog.txt";
    reporter.Finished(summary);
    return out.str();
}

TEST(LaunchReportTest, PlainLinesHoldPhasesStatusTenthsOfProgressAlertAndSummary)
{
    // Of six progress reports four are printed, one for each new tenth: 5 falls in the same tenth
    // as 0, and 38 in the same as 33. The bar has 24 cells and rounds down, so 33% is 7.92 and
    // fills 7. Sizes fit units of 1024 rounded to the nearest: 1980 bytes show as 2 KB, 1500 a
    // second as 1 KB/s, while 990 stays in bytes.
    EXPECT_EQ(Tell(ReportStyle::Lines),
        "[  1.00s] == downloads\n"
        "[  1.10s]    检查更新\n"
        "[  2.00s]    downloading [........................]   0%  0/3 files  0 bytes of 3 KB  1 KB/s\n"
        "[  2.00s]    downloading [#######.................]  33%  1/3 files  990 bytes of 3 KB  1 KB/s\n"
        "[  2.00s]    downloading [###############.........]  66%  2/3 files  2 KB of 3 KB  1 KB/s\n"
        "[  2.00s]    downloading [########################] 100%  3/3 files  3 KB of 3 KB  1 KB/s\n"
        "[  3.00s] !! alert (network): 网络错误\\x1b[31m\n"
        "launch stopped at an alert after 3.50 s\n"
        "  phases:     splash 1.00 s, downloads 2.50 s\n"
        "  downloaded: 3 files, 3 KB\n"
        "  extracted:  0 files, 0 bytes\n"
        "  modules:    0 metadata images, 2 code modules (1 failed)\n"
        "  alert:      网络错误\n"
        "  log file:   /d/files/outLog.txt\n");
}

TEST(LaunchReportTest, TerminalRedrawsOneLineInPlace)
{
    const std::string told = Tell(ReportStyle::Terminal);
    // Every status and progress redraw returns to the line's start and clears it; the live
    // line is ended before the alert.
    EXPECT_NE(told.find("\r\033[K[  1.10s]    检查更新\r\033[K[  2.00s]    downloading [........"), std::string::npos)
        << told;
    // The alert follows a line break and not a return to the line's start, so the last progress
    // stays readable above it.
    EXPECT_NE(told.find("100%  3/3 files  3 KB of 3 KB  1 KB/s\n[  3.00s] !! alert"), std::string::npos) << told;
    EXPECT_EQ(told.find("1.20s"), std::string::npos) << "an unchanged status is not drawn again";
}

TEST(LaunchReportTest, JsonIsOneObjectPerEvent)
{
    std::istringstream lines(Tell(ReportStyle::Json));
    std::vector<std::string> events;
    for (std::string line; std::getline(lines, line);)
        events.push_back(nlohmann::json::parse(line).at("event"));
    // All six progress reports are here, unlike in the plain lines, because a script can do its
    // own thinning. The repeated status is still sent once.
    EXPECT_EQ(events,
        (std::vector<std::string>{"phase", "status", "progress", "progress", "progress", "progress", "progress",
            "progress", "alert", "summary"}));
}

TEST(LaunchReportTest, AJsonProgressLineIsTheObjectTheJsonLibraryWrites)
{
    // Chosen for how numbers are written: all zeros, large byte counts, a speed with many digits,
    // one so large that it needs an exponent, and 0.1, which has no exact binary form.
    const ProgressFigures figures[] = {{"download", 0, 0, 0, 0, 0, 0},
        {"download", 37, 7400, 20000, 121241600, 327680000, 135611234.56789}, {"extract", 100, 3, 3, 1, 1, 1e21},
        {"copy", 5, 0, 0, 0, 0, 0.1}};
    for (const auto& f : figures) {
        SCOPED_TRACE(f.stage + " " + std::to_string(f.percent));
        std::ostringstream out;
        // Each reporter lives for this one statement, so `out` holds a single line.
        LaunchReporter(out, ReportStyle::Json).Progress(f, 12.345678);
        const nlohmann::json expected{{"event", "progress"}, {"stage", f.stage}, {"percent", f.percent},
            {"files", f.files}, {"totalFiles", f.totalFiles}, {"bytes", f.bytes}, {"totalBytes", f.totalBytes},
            {"bytesPerSecond", f.bytesPerSecond}, {"time", 12.345678}};
        // Compared as text, not as parsed values. The library sorts an object's keys by name and
        // writes a double with the digits needed to read it back, so the reporter must match the
        // key order as well as every digit.
        EXPECT_EQ(out.str(), expected.dump() + "\n");
    }
}

TEST(LaunchReportTest, QuietKeepsTheAlertAndTheSummary)
{
    const std::string told = Tell(ReportStyle::Quiet);
    // Progress and phases are gone, while what tells the user how the launch ended stays.
    EXPECT_EQ(told.find("downloading"), std::string::npos);
    EXPECT_EQ(told.find("== downloads"), std::string::npos);
    EXPECT_NE(told.find("!! alert (network)"), std::string::npos);
    EXPECT_NE(told.find("launch stopped at an alert after 3.50 s"), std::string::npos);
}

TEST(LaunchReportTest, AProblemNamesWhatWhereAndWhyInEveryStyle)
{
    // The fields are level, what, address, path, cause and the full text of the log line. Here the
    // text is just what, address and cause joined by ": ", so the line has nothing to add.
    const PreUpdateHost::LaunchProblem english{"warning", "the server version list could not be fetched",
        "http://cdn/FileVersionAndroid.json", "", "HTTP/1.1 404 Not Found",
        "the server version list could not be fetched: http://cdn/FileVersionAndroid.json: HTTP/1.1 404 Not Found"};
    // Here the original text is Chinese and differs from the English parts put together, so it
    // follows in square brackets and can still be found in the log.
    const PreUpdateHost::LaunchProblem chinese{"error",
        "a name in the server version list leads outside the cache; that file is not downloaded", "", "", "../evil",
        "服务器版本列表中的文件名会写到缓存之外,不下载: ../evil"};
    std::ostringstream lines;
    // Quiet is used because problems must come through even there.
    LaunchReporter plain(lines, ReportStyle::Quiet);
    plain.Problem(english, 1.5);
    plain.Problem(chinese, 2.0);
    EXPECT_EQ(lines.str(),
        "[  1.50s] !! warning: the server version list could not be fetched: http://cdn/FileVersionAndroid.json: "
        "HTTP/1.1 404 Not Found\n"
        "[  2.00s] !! error: a name in the server version list leads outside the cache; that file is not downloaded: "
        "../evil"
        "  [服务器版本列表中的文件名会写到缓存之外,不下载: ../evil]\n");

    std::ostringstream json;
    LaunchReporter scripted(json, ReportStyle::Json);
    scripted.Problem(english, 1.5);
    const auto event = nlohmann::json::parse(json.str());
    EXPECT_EQ(event["event"], "problem");
    EXPECT_EQ(event["url"], english.url);
    EXPECT_EQ(event["cause"], english.cause);
    EXPECT_EQ(event["what"], english.what);
    // The path is empty for this problem, and an empty part is left out of the object instead of
    // being sent as "".
    EXPECT_FALSE(event.contains("path"));
}

TEST(LaunchReportTest, TheSummaryNamesTheUpdateChecksOutcomeAndAnInterruption)
{
    std::ostringstream out;
    LaunchReporter reporter(out, ReportStyle::Lines);
    LaunchSummary summary;
    summary.outcome = "interrupted";
    summary.updateCheck = "skipped: the update-info request was refused: http://u/getPreUpdate.php: HTTP 404";
    reporter.Finished(summary);
    EXPECT_NE(out.str().find("launch was interrupted after"), std::string::npos) << out.str();
    // The line breaks at both ends make this match the whole row, so nothing may be added to it or
    // cut off.
    EXPECT_NE(
        out.str().find(
            "\n  update:     skipped: the update-info request was refused: http://u/getPreUpdate.php: HTTP 404\n"),
        std::string::npos)
        << out.str();
}

TEST(LaunchReportTest, FramesAreSummedUpAsPercentilesTheLongestStepAndTheSlowOnes)
{
    PreUpdateHost::FrameTimes times;
    std::vector<bool> slow;
    // 98 steps of 1 ms, given in seconds; with the two below they make 100, so that each
    // percentile falls on a known step.
    for (int frame = 0; frame < 98; ++frame)
        slow.push_back(times.Record(0.001, "downloads", 1.0 + frame * 0.01));
    slow.push_back(times.Record(0.010, "downloads", 2.5));
    slow.push_back(times.Record(0.020, "code", 3.0));
    // The 10 ms step stays under the limit and only the 20 ms one passes it; Record's answer tells
    // the caller at once.
    EXPECT_EQ(std::count(slow.begin(), slow.end(), true), 1) << "only the step over 16.7 ms is slow";
    EXPECT_TRUE(slow.back());

    LaunchSummary summary;
    summary.outcome = "gamemain";
    summary.frames = times.Figures();
    EXPECT_EQ(summary.frames.frames, 100u);
    // In order of length, the 50th step takes 1 ms, the 99th 10 ms and the 100th 20 ms. The
    // tolerance allows for rounding between seconds and milliseconds.
    EXPECT_NEAR(summary.frames.p50Ms, 1.0, 1e-4);
    EXPECT_NEAR(summary.frames.p99Ms, 10.0, 1e-4);
    EXPECT_NEAR(summary.frames.maxMs, 20.0, 1e-4);
    EXPECT_EQ(summary.frames.slowFrames, 1u);
    // The phase of the longest step, not the one with the most steps, which would be "downloads".
    EXPECT_EQ(summary.frames.longestPhase, "code");

    std::ostringstream lines;
    LaunchReporter(lines, ReportStyle::Lines).Finished(summary);
    EXPECT_NE(
        lines.str().find(
            "  frames:     100 steps, p50 1.00 ms, p99 10.00 ms, max 20.00 ms (code at 3.00 s), 1 over 16.7 ms\n"),
        std::string::npos)
        << lines.str();

    std::ostringstream json;
    LaunchReporter reporter(json, ReportStyle::Json);
    // Reported before the summary, so it is the first line read back below and the summary the
    // second.
    reporter.SlowFrame(0.020, "code", 3.0);
    reporter.Finished(summary);
    std::istringstream events(json.str());
    std::string line;
    std::getline(events, line);
    const auto slowFrame = nlohmann::json::parse(line);
    EXPECT_EQ(slowFrame.at("event"), "slow-frame");
    EXPECT_EQ(slowFrame.at("phase"), "code");
    // Passed in as 0.020 seconds and sent as milliseconds, the unit of the summary's figures.
    EXPECT_NEAR(slowFrame.at("ms").get<double>(), 20.0, 1e-6);
    std::getline(events, line);
    const auto frames = nlohmann::json::parse(line).at("frames");
    EXPECT_EQ(frames.at("count"), 100);
    EXPECT_EQ(frames.at("slowFrames"), 1);
    EXPECT_EQ(frames.at("longestPhase"), "code");
    EXPECT_NEAR(frames.at("p99Ms").get<double>(), 10.0, 1e-4);
}

} // namespace
