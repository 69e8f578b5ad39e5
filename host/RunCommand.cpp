/*
 * Defines the run subcommand, which plays one launch on a simulated device and turns how it ended
 * into an exit status. AddRunCommand binds the command line to a shared RunOptions, and the action
 * it registers hands that to RunLaunch. There the options first become a prepared device and
 * process-wide settings; only then are the engine, the watcher and the optional screen created and
 * the launcher scene built. The engine loop then runs until the watcher's outcome, an
 * interruption, the time limit or a quit ends it. The settings must be in place before the scene
 * is built, since the launch runs under them.
 */
#include "host/Commands.h"
#include "host/DeviceSetup.h"
#include "host/FfmpegLog.h"
#include "host/Interruption.h"
#include "host/LaunchReport.h"
#include "host/LaunchWatcher.h"

#include "appmodules/AppModules.h"
#include "engine/Clock.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/web/WebRequestSettings.h"
#include "launcher/GamePreUpdate.h"
#include "launcher/LaunchSettings.h"
#include "launcher/LauncherProcessState.h"
#include "launcher/LauncherScene.h"
#include "screen/DrawTimes.h"
#include "screen/LaunchScreen.h"
#include "screen/ScreenError.h"
#include "storage/CacheLock.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

namespace PreUpdateHost {

namespace {

// Defaults set here are what run uses when an option is absent, and capture_default_str shows
// several of them in the help. An empty optional means the option was not given, so RunLaunch
// leaves the corresponding setting untouched instead of overwriting it with a blank.
struct RunOptions {
    std::string platform = "android";
    std::string device;
    std::optional<std::string> package;
    std::optional<std::string> appIdentifier;
    std::optional<std::string> appVersion;
    std::optional<std::string> updateUrl;
    std::string network = "lan";
    int framesPerSecond = 60;
    // Zero turns the limit off; RunLaunch compares it with the watcher's seconds only when it is
    // above zero.
    double timeoutSeconds = 120;
    // Fractions count: 0.5 becomes a wait of 500 ms for the device lock.
    double deviceWaitSeconds = 30;
    std::optional<std::string> caFile;
    std::optional<std::string> codePackKey;
    bool yes = false;
    // Kept optional because 0 is an accepted threshold and so could not also mean "not given".
    std::optional<std::int64_t> mobileDataPromptBytes;
    bool quiet = false;
    bool json = false;
    bool window = false;
    std::string size = "1280x720";
    // Giving a folder is enough to create a screen, even without --window.
    std::optional<std::string> screenshots;
};

// Frames run after the game scene is entered, so that its first steps (and what they log) happen.
constexpr int kFramesInTheGame = 10;

// Any name other than "none" and "carrier" counts as the local network. The IsMember check on
// --network keeps misspellings from reaching this fallback, so a new network kind has to be added
// in both places.
EngineHost::NetworkReachability NetworkFromOption(const std::string& name)
{
    if (name == "none")
        return EngineHost::NetworkReachability::NotReachable;
    if (name == "carrier")
        return EngineHost::NetworkReachability::ReachableViaCarrierDataNetwork;
    return EngineHost::NetworkReachability::ReachableViaLocalAreaNetwork;
}

// Throws UsageError when the size does not parse. For 720x1280 the parsed pair gives width 720 and
// height 1280.
PreUpdateScreen::LaunchScreenOptions ScreenOptionsOf(const RunOptions& options)
{
    const auto size = PreUpdateScreen::ParseScreenSize(options.size);
    if (!size)
        throw UsageError(fmt::format("--size {}: not WIDTHxHEIGHT (such as 1280x720 or 720x1280)", options.size));
    return {.window = options.window, .width = size->first, .height = size->second, .screenshots = options.screenshots};
}

// A variable that is set but empty counts as no display, so DISPLAY="" with no WAYLAND_DISPLAY
// gives false.
bool HasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// Returns the exit status for a launch that ran. Bad options, a busy device folder or a screen
// that cannot be created leave as UsageError instead, so no summary is printed for them.
int RunLaunch(const RunOptions& options, Console& console)
{
    const bool shown = options.window || options.screenshots;
    // Parsed even when no screen will be shown, so a malformed --size is refused in a headless run
    // too, and before the device folder is touched.
    const auto screenOptions = ScreenOptionsOf(options);
    if (options.window && !HasDisplay())
        throw UsageError("--window: no display to open a window on (DISPLAY is not set); --screenshots draws the "
                         "screen without one");
    DeviceOptions device;
    // Dereferenced without a test: the IsMember check on --platform, and the default "android",
    // are what keep unknown names out. A platform added to that list must also be known to
    // PlatformFromOption.
    device.platform = *PlatformFromOption(options.platform);
    device.root = options.device;
    if (options.package)
        device.package = *options.package;
    device.appIdentifier = options.appIdentifier;
    device.appVersion = options.appVersion;
    device.network = NetworkFromOption(options.network);
    // The device is this launch's from before the package is installed until the launch ends.
    std::optional<GameAsset::CacheLock> deviceLock;
    // The lock is taken in a callback because the writable folder's path is only handed over
    // during preparation. It goes into the optional outside the callback, so it is still held
    // after the callback returns.
    device.beforeInstalling = [&](const std::filesystem::path& writableFolder) {
        try {
            deviceLock.emplace(
                writableFolder, std::chrono::milliseconds(static_cast<std::int64_t>(options.deviceWaitSeconds * 1000)));
        } catch (const GameAsset::CacheLockBusy&) {
            // Reached when the wait for the lock ran out. It is reported as a usage error,
            // separately from the system errors below, which mean the lock could not be taken for
            // another reason.
            throw UsageError(fmt::format("another launch is using {}", options.device));
        } catch (const std::system_error& error) {
            throw UsageError(fmt::format("--device {}: {}", options.device, error.what()));
        }
    };
    // Checked before PrepareDevice, so a mistyped path ends the command before a package is
    // installed on the device.
    if (options.caFile && !std::filesystem::is_regular_file(*options.caFile))
        throw UsageError(fmt::format("--ca-file {}: no such file", *options.caFile));
    const EngineHost::DeviceProfile profile = PrepareDevice(device);

    // The screen is ours while the launch runs: the engine's log goes to the launch's log file
    // only, and FFmpeg's diagnostics into the engine's log.
    RouteFfmpegDiagnosticsToEngineLog();
    EngineHost::Log::SetConsoleEnabled(false);
    EngineHost::Device::Use(profile);
    // Starts from the current settings and replaces just the fields whose options were given, then
    // puts the whole set back with Use.
    GamePreUpdate::LaunchSettings settings = GamePreUpdate::LaunchSettings::Current();
    if (options.updateUrl)
        settings.updateInfoUrlOverride = *options.updateUrl;
    if (options.codePackKey)
        settings.codePackPublicKey = *options.codePackKey;
    if (options.caFile)
        settings.downloads.caCertificateFile = *options.caFile;
    if (options.mobileDataPromptBytes)
        settings.beforeDownloads.mobileDataPromptBytes = *options.mobileDataPromptBytes;
    GamePreUpdate::LaunchSettings::Use(settings);
    // The certificate file is set in two places, the download settings above and the engine's web
    // request settings here. Both are needed for --ca-file to cover downloads as well as ordinary
    // requests.
    if (options.caFile) {
        EngineHost::WebRequestSettings web = EngineHost::WebRequestSettings::Current();
        web.certificateAuthorityFile = *options.caFile;
        EngineHost::WebRequestSettings::Set(web);
    }
    GamePreUpdate::ResetLauncherProcessState();
    // The modules compiled into the app, which the game's code reaches once their metadata
    // images from the code pack are registered.
    AppModules::RegisterAppModules();

    // The first match wins: --json beats --quiet, and either one beats the choice between terminal
    // and plain lines. With both flags given, the output is JSON.
    const ReportStyle style = options.json ? ReportStyle::Json
        : options.quiet                    ? ReportStyle::Quiet
        : console.outIsTerminal            ? ReportStyle::Terminal
                                           : ReportStyle::Lines;
    LaunchReporter reporter(console.out, style);
    // Left out for JSON, where each line of output has to be an event object, and for quiet runs.
    if (style == ReportStyle::Terminal || style == ReportStyle::Lines)
        console.out << fmt::format("launch of {} {} on {} ({}), device folder {}\n", profile.identifier,
            profile.version, options.platform, options.network, options.device);

    // The result when none of the cases after the loop applies, that is, when the time ran out.
    int status = kExitTimeout;
    std::string outcome = "timeout";
    // Ctrl-C and SIGTERM end the launch after the frame in flight: the shutdown below stops the
    // downloads, which keep what they received for the next launch to resume.
    CatchInterruptions();
    {
        // The engine, watcher and screen live in this inner block and are destroyed at its end, in
        // reverse order: the screen first, the engine last. The device lock is declared outside
        // it, so it is released only after they are gone.
        EngineHost::Engine engine(std::make_unique<EngineHost::RealClock>());
        LaunchWatcher watcher(engine, reporter, profile);
        if (options.yes)
            watcher.ConfirmSizePrompts();
        // The screen, when there is one, is sized before the scene lays itself out.
        std::optional<PreUpdateScreen::LaunchScreen> screen;
        try {
            if (shown)
                screen.emplace(engine, screenOptions);
        } catch (const PreUpdateScreen::ScreenError& error) {
            throw UsageError(error.what());
        }
        // Registered before the scene is built, so that phase changes from the very start reach
        // the screen.
        if (screen)
            watcher.SetPhaseListener([&screen](const std::string& phase) { screen->PhaseChanged(phase); });
        // In a window an alert waits for its buttons (or Enter/Escape).
        const bool alertsWait = screen && screen->interactive();
        GamePreUpdate::BuildLauncherScene(engine);
        int framesInTheGame = 0;
        FrameTimes frameTimes;
        engine.Run(
            [&] {
                // The loop's end condition doubles as the per-frame hook: every step's duration is
                // recorded, and Record's answer decides whether it is also reported as slow.
                if (frameTimes.Record(engine.lastStepSeconds(), watcher.phase(), watcher.seconds()))
                    reporter.SlowFrame(engine.lastStepSeconds(), watcher.phase(), watcher.seconds());
                // Once the game is entered, only this count ends the loop from here; the
                // interruption and time limit tests below are no longer reached. The frame that
                // first sees the game counts as 1, so the tenth such check returns true.
                if (watcher.outcome() == LaunchWatcher::Outcome::EnteredGame)
                    return ++framesInTheGame >= kFramesInTheGame;
                if (InterruptionRequested())
                    return true;
                // An alert ends a headless run at once. In an interactive window the loop goes on
                // so that the buttons can be pressed, but the time limit still applies.
                return (watcher.outcome() == LaunchWatcher::Outcome::StoppedAtAlert && !alertsWait) ||
                    (options.timeoutSeconds > 0 && watcher.seconds() >= options.timeoutSeconds);
            },
            options.framesPerSecond);
        // The order decides between outcomes that hold together. Ctrl-C during the last game
        // frames gives "interrupted" rather than "gamemain", and a window closed while an alert is
        // up gives "alert" rather than "closed".
        if (InterruptionRequested()) {
            status = kExitInterrupted;
            outcome = "interrupted";
        } else if (watcher.outcome() == LaunchWatcher::Outcome::EnteredGame) {
            status = kExitSuccess;
            outcome = "gamemain";
        } else if (watcher.outcome() == LaunchWatcher::Outcome::StoppedAtAlert) {
            status = kExitAlert;
            outcome = "alert";
        } else if (engine.quitRequested()) {
            // Only the outcome's name changes; the status stays kExitTimeout.
            outcome = "closed"; // the window, before the launch ended
        }
        if (screen)
            screen->Finish(outcome);
        // Shut down before the problems and the summary are reported, so that both describe a
        // launch whose downloads have already stopped.
        engine.Shutdown();
        watcher.ReportProblems();
        LaunchSummary summary = watcher.Summary(outcome);
        // The frame figures come from this function's own recorder, so they are added to the
        // watcher's summary here.
        summary.frames = frameTimes.Figures();
        reporter.Finished(summary);
        if (screen && (style == ReportStyle::Terminal || style == ReportStyle::Lines)) {
            const auto times = PreUpdateScreen::SummariseDrawTimes(screen->window().drawSeconds());
            console.out << fmt::format("  screen:     {} frames drawn at {}x{}, main-thread render p50 {:.2f} ms, p99 "
                                       "{:.2f} ms, max {:.2f} ms\n",
                times.frames, screen->window().width(), screen->window().height(), times.p50, times.p99, times.max);
        }
    }
    return status;
}

} // namespace

// Declares the options; nothing runs until the selected action is called after parsing.
void AddRunCommand(CLI::App& program, CommandAction& selected)
{
    // Shared ownership keeps the options alive after this function returns: the parser writes into
    // these fields later, through references, and the action reads them after that.
    auto options = std::make_shared<RunOptions>();
    CLI::App* run = AddSubcommand(program, selected, "run",
        "Run one launch on a simulated device, in real time, headless or in a window, and show what its screen shows",
        [options](Console& console) { return RunLaunch(*options, console); });
    run->add_option("--platform", options->platform, "Device platform")
        ->check(CLI::IsMember({"android", "ios"})) // the platforms `release build` makes apps for
        ->capture_default_str();
    run->add_option("--device", options->device,
           "The device's root folder: on Android files/ (writable) and base.apk (the installed package), on iOS\n"
           "Documents/ (writable) and Data/ (the app's data); made when missing, kept between launches")
        ->required();
    run->add_option("--package", options->package,
        "App package to install before the launch: an Android package file, or an iOS data folder");
    run->add_option(
        "--app-id", options->appIdentifier, "App identifier the device reports (default: com.tessera.preupdate)");
    run->add_option("--app-version", options->appVersion, "App version the device reports (default: 1.0.0)");
    run->add_option("--update-url", options->updateUrl,
        "Update-info script to ask (http://host:port/getPreUpdate.php) instead of the build's default and of the\n"
        "one the launch configuration names");
    run->add_option("--network", options->network, "Network reachability the device reports")
        ->check(CLI::IsMember({"none", "carrier", "lan"}))
        ->capture_default_str();
    run->add_option("--fps", options->framesPerSecond, "Frames per second")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    // The range includes 0 on purpose, as that is how the limit is switched off; the top, 86400,
    // is one day.
    run->add_option(
           "--timeout", options->timeoutSeconds, "Seconds after which the launch is given up (exit status 3); 0: never")
        ->check(CLI::Range(0.0, 86400.0))
        ->capture_default_str();
    run->add_option("--device-wait", options->deviceWaitSeconds,
           "Seconds to wait for another launch on the same device folder to end before giving up (exit status 1)")
        ->check(CLI::Range(0.0, 3600.0))
        ->capture_default_str();
    run->add_option(
        "--ca-file", options->caFile, "PEM file of the certificate authorities trusted for https:// requests");
    run->add_option("--code-pack-key", options->codePackKey,
           "Ed25519 public key (64 hex digits, from `release keygen`) that must sign the code pack (default: the "
           "build's)")
        ->check([](const std::string& key) {
            // Only the form is tested: exactly 64 characters, all hex digits in either case. CLI11
            // takes an empty string from a check as success and any other text as the error
            // message.
            const bool hex = key.size() == 64 && key.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
            return hex ? std::string() : std::string("must be 64 hexadecimal digits");
        });
    run->add_flag("--yes", options->yes,
        "Confirm the prompt before a large update on mobile data (--network carrier) instead of stopping there");
    run->add_option("--mobile-data-prompt", options->mobileDataPromptBytes,
           "Bytes above which an update on mobile data asks before it downloads (default: 52428800, 50 MB)")
        ->check(CLI::Range(std::int64_t{0}, std::numeric_limits<std::int64_t>::max()));
    run->add_flag("--quiet", options->quiet, "Print only alerts and the summary");
    run->add_flag("--json", options->json,
        "Print one JSON object per event (phase, status, progress, alert, summary) for scripts");
    run->add_flag("--window", options->window,
        "Show the launch's screen in a window (needs a display): clicks and touches press its buttons, Enter and\n"
        "Escape confirm or cancel an alert, which waits for them; closing the window ends the launch (outcome\n"
        "\"closed\", exit status 3, or 2 when an alert was shown)");
    run->add_option(
           "--size", options->size, "Screen size in pixels, WIDTHxHEIGHT: 1280x720 (landscape) or 720x1280 (portrait)")
        ->capture_default_str();
    run->add_option("--screenshots", options->screenshots,
        "Folder for PNG screenshots (<frame>-<moment>.png) at every phase change, the splash, the first download\n"
        "progress and the end; without --window the screen is drawn offscreen, with no display needed");
    // The exit statuses are written out by hand in this text, so a change to the ones RunLaunch
    // returns has to be repeated here.
    run->footer(
        "Runs until the game scene \"gamemain\" is entered (exit status 0), an alert stops the launch (2, its text\n"
        "printed), or the time runs out (3); bad arguments or unusable folders give 1; Ctrl-C or SIGTERM end the\n"
        "launch with its summary (130), keeping what was downloaded for the next launch to resume. Every warning\n"
        "and error the launch logs is printed once, with what failed, the address or file, and the cause. The launch's "
        "own log file is\n"
        "written in the device's writable folder; the summary names it.\n"
        "\n"
        "Examples:\n"
        "  preupdate run --device out/phone --package out/release/device/base.apk\n"
        "  preupdate run --device out/phone --timeout 30 --json > events.jsonl\n"
        "  preupdate run --platform ios --device out/iphone --package out/release-ios/device/Data\n"
        "  preupdate run --device out/phone --network none --timeout 10   (waits at the network gate)\n"
        "  preupdate run --device out/phone --network carrier --yes       (a large update on mobile data goes ahead)\n"
        "  preupdate run --device out/phone --window --size 720x1280\n"
        "  preupdate run --device out/phone --screenshots out/shots        (headless)");
}

} // namespace PreUpdateHost
