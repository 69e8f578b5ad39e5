/*
 * Writes the course of a launch to a stream in one of four styles: JSON objects one to a line, a
 * terminal line rewritten in place, plain lines, or quiet. Quiet leaves out phases, statuses and
 * progress but still prints alerts, problems and the summary. In the terminal style, statuses and
 * progress leave the cursor on an unfinished line, so whatever prints a lasting line has to call
 * EndLiveLine first. The last status and the last progress step are remembered to hold back
 * repeats.
 */
#include "host/LaunchReport.h"

#include "storage/ReleaseManifest.h"

#include "host/HostFiles.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace PreUpdateHost {

namespace {

constexpr int kBarWidth = 24;

// 50 percent fills 12 of the 24 cells. The division rounds down, so 99 percent fills 23 and the
// bar is full only at 100. Without the clamp, a percentage outside the range would make one of the
// two lengths negative, and so a huge string size.
std::string Bar(int percent)
{
    const int filled = std::clamp(percent, 0, 100) * kBarWidth / 100;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
        std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "]";
}

std::string ProgressText(const ProgressFigures& figures)
{
    // The labels are padded to equal length so that the bar keeps its column when the stage
    // changes. A stage other than "copy" or "extract" reads as downloading.
    const char* label = figures.stage == "copy" ? "taking out "
        : figures.stage == "extract"            ? "extracting "
                                                : "downloading";
    std::string text = fmt::format("{} {} {:3d}%", label, Bar(figures.percent), figures.percent);
    // A total of zero, like a speed of zero further down, leaves its part out instead of showing
    // "0/0".
    if (figures.totalFiles > 0)
        text += fmt::format("  {}/{} files", figures.files, figures.totalFiles);
    if (figures.totalBytes > 0)
        text += fmt::format("  {} of {}", ByteText(static_cast<double>(figures.bytes)),
            ByteText(static_cast<double>(figures.totalBytes)));
    if (figures.bytesPerSecond > 0)
        text += fmt::format("  {}/s", ByteText(figures.bytesPerSecond));
    return text;
}

} // namespace

// Units are steps of 1024: 1572864 gives "1.5 MB", 2048 gives "2 KB" and 500 gives "500 bytes".
std::string ByteText(double bytes)
{
    if (bytes >= 1024.0 * 1024.0)
        return fmt::format("{:.1f} MB", bytes / (1024.0 * 1024.0));
    if (bytes >= 1024.0)
        return fmt::format("{:.0f} KB", bytes / 1024.0);
    return fmt::format("{:.0f} bytes", bytes);
}

LaunchReporter::LaunchReporter(std::ostream& out, ReportStyle style)
    : m_out(out)
    , m_style(style)
{
}

// The number is padded to six characters so that stamps line up: 3.5 gives "[  3.50s]". From 1000
// seconds on, the stamp grows wider.
std::string LaunchReporter::Stamp(double seconds) const { return fmt::format("[{:6.2f}s]", seconds); }

void LaunchReporter::EndLiveLine()
{
    // The line break is written only if a live line is open, so calling this twice adds no blank
    // line.
    if (m_liveLine)
        m_out << '\n';
    m_liveLine = false;
}

void LaunchReporter::Phase(const std::string& phase, double seconds)
{
    switch (m_style) {
    case ReportStyle::Json:
        // std::endl flushes each event, so a program reading the stream gets it at once.
        m_out << nlohmann::json{{"event", "phase"}, {"phase", phase}, {"time", seconds}}.dump() << std::endl;
        return;
    case ReportStyle::Quiet:
        return;
    case ReportStyle::Terminal:
    case ReportStyle::Lines:
        EndLiveLine();
        m_out << Stamp(seconds) << " == " << phase << std::endl;
        // No real step equals -1, so the first progress of a new phase is printed even if its
        // stage and tenth match the last one.
        m_lastProgressStep = -1;
        return;
    }
}

void LaunchReporter::Status(const std::string& text, double seconds)
{
    // Only a repeat in direct succession is dropped, whatever the style: A, A, B, A is shown as A,
    // B, A.
    if (text == m_lastStatus)
        return;
    m_lastStatus = text;
    switch (m_style) {
    case ReportStyle::Json:
        m_out << nlohmann::json{{"event", "status"}, {"text", text}, {"time", seconds}}.dump() << std::endl;
        return;
    case ReportStyle::Quiet:
        return;
    case ReportStyle::Terminal:
        // The carriage return and the escape sequence go back to the start of the line and clear
        // it, so a shorter text leaves nothing of a longer one behind. With no newline to push it
        // out, the text needs the explicit flush.
        m_out << "\r\033[K" << Stamp(seconds) << "    " << PrintableName(text) << std::flush;
        m_liveLine = true;
        return;
    case ReportStyle::Lines:
        m_out << Stamp(seconds) << "    " << PrintableName(text) << std::endl;
        return;
    }
}

