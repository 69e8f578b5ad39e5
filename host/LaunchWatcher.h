#pragma once

#include "storage/ReleaseManifest.h"

#include "host/LaunchProblems.h"
#include "host/LaunchReport.h"

#include "launcher/BackgroundWork.h"

#include "engine/Device.h"
#include "engine/Engine.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace GamePreUpdate {
class GamePreUpdate;
enum class PreUpdateType : std::int32_t;
}

namespace PreUpdateHost {

// Follows one launch in a running engine and tells a reporter what its screen shows: the phase,
// the status text, the progress of the extraction and of the downloads, alerts. It sees every
// launch message and download event as it is posted and samples the driver after every frame;
// it never looks at the files themselves. Main thread.
class LaunchWatcher {
public:
    enum class Outcome {
        Running,
        EnteredGame,    // the game scene is the active scene
        StoppedAtAlert, // an alert that waits for the user is shown (after a code loading alert, the
                        // game scene has two seconds to follow)
    };

    static constexpr const char* kGameScene = "gamemain";

    LaunchWatcher(EngineHost::Engine& engine, LaunchReporter& reporter, EngineHost::DeviceProfile device);
    ~LaunchWatcher();
    LaunchWatcher(const LaunchWatcher&) = delete;
    LaunchWatcher& operator=(const LaunchWatcher&) = delete;

    // Makes the launch ask `url` for its update info instead of the script the launch
    // configuration names, from the moment the configuration has been read.
    void OverrideUpdateUrl(std::string url) { m_updateUrl = std::move(url); }

    // Told the name of every phase the launch enters, after the reporter (a screen takes a shot).
    void SetPhaseListener(std::function<void(const std::string& phase)> listener) { m_phaseListener = std::move(listener); }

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
    void AfterFrame();
    void EnterPhase(const std::string& phase);
    void SampleExtraction(GamePreUpdate::GamePreUpdate& driver);
    void SampleDownloads(GamePreUpdate::GamePreUpdate& driver);
    // The packaged archive's files and bytes are counted on a worker (the archive is as large
    // as the content) and taken when the count is done, or at the extraction's end.
    void CountPackagedArchive();
    void TakeArchiveCount(bool wait);
    void CountCodePack();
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
    int m_logSinkId = 0;

    std::optional<std::string> m_updateUrl;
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
    int m_downloadListenerId = 0;
    std::int64_t m_bytesToDownload = 0; // listed bytes of the files this update fetches
    std::int64_t m_bytesArrived = 0;
    std::int64_t m_filesArrived = 0;
    double m_downloadStart = 0;
    int m_metadataImages = 0;
    int m_codeModules = 0;
    bool m_alertShown = false; // the alert panel is up
    std::string m_alertMessageKind = "alert"; // of the last message that shows an alert
    std::string m_alertText;
    std::optional<std::string> m_lastAlert; // the text of the last alert shown
    std::optional<double> m_codeAlertSeconds; // when a code loading alert came up
    std::string m_logFile;
    LaunchProblems m_problems;
    UpdateCheck m_updateCheck = UpdateCheck::NotStarted;
    std::string m_updateCheckCause; // the first problem of the update check
    bool m_updateCheckCauseSealed = false;
    bool m_codeReached = false; // the code phase began
    bool m_updated = false;     // files were fetched before it
    std::optional<GameAsset::ReleaseManifest> m_release; // the signed manifest the update check took
    // Written by the engine log's sink, possibly on another thread.
    std::atomic<int> m_moduleFailures{0};
    std::atomic<int> m_metadataFailures{0};
    std::atomic<int> m_codeModuleFailures{0};
    std::atomic<bool> m_packRefused{false};
    // Why the launch cannot go on, when its log said so (no game scene); ends it at once.
    mutable std::mutex m_stopReasonLock;
    std::optional<std::string> m_stopReason; // guarded by m_stopReasonLock
};

} // namespace PreUpdateHost
