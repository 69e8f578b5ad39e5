/*
 * Follows one launch and decides when pictures of it are taken. Launch messages, phase changes and
 * the end-of-frame callback lead to one of two paths: `Shoot` asks the window for a picture that
 * is named once its frame number is known, while `ShootNow` draws the scene at once, before a
 * message changes it. Without a screenshot folder neither takes a picture, nor does `Finish`.
 */
#include "screen/LaunchScreen.h"

#include "launcher/PreUpdateTypes.h"
#include "screen/LauncherKeys.h"
#include "screen/ScreenError.h"
#include "engine/Log.h"

#include <fmt/format.h>

#include <charconv>

namespace PreUpdateScreen {

using GamePreUpdate::PreUpdateType;

namespace {

constexpr int kSmallestSide = 64;
constexpr int kLargestSide = 8192;
// The movie's first pictures take a moment to decode; a shot this far in shows one.
constexpr double kMovieShotDelay = 0.5;

std::optional<int> Side(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text: for "720p" parsing stops at the 'p' and the side is
    // refused, as are empty and overflowing texts.
    if (error != std::errc() || end != text.data() + text.size() || value < kSmallestSide || value > kLargestSide)
        return std::nullopt;
    return value;
}

// A phase name as part of a file name: letters and digits, the rest as '-'.
std::string FileLabel(const std::string& text)
{
    std::string label;
    for (const char c : text)
        label += (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '-';
    return label;
}

} // namespace

std::optional<std::pair<int, int>> ParseScreenSize(std::string_view text)
{
    // Splits at the first 'x', so "1280x720x2" leaves "720x2" as the height, which `Side` refuses.
    const auto separator = text.find('x');
    if (separator == std::string_view::npos)
        return std::nullopt;
    const auto width = Side(text.substr(0, separator));
    const auto height = Side(text.substr(separator + 1));
    if (!width || !height)
        return std::nullopt;
    return std::pair{*width, *height};
}

LaunchScreen::LaunchScreen(EngineHost::Engine& engine, const LaunchScreenOptions& options)
    : m_engine(engine)
    , m_window(engine,
          {.mode = options.window ? ScreenMode::Window : ScreenMode::Offscreen,
              .width = options.width,
              .height = options.height,
              .title = "preupdate launch"})
    , m_interactive(options.window)
    , m_folder(options.screenshots)
{
    if (m_folder) {
        std::error_code failed;
        std::filesystem::create_directories(*m_folder, failed);
        if (failed)
            throw ScreenError("Cannot make the screenshot folder \"" + m_folder->string() + "\": " + failed.message());
    }
    ConnectLauncherKeys(m_window, engine);
    // The first progress tip of the downloads only sets `m_progressShown`. The next message,
    // whatever its type, finds it set and takes the shot; the exchange keeps later ones from
    // taking another.
    m_launchEvents = GamePreUpdate::LaunchEvents::Subscribe(
        {.message = [this](PreUpdateType type, const Tessera::Common::Arguments& args) {
            // Messages are seen before the driver handles them: the screen shows the one before.
            if (m_progressShown && !std::exchange(m_progressShot, true))
                ShootNow("downloads-progress");
            if (type == PreUpdateType::PlaySplashImage)
                Shoot("splash-picture");
            else if (type == PreUpdateType::PlaySplashMovie)
                m_movieShotAt = m_engine.preciseTime() + kMovieShotDelay;
            else if (type == PreUpdateType::UpdatePreTips && m_phase == "downloads" && !args.empty())
                m_progressShown = true;
        }});
    m_endOfFrameId = m_engine.AddEndOfFrameCallback([this] { AfterFrame(); });
}

// The callback captures `this`, so it has to be removed before the members go.
LaunchScreen::~LaunchScreen() { m_engine.RemoveEndOfFrameCallback(m_endOfFrameId); }

void LaunchScreen::PhaseChanged(const std::string& phase)
{
    m_phase = phase;
    Shoot(phase);
}

void LaunchScreen::AfterFrame()
{
    // A movie message at 12.0 s gets its shot requested after the first frame at or past 12.5 s.
    // Clearing the time first makes it a single request.
    if (m_movieShotAt && m_engine.preciseTime() >= *m_movieShotAt) {
        m_movieShotAt.reset();
        Shoot("splash-movie");
    }
}

void LaunchScreen::Shoot(const std::string& moment)
{
    if (!m_folder)
        return;
    // `moment` is captured by value because the window may call this after `Shoot` has returned.
    m_window.RequestScreenshot([this, moment](std::uint64_t frame) {
        auto path = *m_folder / fmt::format("{:06}-{}.png", frame, FileLabel(moment));
        m_written.push_back(path);
        return path;
    });
}

void LaunchScreen::ShootNow(const std::string& moment)
{
    if (!m_folder)
        return;
    const auto path = *m_folder / fmt::format("{:06}-{}.png", m_engine.frameCount(), FileLabel(moment));
    // The path is listed only once the picture is saved; a ScreenError is logged instead of
    // passing through the message being delivered.
    try {
        m_window.DrawAndSaveScreenshot(path);
        m_written.push_back(path);
    } catch (const ScreenError& error) {
        EngineHost::Log::Error(error.what());
    }
}

void LaunchScreen::Finish(const std::string& outcome)
{
    // Before the first drawn frame there is no last frame to save.
    if (!m_folder || m_window.framesDrawn() == 0)
        return;
    const auto path = *m_folder / fmt::format("{:06}-end-{}.png", m_engine.frameCount(), FileLabel(outcome));
    m_window.SaveScreenshot(path);
    m_written.push_back(path);
}

} // namespace PreUpdateScreen
