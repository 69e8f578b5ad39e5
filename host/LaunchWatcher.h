#pragma once

#include "storage/ReleaseManifest.h"

#include "host/LaunchProblems.h"
#include "host/LaunchReport.h"

#include "launcher/BackgroundWork.h"
#include "launcher/LaunchEvents.h"

#include "engine/Device.h"
#include "engine/Engine.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace PreUpdateHost {

// Follows one launch in a running engine and tells a reporter what its screen shows: the phase,
// the status text, the progress of the extraction and of the downloads, alerts. It learns all of
// it from the launch's events and reports what changed after every frame; it never looks at the
// files themselves. Main thread.
class LaunchWatcher {
public:
    enum class Outcome {
        Running,
        EnteredGame, // the game scene is the active scene
        StoppedAtAlert, // an alert that waits for the user is shown (after a code loading alert, the
                        // game scene has two seconds to follow)
    };

    static constexpr const char* kGameScene = "gamemain";

    LaunchWatcher(EngineHost::Engine& engine, LaunchReporter& reporter, EngineHost::DeviceProfile device);
    ~LaunchWatcher();
    LaunchWatcher(const LaunchWatcher&) = delete;
    LaunchWatcher& operator=(const LaunchWatcher&) = delete;

    // Told the name of every phase the launch enters, after the reporter (a screen takes a shot).
    void SetPhaseListener(std::function<void(const std::string& phase)> listener)
    {
        m_phaseListener = std::move(listener);
    }

    // Confirms the size prompt of a large update on mobile data when it comes up, instead of
    // stopping there.
    void ConfirmSizePrompts() { m_confirmSizePrompts = true; }

    Outcome outcome() const { return m_outcome; }
    // The phase the launch is in ("start" before the first).
    const std::string& phase() const { return m_phases.back().phase; }
    // Reports the warnings and errors logged since the last call; after every frame, and once
    // more before the summary.
    void ReportProblems();
    double seconds() const;
    // The summary of what happened so far; `outcome` names how the launch ended.
    LaunchSummary Summary(const std::string& outcome) const;

private:
    void OnMessage(GamePreUpdate::PreUpdateType type);
    void OnPhase(GamePreUpdate::LaunchPhase phase);
    void OnAlert(const GamePreUpdate::LaunchAlert& alert);
    void OnCodeLoad(const GamePreUpdate::CodeLoadOutcome& outcome);
    void AfterFrame();
    void EnterPhase(const std::string& phase);
    void ReportExtraction();
    void ReportDownloads();
    // The packaged archive's files and bytes are counted on a worker (the archive is as large
    // as the content) and taken when the count is done, or at the extraction's end.
    void CountPackagedArchive();
    void TakeArchiveCount(bool wait);
    std::string UpdateCheckOutcome() const;

    enum class UpdateCheck {
        NotStarted,
        Running,
        Skipped, // the code phase began without a server list
        Applied, // a server list was compared with the local one
    };

    EngineHost::Engine& m_engine;
    LaunchReporter& m_reporter;
    const EngineHost::DeviceProfile m_device;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    int m_endOfFrameId = 0;
    GamePreUpdate::LaunchEvents::Subscription m_launchEvents;

    std::function<void(const std::string&)> m_phaseListener;
    bool m_confirmSizePrompts = false;
    Outcome m_outcome = Outcome::Running;
    std::vector<PhaseTime> m_phases; // the last one is still running
    double m_phaseStart = 0;
    bool m_extracting = false;
    struct ArchiveCount {
        std::int64_t files = 0;
        std::int64_t bytes = 0;
    };
    std::unique_ptr<GamePreUpdate::BackgroundWork<ArchiveCount>> m_archiveCount;
    std::int64_t m_archiveFiles = 0;
    std::int64_t m_archiveBytes = 0;
    bool m_extracted = false;
    std::optional<GamePreUpdate::LaunchProgress> m_extraction; // the latest figures told
    std::optional<GamePreUpdate::LaunchProgress> m_downloads;
    std::int64_t m_filesToDownload = 0;
    std::int64_t m_bytesToDownload = 0; // listed bytes of the files this update fetches
    std::int64_t m_bytesArrived = 0;
    std::int64_t m_bytesAsWholeFiles = 0; // what the update would fetch without patches
    std::int64_t m_filesPatched = 0;
    std::int64_t m_filesArrived = 0;
    double m_downloadStart = 0;
    int m_metadataImages = 0; // loaded
    int m_codeModules = 0; // loaded
    int m_moduleFailures = 0; // entries of the code pack that did not load
    std::optional<GamePreUpdate::LaunchAlert> m_alert; // the one up now
    bool m_alertReported = false;
    std::string m_alertKind = "alert"; // of the last alert put up
    std::string m_statusText;
    std::optional<std::string> m_lastAlert; // the text of the last alert shown
    std::optional<double> m_codeAlertSeconds; // when a code loading alert came up
    std::string m_logFile;
    LaunchProblems m_problems;
    UpdateCheck m_updateCheck = UpdateCheck::NotStarted;
    std::string m_updateCheckCause; // the first problem of the update check
    bool m_updateCheckCauseSealed = false;
    bool m_codeReached = false; // the code phase began
    bool m_updated = false; // files were fetched before it
    std::optional<GameAsset::ReleaseManifest> m_release; // the signed manifest the update check took
    // Why the launch cannot go on (no game scene); ends it at once.
    std::optional<std::string> m_stopReason;
};

} // namespace PreUpdateHost
