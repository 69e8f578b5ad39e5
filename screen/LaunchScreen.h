#pragma once

#include "engine/Engine.h"
#include "launcher/LaunchEvents.h"
#include "screen/ScreenWindow.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace PreUpdateScreen {

// "1280x720" → {1280, 720}: a width and a height from 64 to 8192 pixels; nothing otherwise.
std::optional<std::pair<int, int>> ParseScreenSize(std::string_view text);

struct LaunchScreenOptions {
    bool window = false; // a window on the display; otherwise an offscreen screen
    int width = 1280;
    int height = 720;
    std::optional<std::filesystem::path> screenshots; // folder for the PNGs; made when missing
};

// The screen of one launch of the launcher scene: a window someone looks at, or an offscreen
// screen that only takes screenshots. Screenshots are named "<frame>-<moment>.png" (the
// frame's number, six digits): one at every phase change, one when the splash picture shows,
// one half a second into the splash movie, one of the first download progress line (drawn when
// the next message comes, as downloads on a fast network may all end within one frame) and one
// of the last frame at the end. Enter and Escape press the alert's buttons. Main thread;
// ended before the engine.
class LaunchScreen {
public:
    // Throws ScreenError when the screen cannot be had or the folder cannot be made.
    LaunchScreen(EngineHost::Engine& engine, const LaunchScreenOptions& options);
    ~LaunchScreen();
    LaunchScreen(const LaunchScreen&) = delete;
    LaunchScreen& operator=(const LaunchScreen&) = delete;

    // The launch entered `phase` (the watcher's name for it).
    void PhaseChanged(const std::string& phase);
    // The launch is over: a screenshot of the frame drawn last, labelled with `outcome`.
    void Finish(const std::string& outcome);

    // Someone looks at the screen: an alert waits for them instead of ending the launch.
    bool interactive() const { return m_interactive; }
    ScreenWindow& window() { return m_window; }
    // The screenshots named so far, in order (a write that failed is in the log).
    const std::vector<std::filesystem::path>& screenshots() const { return m_written; }

private:
    void Shoot(const std::string& moment); // the next frame drawn
    void ShootNow(const std::string& moment); // the scene as it stands
    void AfterFrame();

    EngineHost::Engine& m_engine;
    ScreenWindow m_window;
    const bool m_interactive;
    std::optional<std::filesystem::path> m_folder;
    std::vector<std::filesystem::path> m_written;
    std::string m_phase;
    bool m_progressShown = false; // a progress line of the downloads is on the screen
    bool m_progressShot = false;
    std::optional<double> m_movieShotAt; // engine time of the pending shot of the movie
    int m_endOfFrameId = 0;
    GamePreUpdate::LaunchEvents::Subscription m_launchEvents;
};

} // namespace PreUpdateScreen
