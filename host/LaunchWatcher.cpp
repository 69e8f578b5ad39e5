#include "host/LaunchWatcher.h"

#include "engine/Log.h"
#include "engine/zip/ZipArchive.h"
#include "fileio/ScrambledPack.h"
#include "launcher/GamePreUpdate.h"
#include "launcher/GameSceneContract.h"
#include "launcher/LauncherScene.h"
#include "log/GameOutLogTool.h"
#include "storage/Utility.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>

namespace PreUpdateHost {

namespace {

namespace fs = std::filesystem;
using GamePreUpdate::PreUpdateType;
using GamePreUpdate::UpdateAlertType;
using GameAsset::Utility;

// The phase of the launch a message starts, if it starts one.
std::optional<std::string> PhaseOf(PreUpdateType type)
{
    switch (type) {
    case PreUpdateType::LoadSplashImage:
        return "splash";
    case PreUpdateType::SplashFinished:
        return "network";
    case PreUpdateType::GameInit:
        return "first run";
    case PreUpdateType::PreGetCDNInfo:
        return "update check";
    case PreUpdateType::PreCheckUpdate:
        return "downloads";
    case PreUpdateType::LoadAssembly:
        return "code";
    default:
        return std::nullopt;
    }
}

// How long the game scene may take to follow a code loading alert.
constexpr double kCodeAlertGraceSeconds = 2.0;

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

bool Visible(const EngineHost::Component* component)
{
    return component && component->sceneObject().activeInHierarchy();
}

// An entry of the installed Android package, or none.
std::optional<std::vector<std::uint8_t>> PackageEntry(const std::string& package, const std::string& entry)
{
    try {
        const auto archive = EngineHost::ZipArchive::OpenFile(package);
        if (const auto index = archive.Find(entry))
            return archive.Read(*index);
    } catch (const EngineHost::ZipArchiveError&) {
    }
    return std::nullopt;
}

} // namespace

LaunchWatcher::LaunchWatcher(EngineHost::Engine& engine, LaunchReporter& reporter, EngineHost::DeviceProfile device)
    : m_engine(engine)
    , m_reporter(reporter)
    , m_device(std::move(device))
{
    GamePreUpdate::GamePreUpdate::sMessageObserver = [this](PreUpdateType type, const Tessera::Common::Arguments&) { OnMessage(type); };
    m_endOfFrameId = m_engine.AddEndOfFrameCallback([this] { AfterFrame(); });
    m_logSinkId = EngineHost::Log::AddSink([this](const std::string& message, EngineHost::LogLevel level) {
        if (level != EngineHost::LogLevel::Error)
            return;
        if (message.starts_with("loadMetadata ") || message.starts_with("Exception ")) {
            ++m_moduleFailures;
            // "Exception <entry>, error = …": an entry numbered up to 99 is a metadata image.
            const std::string entry = message.substr(message.find(' ') + 1, message.find(',') - message.find(' ') - 1);
            int number = 0;
            const bool numbered = std::from_chars(entry.data(), entry.data() + entry.size(), number).ec == std::errc();
            ++(message.starts_with("loadMetadata ") || (numbered && number <= 99) ? m_metadataFailures : m_codeModuleFailures);
        } else if (message.starts_with("the code pack ") && message.find(" is not loaded: ") != std::string::npos) {
            m_packRefused = true;
        } else if (message.starts_with(GamePreUpdate::kNoGameSceneLine)) {
            std::lock_guard lock(m_stopReasonLock);
            // The line ends with the caller's location after "---->".
            m_stopReason = message.substr(0, message.find("---->"));
        }
    });
    m_downloadListenerId = GamePreUpdate::GamePreUpdate::AddDownloadListener(
        {.queued =
             [this](std::int32_t, std::int64_t bytes) {
                 m_downloadStart = seconds();
                 m_bytesToDownload = bytes;
             },
         .arrived =
             [this](const std::string&, std::int64_t) { ++m_filesArrived; }});
    EnterPhase("start");
}

LaunchWatcher::~LaunchWatcher()
{
    GamePreUpdate::GamePreUpdate::sMessageObserver = nullptr;
    GamePreUpdate::GamePreUpdate::RemoveDownloadListener(m_downloadListenerId);
    m_engine.RemoveEndOfFrameCallback(m_endOfFrameId);
    EngineHost::Log::RemoveSink(m_logSinkId);
}

double LaunchWatcher::seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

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

void LaunchWatcher::OnMessage(PreUpdateType type)
{
    // The driver posts the splash right after it has taken the update-info address from the
    // launch configuration.
    if (type == PreUpdateType::LoadSplashImage && m_updateUrl)
        GamePreUpdate::GamePreUpdate::sGetUpdateUrl = *m_updateUrl;
    if (type == PreUpdateType::PreGetCDNInfo && m_updateCheck == UpdateCheck::NotStarted)
        m_updateCheck = UpdateCheck::Running;
    else if (type == PreUpdateType::PreCheckUpdate && m_updateCheck == UpdateCheck::Running) {
        m_updateCheck = UpdateCheck::Applied;
        if (auto* driver = GamePreUpdate::FindDriver(m_engine); driver && driver->AcceptedManifest())
            m_release = GameAsset::ReleaseManifest{.releaseNumber = driver->AcceptedManifest()->releaseNumber,
                                                   .expiresAt = driver->AcceptedManifest()->expiresAt, .files = {}};
    }
    else if (type == PreUpdateType::LoadAssembly && m_updateCheck == UpdateCheck::Running)
        m_updateCheck = UpdateCheck::Skipped;
    if (type == PreUpdateType::LoadAssembly && !m_codeReached) {
        m_codeReached = true;
        if (auto* driver = GamePreUpdate::FindDriver(m_engine))
            m_updated = driver->totalNeedUpdateNum > 0;
    }
    if (type == PreUpdateType::NetWorkError)
        m_alertMessageKind = "network";
    else if (type == PreUpdateType::DownloadError)
        m_alertMessageKind = "download";
    else if (type == PreUpdateType::DownWarning)
        m_alertMessageKind = "download size";
    // Only Android unpacks an archive; iOS copies a few files without progress.
    if (type == PreUpdateType::ExtractAsssets && m_device.platform == EngineHost::Platform::Android) {
        m_extracting = true;
        CountPackagedArchive();
    }
    if (const auto phase = PhaseOf(type)) {
        // The last download may complete in the frame that ends the phase: take its figures now.
        if (!m_phases.empty() && m_phases.back().phase == "downloads" && *phase != "downloads")
            if (auto* driver = GamePreUpdate::FindDriver(m_engine))
                SampleDownloads(*driver);
        if (m_extracting && *phase != "first run") {
            // The extraction's last progress may have come in the frame that ends it.
            TakeArchiveCount(true);
            if (auto* driver = GamePreUpdate::FindDriver(m_engine))
                SampleExtraction(*driver);
            m_extracting = false;
            m_extracted = true;
        }
        if (*phase == "code")
            CountCodePack();
        EnterPhase(*phase);
    }
}

void LaunchWatcher::ReportProblems()
{
    for (const LaunchProblem& problem : m_problems.Take()) {
        if ((m_updateCheck == UpdateCheck::Running || m_updateCheck == UpdateCheck::Skipped) && !m_updateCheckCauseSealed
            && m_updateCheckCause.empty()) {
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

std::string LaunchWatcher::UpdateCheckOutcome() const
{
    const bool mobile = m_device.platform == EngineHost::Platform::Android || m_device.platform == EngineHost::Platform::IPhone;
    switch (m_updateCheck) {
    case UpdateCheck::NotStarted:
        return "";
    case UpdateCheck::Running:
        return m_updateCheckCause.empty() ? "unfinished" : "failed: " + m_updateCheckCause;
    case UpdateCheck::Skipped:
        if (!mobile)
            return "skipped: a desktop platform has no update check";
        return "skipped: " + (m_updateCheckCause.empty() ? std::string("the update-info answer names no content address") : m_updateCheckCause);
    case UpdateCheck::Applied:
        if (!m_codeReached)
            return "unfinished";
        return m_updated ? "updated" : "up to date";
    }
    return "";
}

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
    GamePreUpdate::GamePreUpdate* driver = GamePreUpdate::FindDriver(m_engine);
    if (!driver)
        return;
    if (m_logFile.empty())
        m_logFile = Tessera::GameAssets::GameOutLogTool::Instance().getOutLogPath();

    if (!Visible(driver->m_alertPanel.get())) {
        m_alertShown = false;
    } else {
        // ShowAlert names its kind; the network and download alerts are shown by their messages.
        const std::string kind = driver->m_alertType != UpdateAlertType::None ? AlertName(driver->m_alertType) : m_alertMessageKind;
        const std::string text = driver->m_alertMsg ? driver->m_alertMsg->text() : "";
        if (!m_alertShown || text != m_alertText) {
            m_alertShown = true;
            m_alertText = text;
            m_lastAlert = text;
            m_reporter.Alert(kind, text, seconds());
        }
        // --yes: the size prompt on mobile data is answered as a player who goes on would.
        if (m_confirmSizePrompts && driver->m_alertType == UpdateAlertType::ConfirmDownloadSize) {
            driver->m_btnConfirm->Click();
            return;
        }
        // A code loading alert lets the launch go on to the game scene; when the scene does
        // not follow, the launch has stopped there after all (a refused code pack).
        if (driver->m_alertType == UpdateAlertType::AssetsLoadError && !m_codeAlertSeconds)
            m_codeAlertSeconds = seconds();
        bool cannotGoOn = false;
        {
            std::lock_guard lock(m_stopReasonLock);
            cannotGoOn = m_stopReason.has_value();
        }
        if (driver->m_alertType != UpdateAlertType::AssetsLoadError || cannotGoOn
            || seconds() - *m_codeAlertSeconds > kCodeAlertGraceSeconds) {
            m_outcome = Outcome::StoppedAtAlert;
            return;
        }
    }
    if (m_extracting)
        SampleExtraction(*driver);
    else if (!m_phases.empty() && m_phases.back().phase == "downloads")
        SampleDownloads(*driver);
    else if (Visible(driver->m_rectMsg.get()))
        m_reporter.Status(driver->m_rectMsg->text(), seconds());
}

void LaunchWatcher::CountPackagedArchive()
{
    if (m_device.platform != EngineHost::Platform::Android)
        return;
    m_archiveCount = std::make_unique<GamePreUpdate::BackgroundWork<ArchiveCount>>("archive-count", [package = m_device.dataPath] {
        ArchiveCount count;
        auto bytes = PackageEntry(package, "assets/android0.zip");
        if (!bytes)
            return count;
        try {
            const auto archive = EngineHost::ZipArchive::OpenMemory(std::move(*bytes));
            for (std::uint64_t index = 0; index < archive.EntryCount(); ++index) {
                const auto entry = archive.Entry(index);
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

void LaunchWatcher::SampleExtraction(GamePreUpdate::GamePreUpdate& driver)
{
    TakeArchiveCount(false);
    // The status line has two stages: the archive taken out of the package, then unpacked.
    const bool unpacking = driver.showTips != Utility::GetLoadingTips("extract", 1);
    ProgressFigures figures{unpacking ? "extract" : "copy", driver.showPercent, 0, 0, 0, 0, 0};
    if (unpacking) {
        figures.totalFiles = m_archiveFiles;
        figures.totalBytes = m_archiveBytes;
        figures.files = m_archiveFiles * driver.showPercent / 100;
        figures.bytes = m_archiveBytes * driver.showPercent / 100;
        const double elapsed = seconds() - m_phaseStart;
        if (elapsed > 0)
            figures.bytesPerSecond = static_cast<double>(figures.bytes) / elapsed;
    }
    // The progress line stands for the status text, which only repeats its percentage.
    m_reporter.Progress(figures, seconds());
}

void LaunchWatcher::SampleDownloads(GamePreUpdate::GamePreUpdate& driver)
{
    if (driver.totalNeedUpdateNum <= 0)
        return;
    // What the transfers report as they receive, so a large file moves the line too.
    m_bytesArrived = driver.receivedBytesOfUpdate;
    const std::int64_t totalBytes = m_bytesToDownload;
    const double elapsed = seconds() - m_downloadStart;
    const int percent = totalBytes > 0 ? static_cast<int>(std::clamp<std::int64_t>(m_bytesArrived * 100 / totalBytes, 0, 100))
                                       : static_cast<int>(static_cast<float>(driver.nowLoadedBundleNum) / static_cast<float>(driver.totalNeedUpdateNum) * 100.0f);
    ProgressFigures figures{"download",
                            percent,
                            driver.nowLoadedBundleNum,
                            driver.totalNeedUpdateNum,
                            m_bytesArrived,
                            m_bytesToDownload,
                            elapsed > 0 ? static_cast<double>(m_bytesArrived) / elapsed : 0};
    m_reporter.Progress(figures, seconds());
}

void LaunchWatcher::CountCodePack()
{
    const std::string name = Utility::sFullPlatformName() + "gcode.pak";
    std::optional<std::vector<std::uint8_t>> bytes;
    std::error_code error;
    // Where the launch reads it: the cache, else the app's data (a folder on iOS, the package
    // on Android).
    for (const std::string& file : {Utility::CommonCachePath + name, Utility::CommonDataPath + name}) {
        if (!bytes && fs::is_regular_file(file, error)) {
            std::ifstream in(file, std::ios::binary);
            bytes.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    if (!bytes && m_device.platform == EngineHost::Platform::Android) {
        bytes = PackageEntry(m_device.dataPath, "assets/common/" + name);
    }
    if (!bytes || bytes->size() < Tessera::GameAssets::ScrambledPack::kMinimumFileBytes)
        return;
    try {
        const std::array<std::uint8_t, 5> header{(*bytes)[0], (*bytes)[1], (*bytes)[2], (*bytes)[3], (*bytes)[4]};
        const auto pack = Tessera::GameAssets::ScrambledPack::FromHeaderAndBody(header, std::vector<std::uint8_t>(bytes->begin() + 5, bytes->end()));
        const auto archive = EngineHost::ZipArchive::OpenMemoryView(pack.archive());
        for (std::uint64_t index = 0; index < archive.EntryCount(); ++index) {
            const auto entry = archive.Entry(index);
            int number = 0;
            if (!entry.isFile || std::from_chars(entry.name.data(), entry.name.data() + entry.name.size(), number).ec != std::errc())
                continue;
            ++(number <= 99 ? m_metadataImages : m_codeModules);
        }
    } catch (const std::exception&) {
        // A pack that does not read is the launch's to report.
    }
}

LaunchSummary LaunchWatcher::Summary(const std::string& outcome) const
{
    LaunchSummary summary;
    summary.outcome = outcome;
    summary.updateCheck = UpdateCheckOutcome();
    summary.seconds = seconds();
    summary.phases = m_phases;
    if (!summary.phases.empty())
        summary.phases.back().seconds = summary.seconds - m_phaseStart;
    summary.filesDownloaded = m_filesArrived;
    summary.bytesDownloaded = m_bytesArrived;
    if (m_extracted) {
        summary.filesExtracted = m_archiveFiles;
        summary.bytesExtracted = m_archiveBytes;
    }
    // What loaded: a refused pack loads nothing, and an entry that failed is not counted.
    summary.metadataImages = m_packRefused ? 0 : std::max(0, m_metadataImages - m_metadataFailures.load());
    summary.codeModules = m_packRefused ? 0 : std::max(0, m_codeModules - m_codeModuleFailures.load());
    summary.moduleFailures = m_moduleFailures.load();
    summary.alertText = m_lastAlert;
    {
        std::lock_guard lock(m_stopReasonLock);
        summary.reason = m_stopReason;
    }
    if (m_release) {
        summary.releaseNumber = m_release->releaseNumber;
        summary.releaseExpires = m_release->expiresAt;
    }
    summary.logFile = m_logFile;
    return summary;
}

} // namespace PreUpdateHost
