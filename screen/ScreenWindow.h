#pragma once

#include "engine/Engine.h"
#include "screen/ScreenPicture.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Surface;
union SDL_Event;

namespace PreUpdateScreen {

class SceneRenderer;
class TextureUploads;

enum class ScreenMode {
    Window, // a window on the display
    Offscreen, // no display: SDL's software renderer on a surface, events through the offscreen driver
};

enum class RendererKind {
    Automatic, // what SDL picks for the window (a GPU one when there is one)
    Software, // SDL's software renderer
};

struct ScreenOptions {
    ScreenMode mode = ScreenMode::Window;
    RendererKind renderer = RendererKind::Automatic; // the offscreen mode always uses software
    int width = 1280;
    int height = 720;
    std::string title = "preupdate";
};

// The screen of a running engine: a window (or an offscreen target of the same kind) that shows
// the scene graph. At the start of every frame it takes the window's events: a press on a shown
// button clicks it, Enter and Escape run the confirm and cancel actions, closing the window runs
// the close action, a new size is the device's new screen size. At the end of every frame it
// draws the scene and writes the screenshots asked for. One screen at a time, ended before its
// engine; main thread.
class ScreenWindow {
public:
    using Action = std::function<void()>;

    // Throws ScreenError when SDL, the window, its renderer or the font cannot be had.
    ScreenWindow(EngineHost::Engine& engine, ScreenOptions options);
    ~ScreenWindow();
    ScreenWindow(const ScreenWindow&) = delete;
    ScreenWindow& operator=(const ScreenWindow&) = delete;

    // Keys Enter and Escape; nothing by default.
    void SetConfirmAction(Action action) { m_confirm = std::move(action); }
    void SetCancelAction(Action action) { m_cancel = std::move(action); }
    // Closing the window; by default the application quits, as the launch's cancel does.
    void SetCloseAction(Action action) { m_close = std::move(action); }
    // Called after each frame is drawn (before any screenshot), with the frame's number.
    void SetAfterDrawAction(std::function<void(std::uint64_t frame)> action) { m_afterDraw = std::move(action); }

    // Writes a PNG of the next frame drawn to `path`, or to the path that `name` gives for that
    // frame's number. A failure is logged at the error level.
    using ScreenshotName = std::function<std::filesystem::path(std::uint64_t frame)>;
    void RequestScreenshot(std::filesystem::path path);
    void RequestScreenshot(ScreenshotName name);
    // Writes a PNG of the frame drawn last, now. Throws ScreenError.
    void SaveScreenshot(const std::filesystem::path& path) const;
    // Draws the scene as it stands now, in the middle of a frame, and writes its PNG; the window
    // shows it at the end of the frame. Throws ScreenError.
    void DrawAndSaveScreenshot(const std::filesystem::path& path);
    // The pixels of the frame drawn last.
    ScreenPicture Capture() const;

    // Resizes the window, as a user's drag does; takes effect at the next frame.
    void Resize(int width, int height);
    int width() const { return m_width; }
    int height() const { return m_height; }
    std::uint64_t framesDrawn() const { return m_framesDrawn; }
    // Main-thread seconds each frame took to draw and show (screenshots left out), in order.
    const std::vector<double>& drawSeconds() const { return m_drawSeconds; }
    const TextureUploads& uploads() const;

private:
    void TakeEvents();
    void Take(const SDL_Event& event);
    void Press(float x, float y, bool finished);
    void DrawFrame();
    void FollowOutputSize();
    void MakeOffscreenTarget(int width, int height);
    void ReleaseTarget();

    EngineHost::Engine& m_engine;
    const ScreenOptions m_options;
    std::string m_font; // the file
    SDL_Window* m_window = nullptr; // a window; null offscreen
    SDL_Surface* m_surface = nullptr; // offscreen: what the renderer draws into
    SDL_Renderer* m_renderer = nullptr;
    std::unique_ptr<SceneRenderer> m_scene;
    int m_width = 0;
    int m_height = 0;
    Action m_confirm;
    Action m_cancel;
    Action m_close;
    std::function<void(std::uint64_t)> m_afterDraw;
    std::vector<ScreenshotName> m_screenshots; // asked for, written after the next frame
    const void* m_pressedButton = nullptr; // compared only, never followed
    std::uint64_t m_framesDrawn = 0;
    std::vector<double> m_drawSeconds;
    int m_frameStartId = 0;
    int m_endOfFrameId = 0;
};

} // namespace PreUpdateScreen
