#pragma once

#include "common/Arguments.h"
#include "launcher/PreUpdateTypes.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace GamePreUpdate {

// The stretches of a launch as a host shows them, each started by one message.
enum class LaunchPhase : std::int32_t {
    Splash, // LoadSplashImage
    Network, // SplashFinished: the network gate
    FirstRun, // GameInit
    UpdateCheck, // PreGetCDNInfo
    Downloads, // PreCheckUpdate
    Code, // LoadAssembly
};

// "splash", "network", "first run", "update check", "downloads", "code".
std::string_view LaunchPhaseName(LaunchPhase phase);
// The phase `type` starts, if it starts one.
std::optional<LaunchPhase> PhaseStartedBy(PreUpdateType type);

// The stretches of a launch that show how far they have come.
enum class ProgressStage : std::int32_t {
    CopyArchive, // the packaged archive taken out of the package
    Unpack, // that archive unpacked into the cache
    Download,
};

// How far a stretch has come. The totals of the downloads came with `downloadsQueued`.
struct LaunchProgress {
    ProgressStage stage = ProgressStage::Download;
    std::int32_t percent = 0; // the extraction's, as its status line shows it
    std::int64_t files = 0; // downloads: arrived whole so far
    std::int64_t bytes = 0; // downloads: held of the files being fetched, retries counted once
    // downloads: what the update fetches in all, raised when a patch is given up for its file
    std::int64_t bytesToFetch = 0;
    std::int64_t filesPatched = 0; // downloads: of `files`, those that came as a patch
    std::int64_t bytesAsWholeFiles = 0; // downloads: what the update would fetch without patches
};

// An alert the driver puts up, with the text it shows.
struct LaunchAlert {
    UpdateAlertType type = UpdateAlertType::None; // None: shown by `message` (download failures)
    PreUpdateType message = PreUpdateType::None; // the message that showed it; None: by its type
    std::string text;
};

enum class CodeLoadResult : std::int32_t {
    Loaded,
    Refused, // not taken at all: missing, unreadable or not signed by the launch key
    Failed, // taken, and its loading failed
};

enum class CodePart : std::int32_t {
    Pack, // the code pack as a whole
    MetadataImage, // an entry numbered up to 99
    CodeModule, // any other entry
    GameScene, // the game scene, once the code is loaded
};

// What became of one part of the game's code; `why` says it for a refusal or a failure.
struct CodeLoadOutcome {
    CodeLoadResult result = CodeLoadResult::Loaded;
    CodePart part = CodePart::Pack;
    std::string name; // the entry's name, or the path of the pack or the scene package
    std::string why;
};

// What one who watches a launch is told. Any member may be empty. Every callback runs on the
// main thread inside the driver's own step, so it stays cheap and posts no message to the driver.
struct LaunchObserver {
    // Every message as it is posted, before the driver handles it.
    std::function<void(PreUpdateType type, const Tessera::Common::Arguments& args)> message;
    // Right after the message that starts the phase has been told, before the driver handles it.
    std::function<void(LaunchPhase phase)> phase;
    // An alert is put up (or its text replaced while it is up), and taken down.
    std::function<void(const LaunchAlert& alert)> alert;
    std::function<void()> alertClosed;
    // The status line under the progress bar shows `text`.
    std::function<void(const std::string& text)> status;
    // Told as the figures move: several times in a frame while files arrive, so it only keeps them.
    std::function<void(const LaunchProgress& progress)> progress;
    // The update queued `files` files of `bytes` bytes in all (their sizes in the server list).
    std::function<void(std::int32_t files, std::int64_t bytes)> downloadsQueued;
    // One of them arrived whole and checked: its name in the list and its size.
    std::function<void(const std::string& name, std::int64_t bytes)> fileArrived;
    std::function<void(const CodeLoadOutcome& outcome)> codeLoad;
};

// The launch's events, told to any number of observers in the order they subscribed; one that
// subscribes or leaves while an event is told hears the next one, or no more. Process-wide,
// main thread.
class LaunchEvents {
public:
    // Unsubscribes when it goes away.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        void Leave();

    private:
        friend class LaunchEvents;
        explicit Subscription(int id)
            : m_id(id)
        {
        }
        int m_id = 0;
    };

    [[nodiscard]] static Subscription Subscribe(LaunchObserver observer);

    // The driver's side.
    static void Message(PreUpdateType type, const Tessera::Common::Arguments& args);
    static void Alert(const LaunchAlert& alert);
    static void AlertClosed();
    static void Status(const std::string& text);
    static void Progress(const LaunchProgress& progress);
    static void DownloadsQueued(std::int32_t files, std::int64_t bytes);
    static void FileArrived(const std::string& name, std::int64_t bytes);
    static void CodeLoad(const CodeLoadOutcome& outcome);

private:
    static void Unsubscribe(int id);
};

} // namespace GamePreUpdate