void LaunchReporter::Progress(const ProgressFigures& figures, double seconds)
{
    switch (m_style) {
    // Doubled braces in the format string print as single ones. The stage goes through the JSON
    // library because formatting alone would neither quote nor escape it. A field added here has
    // to be placed by hand in key order.
    case ReportStyle::Json:
        // One a frame while files arrive: written straight, in the object's own form (keys in
        // order, numbers and texts as the JSON library writes them), without building it.
        m_out
            << fmt::format(
                   R"({{"bytes":{},"bytesPerSecond":{},"event":"progress","files":{},"percent":{},"stage":{},"time":{},)"
                   R"("totalBytes":{},"totalFiles":{}}})",
                   figures.bytes, nlohmann::json(figures.bytesPerSecond).dump(), figures.files, figures.percent,
                   nlohmann::json(figures.stage).dump(), nlohmann::json(seconds).dump(), figures.totalBytes,
                   figures.totalFiles)
            << std::endl;
        return;
    case ReportStyle::Quiet:
        return;
    case ReportStyle::Terminal:
        m_out << "\r\033[K" << Stamp(seconds) << "    " << ProgressText(figures) << std::flush;
        m_liveLine = true;
        return;
    case ReportStyle::Lines: {
        // A line per tenth of the way, so that a log holds the course without every frame.
        const int step = figures.percent / 10;
        // Steps 30 to 39 percent share tenth 3 and give one line. The test is for equality, so a
        // jump from 3 to 5 prints once, and a fall back to a lower tenth prints again.
        if (figures.stage == m_lastProgressStage && step == m_lastProgressStep)
            return;
        m_lastProgressStage = figures.stage;
        m_lastProgressStep = step;
        m_out << Stamp(seconds) << "    " << ProgressText(figures) << std::endl;
        return;
    }
    }
}

void LaunchReporter::Alert(const std::string& type, const std::string& text, double seconds)
{
    if (m_style == ReportStyle::Json) {
        m_out << nlohmann::json{{"event", "alert"}, {"type", type}, {"text", text}, {"time", seconds}}.dump()
              << std::endl;
        return;
    }
    EndLiveLine();
    m_out << Stamp(seconds) << " !! alert (" << type << "): " << PrintableName(text) << std::endl;
}

void LaunchReporter::SlowFrame(double stepSeconds, const std::string& phase, double seconds)
{
    // The other styles print nothing for a single slow step; they give the total in the summary.
    if (m_style == ReportStyle::Json)
        m_out << nlohmann::json{{"event", "slow-frame"}, {"ms", stepSeconds * 1000.0}, {"phase", phase},
                     {"time", seconds}}
                     .dump()
              << std::endl;
}

void LaunchReporter::Problem(const LaunchProblem& problem, double seconds)
{
    if (m_style == ReportStyle::Json) {
        nlohmann::json event{{"event", "problem"}, {"level", problem.level}, {"what", problem.what},
            {"cause", problem.cause}, {"text", problem.text}, {"time", seconds}};
        // An empty address or path is left out of the object, so a reader must test for the key.
        if (!problem.url.empty())
            event["url"] = problem.url;
        if (!problem.path.empty())
            event["path"] = problem.path;
        m_out << event.dump() << std::endl;
        return;
    }
    EndLiveLine();
    std::string line = problem.what;
    // Only one of the two is shown, and the address goes before the path.
    if (!problem.url.empty() || !problem.path.empty())
        line += ": " + (problem.url.empty() ? problem.path : problem.url);
    if (!problem.cause.empty())
        line += ": " + problem.cause;
    // The line ends further down, because the original text may be added in brackets. A generally
    // parsed line begins with its own "what" and gets no brackets; a line translated from a fixed
    // launcher text does.
    m_out << Stamp(seconds) << " !! " << problem.level << ": " << PrintableName(line);
    // The launcher's own words, when the line above had to tell them in English.
    if (!problem.text.starts_with(problem.what))
        m_out << "  [" << PrintableName(problem.text) << "]";
    m_out << std::endl;
}

