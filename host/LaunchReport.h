#pragma once

#include "host/FrameTimes.h"
#include "host/LaunchProblems.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace PreUpdateHost {

// How a launch is shown while it runs.
enum class ReportStyle {
    Terminal, // one status line redrawn in place, a line per phase and alert
    Lines, // plain lines, for a log or a pipe
    Json, // one JSON object per event, for scripts
    Quiet, // alerts and the summary only
};

// Progress of an extraction or of the downloads. Totals are 0 when unknown.
struct ProgressFigures {
    std::string stage; // "copy" (the archive out of the package), "extract" or "download"
    int percent = 0;
    std::int64_t files = 0;
    std::int64_t totalFiles = 0;
    std::int64_t bytes = 0;
    std::int64_t totalBytes = 0;
    double bytesPerSecond = 0;
};

struct PhaseTime {
    std::string phase;
    double seconds = 0;
};

// What the summary at the end of a launch tells.
struct LaunchSummary {
    std::string outcome; // "gamemain", "alert", "timeout", "closed", "interrupted"
    // How the update check ended: "updated", "up to date", "skipped: <cause>"; empty when the
    // launch did not get that far.
    std::string updateCheck;
    double seconds = 0;
    std::vector<PhaseTime> phases;
    // The signed manifest's release number and expiry (seconds since 1970), when one was taken.
    std::optional<std::uint64_t> releaseNumber;
    std::optional<std::int64_t> releaseExpires;
    std::int64_t filesDownloaded = 0;
    std::int64_t bytesDownloaded = 0;
    // What the same update would have fetched without patches, and the files it fetched by patch.
    std::int64_t bytesAsWholeFiles = 0;
    std::int64_t filesPatched = 0;
    std::int64_t filesExtracted = 0;
    std::int64_t bytesExtracted = 0;
    int metadataImages = 0;
    int codeModules = 0;
    int moduleFailures = 0;
    std::optional<std::string> alertText;
    std::optional<std::string> reason; // why the launch could not go on, when it said so
    std::string logFile;
    FrameFigures frames;
};

// Draws the events of a launch on a stream in one of the styles. Main thread.
class LaunchReporter {
public:
    LaunchReporter(std::ostream& out, ReportStyle style);

    // `seconds`: real time since the launch began.
    void Phase(const std::string& phase, double seconds);
    void Status(const std::string& text, double seconds);
    void Progress(const ProgressFigures& figures, double seconds);
    void Alert(const std::string& type, const std::string& text, double seconds);
    // A frame step over FrameTimes::kSlowSeconds (JSON only: a terminal would drown in them).
    void SlowFrame(double stepSeconds, const std::string& phase, double seconds);
    // A warning or error the launch logged (shown in every style, as alerts are).
    void Problem(const LaunchProblem& problem, double seconds);
    void Finished(const LaunchSummary& summary);

private:
    void EndLiveLine();
    std::string Stamp(double seconds) const;

    std::ostream& m_out;
    ReportStyle m_style;
    bool m_liveLine = false; // Terminal: a line waits to be redrawn
    std::string m_lastStatus;
    std::string m_lastProgressStage; // Lines: the last printed stage and step of ten
    int m_lastProgressStep = -1;
};

// "1.4 MB", "812 KB", "37 bytes".
std::string ByteText(double bytes);

} // namespace PreUpdateHost
