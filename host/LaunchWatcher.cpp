/*
 * Turns the events of a launch into reports and a verdict on how it ended. The handlers subscribed
 * in the constructor mostly just store the latest state, and AfterFrame, run by the engine at the
 * end of a frame, passes that state to the reporter and settles the outcome. A phase change is the
 * exception: OnPhase reports it as it happens, after the closing figures of the phase before.
 * Summary reads the same stored state and can be asked for at any point.
 */
#include "host/LaunchWatcher.h"

#include "engine/zip/ZipArchive.h"
#include "launcher/GamePreUpdate.h"
#include "launcher/LauncherScene.h"
#include "log/GameOutLogTool.h"
#include "storage/Utility.h"

#include <algorithm>
#include <optional>

namespace PreUpdateHost {

namespace {

using GameAsset::Utility;
using GamePreUpdate::PreUpdateType;
using GamePreUpdate::UpdateAlertType;

// How long the game scene may take to follow a code loading alert.
constexpr double kCodeAlertGraceSeconds = 2.0;

// None leaves the switch and gets the general name; OnAlert tells such alerts apart by their
// message instead.
std::string AlertName(UpdateAlertType type)
{
    switch (type) {
    case UpdateAlertType::NetWorkError:
        return "network";
    case UpdateAlertType::AssetsLoadError:
        return "code loading";
    case UpdateAlertType::UnZipFileError:
        return "extraction";
    case UpdateAlertType::NotEnoughSpace:
        return "storage";
    case UpdateAlertType::ConfirmDownloadSize:
        return "download size";
    case UpdateAlertType::None:
        break;
    }
    return "alert";
}

// An entry of the installed Android package, or none.
std::optional<std::vector<std::uint8_t>> PackageEntry(const std::string& package, const std::string& entry)
{
    // A package that does not open, or does not hold the entry, gives none. Errors of other types
    // pass through to the caller.
    try {
        const auto archive = EngineHost::ZipArchive::OpenFile(package);
        if (const auto index = archive.Find(entry))
            return archive.Read(*index);
    } catch (const EngineHost::ZipArchiveError&) {
    }
    return std::nullopt;
}

} // namespace

// The callbacks hold `this`, so the engine has to outlive the watcher.
LaunchWatcher::LaunchWatcher(EngineHost::Engine& engine, LaunchReporter& reporter, EngineHost::DeviceProfile device)
    : m_engine(engine)
    , m_reporter(reporter)
    , m_device(std::move(device))
{
    m_endOfFrameId = m_engine.AddEndOfFrameCallback([this] { AfterFrame(); });
    // Events between two frames overwrite one another here, so a frame shows the last status text
    // and progress, not the ones in between.
    m_launchEvents = GamePreUpdate::LaunchEvents::Subscribe({
        .message = [this](PreUpdateType type, const Tessera::Common::Arguments&) { OnMessage(type); },
        .phase = [this](GamePreUpdate::LaunchPhase phase) { OnPhase(phase); },
        .alert = [this](const GamePreUpdate::LaunchAlert& alert) { OnAlert(alert); },
        .alertClosed = [this] { m_alert.reset(); },
        .status = [this](const std::string& text) { m_statusText = text; },
        .progress =
            [this](const GamePreUpdate::LaunchProgress& progress) {
                (progress.stage == GamePreUpdate::ProgressStage::Download ? m_downloads : m_extraction) = progress;
            },
        .downloadsQueued =
            [this](std::int32_t files, std::int64_t bytes) {
                // Download speed is measured from this moment. The byte total is a first figure,
                // which ReportDownloads replaces once the transfers tell their own.
                m_downloadStart = seconds();
                m_filesToDownload = files;
                m_bytesToDownload = bytes;
            },
        .fileArrived = [this](const std::string&, std::int64_t) { ++m_filesArrived; },
        .codeLoad = [this](const GamePreUpdate::CodeLoadOutcome& outcome) { OnCodeLoad(outcome); },
    });
    // Makes m_phases non-empty from here on, which phase() relies on when it takes the last
    // element. No phase listener can be set yet, so the listener is not told of "start".
    EnterPhase("start");
}

// The callback must go with the watcher, or the next frame would call into a destroyed object.
LaunchWatcher::~LaunchWatcher() { m_engine.RemoveEndOfFrameCallback(m_endOfFrameId); }

// Counted on the steady clock, so a change of the system time during the launch does not bend the
// durations.
double LaunchWatcher::seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

// Closes the running phase and opens the next. With "start" open since 0 s and a new phase entered
// at 1.5 s, "start" gets 1.5 seconds and m_phaseStart becomes 1.5. Entering the running phase
// again changes nothing, while coming back to an earlier one adds a second entry for it.
void LaunchWatcher::EnterPhase(const std::string& phase)
{
    const double now = seconds();
    if (!m_phases.empty()) {
        if (m_phases.back().phase == phase)
            return;
        m_phases.back().seconds = now - m_phaseStart;
    }
    m_phases.push_back({phase, 0});
    m_phaseStart = now;
    m_reporter.Phase(phase, now);
    if (m_phaseListener)
        m_phaseListener(phase);
}

// Moves the update check forward: NotStarted to Running at PreGetCDNInfo, then to Applied at
// PreCheckUpdate, or to Skipped when LoadAssembly comes while it is still Running. Applied and
// Skipped are final, so a LoadAssembly after PreCheckUpdate leaves Applied as it is.
void LaunchWatcher::OnMessage(PreUpdateType type)
{
    // The driver has opened its log by its first message.
    if (m_logFile.empty())
        m_logFile = Tessera::GameAssets::GameOutLogTool::Instance().getOutLogPath();
    if (type == PreUpdateType::PreGetCDNInfo && m_updateCheck == UpdateCheck::NotStarted)
        m_updateCheck = UpdateCheck::Running;
    else if (type == PreUpdateType::PreCheckUpdate && m_updateCheck == UpdateCheck::Running) {
        m_updateCheck = UpdateCheck::Applied;
        // Without a driver or an accepted manifest m_release stays empty, and so do the release
        // fields of the summary. The file list is left out because the summary needs just the
        // number and the expiry.
        if (auto* driver = GamePreUpdate::FindDriver(m_engine); driver && driver->AcceptedManifest())
            m_release = GameAsset::ReleaseManifest{.releaseNumber = driver->AcceptedManifest()->releaseNumber,
                .expiresAt = driver->AcceptedManifest()->expiresAt,
                .files = {}};
    } else if (type == PreUpdateType::LoadAssembly && m_updateCheck == UpdateCheck::Running)
        m_updateCheck = UpdateCheck::Skipped;
    // Decided at the first LoadAssembly: files queued after it no longer turn "up to date" into
    // "updated".
    if (type == PreUpdateType::LoadAssembly && !m_codeReached) {
        m_codeReached = true;
        m_updated = m_filesToDownload > 0;
    }
    // Only Android unpacks an archive; iOS copies a few files without progress.
    if (type == PreUpdateType::ExtractAsssets && m_device.platform == EngineHost::Platform::Android) {
        // The count starts together with the extraction, so that its totals can be there while the
        // progress is still moving.
        m_extracting = true;
        CountPackagedArchive();
    }
}

// The closing figures go out before EnterPhase. Afterwards they would stand under the new phase's
// line, and the extraction speed would be measured from the new m_phaseStart.
void LaunchWatcher::OnPhase(GamePreUpdate::LaunchPhase phase)
{
    const std::string name(GamePreUpdate::LaunchPhaseName(phase));
    // The last download may complete in the frame that ends the phase: take its figures now.
    if (!m_phases.empty() && m_phases.back().phase == "downloads" && name != "downloads")
        ReportDownloads();
    // "first run" is the phase in which the extraction goes on; a change to another one ends it.
    // The main thread waits here if the archive count is still under way.
    if (m_extracting && name != "first run") {
        // The extraction's last progress may have come in the frame that ends it.
        TakeArchiveCount(true);
        ReportExtraction();
        m_extracting = false;
        m_extracted = true;
    }
    EnterPhase(name);
}

// Stores the alert for AfterFrame to report. Closing an alert empties m_alert, so the same alert
// put up after that counts as new and is reported again.
void LaunchWatcher::OnAlert(const GamePreUpdate::LaunchAlert& alert)
{
    // The same alert put up again while it is up is not a new one.
    const bool again = m_alert && m_alert->type == alert.type && m_alert->text == alert.text;
    m_alert = alert;
    // `again` was worked out before m_alert was overwritten. A different alert clears the mark and
    // gets reported; a repeated one keeps it, reported or not.
    m_alertReported = m_alertReported && again;
    if (alert.type != UpdateAlertType::None)
        m_alertKind = AlertName(alert.type);
    else if (alert.message == PreUpdateType::NetWorkError)
        m_alertKind = "network";
    else if (alert.message == PreUpdateType::DownloadError)
        m_alertKind = "download";
    else
        m_alertKind = "alert";
}

// Metadata images and code modules are counted one by one, as loaded or failed. A game scene that
// does not load sets m_stopReason, which makes AfterFrame stop at an alert without the grace time.
void LaunchWatcher::OnCodeLoad(const GamePreUpdate::CodeLoadOutcome& outcome)
{
    using GamePreUpdate::CodeLoadResult;
    using GamePreUpdate::CodePart;
    const bool entry = outcome.part == CodePart::MetadataImage || outcome.part == CodePart::CodeModule;
    if (entry && outcome.result == CodeLoadResult::Loaded)
        ++(outcome.part == CodePart::MetadataImage ? m_metadataImages : m_codeModules);
    else if (entry)
        ++m_moduleFailures;
    else if (outcome.part == CodePart::GameScene && outcome.result != CodeLoadResult::Loaded)
        m_stopReason = outcome.why;
}

// Passes on the new problems and keeps the first one met while the update check is running or just
// skipped as its cause, for UpdateCheckOutcome.
void LaunchWatcher::ReportProblems()
{
    for (const LaunchProblem& problem : m_problems.Take()) {
        if ((m_updateCheck == UpdateCheck::Running || m_updateCheck == UpdateCheck::Skipped) &&
            !m_updateCheckCauseSealed && m_updateCheckCause.empty()) {
            // Joins what is known: "A" with path "B" and cause "C" gives "A: B: C". A URL takes
            // the place of the path when both are there.
            m_updateCheckCause = problem.what;
            if (!problem.url.empty() || !problem.path.empty())
                m_updateCheckCause += ": " + (problem.url.empty() ? problem.path : problem.url);
            if (!problem.cause.empty())
                m_updateCheckCause += ": " + problem.cause;
        }
        m_reporter.Problem(problem, seconds());
    }
    // What is logged in the frame that skips the check still tells why; later lines do not.
    if (m_updateCheck == UpdateCheck::Skipped)
        m_updateCheckCauseSealed = true;
}

// Puts the state of the check into words. A running check is "failed" once a problem was noted and
// "unfinished" before that; an applied one is "unfinished" until the code phase begins, since
// files may still be on their way.
std::string LaunchWatcher::UpdateCheckOutcome() const
{
    const bool mobile =
        m_device.platform == EngineHost::Platform::Android || m_device.platform == EngineHost::Platform::IPhone;
    switch (m_updateCheck) {
    case UpdateCheck::NotStarted:
        return "";
    case UpdateCheck::Running:
        return m_updateCheckCause.empty() ? "unfinished" : "failed: " + m_updateCheckCause;
    case UpdateCheck::Skipped:
        if (!mobile)
            return "skipped: a desktop platform has no update check";
        return "skipped: " +
            (m_updateCheckCause.empty() ? std::string("the update-info answer names no content address")
                                        : m_updateCheckCause);
    case UpdateCheck::Applied:
        if (!m_codeReached)
            return "unfinished";
        return m_updated ? "updated" : "up to date";
    }
    return "";
}

// Problems are reported even after the outcome is settled, while the rest stops there. The game
// scene is looked at before the alert, so a launch that arrives with an alert still up counts as
// entered.
void LaunchWatcher::AfterFrame()
{
    ReportProblems();
    if (m_outcome != Outcome::Running)
        return;
    if (m_engine.scenes().activeSceneName() == kGameScene) {
        EnterPhase("game");
        m_outcome = Outcome::EnteredGame;
        return;
    }
    if (m_alert) {
        if (!m_alertReported) {
            m_alertReported = true;
            // Kept apart from m_alert, which is emptied when the alert closes, so that the summary
            // can still quote the text.
            m_lastAlert = m_alert->text;
            m_reporter.Alert(m_alertKind, m_alert->text, seconds());
        }
        // --yes: the size prompt on mobile data is answered as a player who goes on would.
        if (m_confirmSizePrompts && m_alert->type == UpdateAlertType::ConfirmDownloadSize) {
            // Without a driver the prompt stays and the next frame tries again. The outcome
            // remains Running either way.
            if (auto* driver = GamePreUpdate::FindDriver(m_engine))
                driver->m_btnConfirm->Click();
            // Leaves before m_alert is read again: if the click closes the alert at once, the
            // optional is already empty.
            return;
        }
        // A code loading alert lets the launch go on to the game scene; when the scene does
        // not follow, the launch has stopped there after all (a refused code pack).
        if (m_alert->type == UpdateAlertType::AssetsLoadError && !m_codeAlertSeconds)
            m_codeAlertSeconds = seconds();
        const bool cannotGoOn = m_stopReason.has_value();
        // The time is read last, when the alert is known to be a code loading one and
        // m_codeAlertSeconds therefore has a value. For an alert first seen at 10.0 s, a frame at
        // 11.5 s goes on and one at 12.1 s stops.
        if (m_alert->type != UpdateAlertType::AssetsLoadError || cannotGoOn ||
            seconds() - *m_codeAlertSeconds > kCodeAlertGraceSeconds) {
            m_outcome = Outcome::StoppedAtAlert;
            return;
        }
    }
    // One kind of progress per frame: the extraction goes before the downloads, and the status
    // text is shown when neither is running.
    if (m_extracting)
        ReportExtraction();
    else if (!m_phases.empty() && m_phases.back().phase == "downloads")
        ReportDownloads();
    else if (!m_statusText.empty())
        m_reporter.Status(m_statusText, seconds());
}

void LaunchWatcher::CountPackagedArchive()
{
    if (m_device.platform != EngineHost::Platform::Android)
        return;
    // The worker gets its own copy of the path and no `this`, so it shares no member with the main
    // thread; the result comes back through TakeArchiveCount.
    m_archiveCount =
        std::make_unique<GamePreUpdate::BackgroundWork<ArchiveCount>>("archive-count", [package = m_device.dataPath] {
            ArchiveCount count;
            auto bytes = PackageEntry(package, "assets/android0.zip");
            if (!bytes)
                return count;
            try {
                const auto archive = EngineHost::ZipArchive::OpenMemory(std::move(*bytes));
                for (std::uint64_t index = 0; index < archive.EntryCount(); ++index) {
                    const auto entry = archive.Entry(index);
                    // Entries that are not files, such as directories, would make the file total
                    // too high.
                    if (entry.isFile) {
                        ++count.files;
                        count.bytes += static_cast<std::int64_t>(entry.size);
                    }
                }
            } catch (const EngineHost::ZipArchiveError&) {
                // The launch itself reports a damaged archive; the figures stay unknown.
                return ArchiveCount{};
            }
            return count;
        });
}

// With `wait` false, as on a frame, an unfinished count is left for later; with true the call
// blocks until it is done. The worker is dropped once its result is taken, so further calls return
// at the first check.
void LaunchWatcher::TakeArchiveCount(bool wait)
{
    if (!m_archiveCount)
        return;
    if (wait)
        m_archiveCount->Wait();
    if (!m_archiveCount->done())
        return;
    const ArchiveCount count = m_archiveCount->Take();
    m_archiveCount.reset();
    m_archiveFiles = count.files;
    m_archiveBytes = count.bytes;
}

void LaunchWatcher::ReportExtraction()
{
    TakeArchiveCount(false);
    if (!m_extraction)
        return;
    const bool unpacking = m_extraction->stage == GamePreUpdate::ProgressStage::Unpack;
    // The copy stage has just a percentage; its totals stay 0, which stands for unknown.
    ProgressFigures figures{unpacking ? "extract" : "copy", m_extraction->percent, 0, 0, 0, 0, 0};
    if (unpacking) {
        figures.totalFiles = m_archiveFiles;
        figures.totalBytes = m_archiveBytes;
        // Estimated from the percentage, as the launch tells no file count here: 200 files at 35
        // percent give 70. Until the archive count is taken, totals and estimates are both 0.
        figures.files = m_archiveFiles * m_extraction->percent / 100;
        figures.bytes = m_archiveBytes * m_extraction->percent / 100;
        const double elapsed = seconds() - m_phaseStart;
        if (elapsed > 0)
            figures.bytesPerSecond = static_cast<double>(figures.bytes) / elapsed;
    }
    // The progress line stands for the status text, which only repeats its percentage.
    m_reporter.Progress(figures, seconds());
}

// Also brings the byte and patch figures of the summary up to date, which is why OnPhase calls it
// once more when the downloads end.
void LaunchWatcher::ReportDownloads()
{
    if (m_filesToDownload <= 0)
        return;
    // What the transfers report as they receive, so a large file moves the line too.
    if (m_downloads) {
        m_bytesArrived = m_downloads->bytes;
        if (m_downloads->bytesToFetch > 0)
            m_bytesToDownload = m_downloads->bytesToFetch;
        m_bytesAsWholeFiles = m_downloads->bytesAsWholeFiles;
        m_filesPatched = m_downloads->filesPatched;
    }
    const std::int64_t filesArrived = m_downloads ? m_downloads->files : 0;
    const double elapsed = seconds() - m_downloadStart;
    // Goes by bytes, or by files when no byte total is known: 30 of 120 bytes give 25. Multiplying
    // first matters, as the integer division would otherwise give 0 until the end. The clamp holds
    // the figure at 100 when more bytes arrive than were listed. The file total is above 0 after
    // the check at the top.
    const int percent = m_bytesToDownload > 0
        ? static_cast<int>(std::clamp<std::int64_t>(m_bytesArrived * 100 / m_bytesToDownload, 0, 100))
        : static_cast<int>(filesArrived * 100 / m_filesToDownload);
    ProgressFigures figures{"download", percent, filesArrived, m_filesToDownload, m_bytesArrived, m_bytesToDownload,
        elapsed > 0 ? static_cast<double>(m_bytesArrived) / elapsed : 0};
    m_reporter.Progress(figures, seconds());
}

LaunchSummary LaunchWatcher::Summary(const std::string& outcome) const
{
    LaunchSummary summary;
    summary.outcome = outcome;
    summary.updateCheck = UpdateCheckOutcome();
    summary.seconds = seconds();
    summary.phases = m_phases;
    // The last phase is still open, so its time so far is filled in on the copy; m_phases keeps
    // running unchanged.
    if (!summary.phases.empty())
        summary.phases.back().seconds = summary.seconds - m_phaseStart;
    summary.filesDownloaded = m_filesArrived;
    summary.bytesDownloaded = m_bytesArrived;
    summary.bytesAsWholeFiles = m_bytesAsWholeFiles;
    summary.filesPatched = m_filesPatched;
    // Until the extraction has ended the summary keeps zeros, even if the archive is already
    // counted.
    if (m_extracted) {
        summary.filesExtracted = m_archiveFiles;
        summary.bytesExtracted = m_archiveBytes;
    }
    summary.metadataImages = m_metadataImages;
    summary.codeModules = m_codeModules;
    summary.moduleFailures = m_moduleFailures;
    summary.alertText = m_lastAlert;
    summary.reason = m_stopReason;
    if (m_release) {
        summary.releaseNumber = m_release->releaseNumber;
        summary.releaseExpires = m_release->expiresAt;
    }
    summary.logFile = m_logFile;
    return summary;
}

} // namespace PreUpdateHost