void LaunchReporter::Finished(const LaunchSummary& summary)
{
    const FrameFigures& frames = summary.frames;
    if (m_style == ReportStyle::Json) {
        auto phases = nlohmann::json::array();
        for (const auto& phase : summary.phases)
            phases.push_back({{"phase", phase.phase}, {"seconds", phase.seconds}});
        nlohmann::json event{{"event", "summary"}, {"outcome", summary.outcome}, {"updateCheck", summary.updateCheck},
            {"seconds", summary.seconds}, {"phases", phases}, {"filesDownloaded", summary.filesDownloaded},
            {"bytesDownloaded", summary.bytesDownloaded}, {"bytesAsWholeFiles", summary.bytesAsWholeFiles},
            {"filesPatched", summary.filesPatched}, {"filesExtracted", summary.filesExtracted},
            {"bytesExtracted", summary.bytesExtracted}, {"metadataImages", summary.metadataImages},
            {"codeModules", summary.codeModules}, {"moduleFailures", summary.moduleFailures},
            {"logFile", summary.logFile},
            {"frames",
                {{"count", frames.frames}, {"p50Ms", frames.p50Ms}, {"p99Ms", frames.p99Ms}, {"maxMs", frames.maxMs},
                    {"slowFrames", frames.slowFrames}, {"longestPhase", frames.longestPhase},
                    {"longestAt", frames.longestAt}}}};
        // Both release keys appear together or not at all. The expiry is optional in its own
        // right, and a missing one is written as time 0.
        if (summary.releaseNumber) {
            event["release"] = *summary.releaseNumber;
            event["releaseExpires"] = GameAsset::UtcTimeText(summary.releaseExpires.value_or(0));
        }
        if (summary.alertText)
            event["alert"] = *summary.alertText;
        if (summary.reason)
            event["reason"] = *summary.reason;
        m_out << event.dump() << std::endl;
        return;
    }
    EndLiveLine();
    // The last branch takes every outcome not named before it, so a new outcome needs its own case
    // here or it reads as a timeout.
    const std::string verdict = summary.outcome == "gamemain" ? "entered the game scene \"gamemain\""
        : summary.outcome == "alert"                          ? "stopped at an alert"
        : summary.outcome == "interrupted"                    ? "was interrupted"
        : summary.outcome == "closed"                         ? "ended when the window was closed"
                                                              : "ran out of time";
    m_out << fmt::format("launch {} after {:.2f} s\n", verdict, summary.seconds);
    // Two phases come out as "a 1.20 s, b 0.50 s", with the separator placed before each one
    // except the first.
    std::string phases;
    for (const auto& phase : summary.phases)
        phases += fmt::format("{}{} {:.2f} s", phases.empty() ? "" : ", ", phase.phase, phase.seconds);
    m_out << "  phases:     " << (phases.empty() ? "none" : phases) << '\n';
    if (!summary.updateCheck.empty())
        m_out << "  update:     " << PrintableName(summary.updateCheck) << '\n';
    if (summary.releaseNumber)
        m_out << fmt::format("  release:    {} (signed), expires {}\n", *summary.releaseNumber,
            GameAsset::UtcTimeText(summary.releaseExpires.value_or(0)));
    // The part in brackets appears only if at least one file was patched.
    m_out << fmt::format("  downloaded: {} files, {}{}\n", summary.filesDownloaded,
        ByteText(static_cast<double>(summary.bytesDownloaded)),
        summary.filesPatched ? fmt::format(" ({} by patch; {} as whole files)", summary.filesPatched,
                                   ByteText(static_cast<double>(summary.bytesAsWholeFiles)))
                             : "");
    m_out << fmt::format(
        "  extracted:  {} files, {}\n", summary.filesExtracted, ByteText(static_cast<double>(summary.bytesExtracted)));
    m_out << fmt::format("  modules:    {} metadata images, {} code modules{}\n", summary.metadataImages,
        summary.codeModules, summary.moduleFailures ? fmt::format(" ({} failed)", summary.moduleFailures) : "");
    if (summary.alertText)
        m_out << "  alert:      " << PrintableName(*summary.alertText) << '\n';
    // With no steps recorded the figures are all zero, so the line is left out.
    if (frames.frames > 0)
        m_out << fmt::format(
            "  frames:     {} steps, p50 {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms ({} at {:.2f} s), {} over 16.7 ms\n",
            frames.frames, frames.p50Ms, frames.p99Ms, frames.maxMs, frames.longestPhase, frames.longestAt,
            frames.slowFrames);
    if (summary.reason)
        m_out << "  reason:     " << *summary.reason << '\n';
    // The summary lines before this one end in a plain newline, and the std::endl here flushes
    // them together.
    m_out << "  log file:   " << (summary.logFile.empty() ? "none" : summary.logFile) << std::endl;
}

} // namespace PreUpdateHost
