/*
 * Ties an SDL window or offscreen surface to the engine's frame loop. The constructor builds the
 * target and registers two callbacks: at frame start, events are drained and turned into clicks or
 * actions; at frame end, the scene is drawn, requested screenshots are written and the result is
 * presented. Both follow the renderer's output size first or last, so layout, hit testing and
 * drawing agree on m_width and m_height. The target's parts depend on each other and must be
 * released in a fixed order.
 */
#include "screen/ScreenWindow.h"

#include "engine/Device.h"
#include "engine/Log.h"
#include "engine/MainThread.h"
#include "engine/ui/Button.h"
#include "engine/video/VideoPlayer.h"
#include "screen/FontLookup.h"
#include "screen/SceneRenderer.h"
#include "screen/SceneWalk.h"
#include "screen/ScreenSound.h"
#include "screen/ScreenError.h"

#include <SDL2/SDL.h>

#include <chrono>

namespace PreUpdateScreen {

using namespace EngineHost;

namespace {

// SDL keeps only its latest error, so call this before any other SDL call can replace it.
std::string SdlFailure(const std::string& what) { return what + ": " + SDL_GetError(); }

} // namespace

ScreenWindow::ScreenWindow(Engine& engine, ScreenOptions options)
    : m_engine(engine)
    , m_options(std::move(options))
    , m_close([] { Application::Quit(); })
{
    AssertMainThread();
    if (m_options.width <= 0 || m_options.height <= 0)
        throw ScreenError("The screen size " + std::to_string(m_options.width) + "x" +
            std::to_string(m_options.height) + " is not a size");
    // Asks about the whole process: video started by anything else counts as an open screen too.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0)
        throw ScreenError("A screen is already open; there is one at a time");
    // Looked up before SDL starts, so a throw here leaves nothing to undo.
    m_font = FindChineseFont();
    const bool offscreen = m_options.mode == ScreenMode::Offscreen;
    // The offscreen driver needs no display; a window takes SDL's choice (or SDL_VIDEODRIVER's).
    if (offscreen)
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
    else
        SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        throw ScreenError(SdlFailure(
            offscreen ? "SDL's offscreen video does not start" : "SDL video does not start (is there a display?)"));
    try {
        if (offscreen) {
            MakeOffscreenTarget(m_options.width, m_options.height);
        } else {
            m_window = SDL_CreateWindow(m_options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                m_options.width, m_options.height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_SHOWN);
            if (!m_window)
                throw ScreenError(SdlFailure("The window does not open"));
            m_renderer = SDL_CreateRenderer(
                m_window, -1, m_options.renderer == RendererKind::Software ? SDL_RENDERER_SOFTWARE : 0);
            if (!m_renderer)
                throw ScreenError(SdlFailure("The window has no renderer"));
            m_scene = std::make_unique<SceneRenderer>(m_renderer, m_font, SDL_GetWindowPixelFormat(m_window));
        }
    } catch (...) {
        // The destructor does not run when the constructor throws, so whatever was made so far is
        // released here; members not yet made are still null.
        ReleaseTarget();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw;
    }
    FollowOutputSize();
    // Movies decode their pictures only while a screen shows them, and play their sound only
    // where someone looks at a window.
    VideoPlayer::SetFrameDecoding(true);
    if (!offscreen)
        VideoPlayer::SetSoundOutput(std::make_shared<ScreenSound>());
    // Registered last, because the callbacks hold `this`: a constructor that throws earlier leaves
    // none behind.
    m_frameStartId = m_engine.AddFrameStartCallback([this] { TakeEvents(); });
    m_endOfFrameId = m_engine.AddEndOfFrameCallback([this] { DrawFrame(); });
}

ScreenWindow::~ScreenWindow()
{
    // The callbacks go first, since they use the renderer and scene released below.
    m_engine.RemoveFrameStartCallback(m_frameStartId);
    m_engine.RemoveEndOfFrameCallback(m_endOfFrameId);
    VideoPlayer::SetFrameDecoding(false);
    VideoPlayer::SetSoundOutput(nullptr);
    ReleaseTarget();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Offscreen, the software renderer draws into a surface of our own: SDL's event queue works
// without a window, and no window copy costs time at each present.
void ScreenWindow::MakeOffscreenTarget(int width, int height)
{
    // Each result goes into its member at once, so ReleaseTarget can free it if a later step
    // throws.
    m_surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    if (!m_surface)
        throw ScreenError(SdlFailure("The offscreen screen has no surface"));
    m_renderer = SDL_CreateSoftwareRenderer(m_surface);
    if (!m_renderer)
        throw ScreenError(SdlFailure("The offscreen screen has no renderer"));
    m_scene = std::make_unique<SceneRenderer>(m_renderer, m_font, m_surface->format->format);
}

void ScreenWindow::ReleaseTarget()
{
    m_scene.reset(); // its textures belong to the renderer
    if (m_renderer)
        SDL_DestroyRenderer(m_renderer);
    // The renderer draws into the surface or window, so these go after it.
    if (m_surface)
        SDL_FreeSurface(m_surface);
    if (m_window)
        SDL_DestroyWindow(m_window);
    // Nulled so that a further call finds nothing to free, and Resize can build a new target in
    // the same members.
    m_renderer = nullptr;
    m_surface = nullptr;
    m_window = nullptr;
}

const TextureUploads& ScreenWindow::uploads() const { return m_scene->uploads(); }

void ScreenWindow::FollowOutputSize()
{
    int width = 0;
    int height = 0;
    // Without a usable size the last good one stays, so a zero never reaches the device profile or
    // the coordinate scaling.
    if (SDL_GetRendererOutputSize(m_renderer, &width, &height) != 0 || width <= 0 || height <= 0)
        return;
    if (width == m_width && height == m_height)
        return;
    m_width = width;
    m_height = height;
    // The scene lays itself out for the device's screen, which is this window.
    DeviceProfile profile = Device::Profile();
    profile.screenWidth = width;
    profile.screenHeight = height;
    // The current reachability is copied in, so the profile passed to Use carries it along with
    // the new size.
    profile.reachability = Device::reachability();
    Device::Use(std::move(profile));
}

void ScreenWindow::Resize(int width, int height)
{
    if (m_window) {
        SDL_SetWindowSize(m_window, width, height);
        return;
    }
    // A surface has one size: a new one, with its renderer (textures upload again).
    ReleaseTarget();
    // m_width and m_height keep their old values until the next FollowOutputSize, which then
    // updates the device profile.
    MakeOffscreenTarget(width, height);
}

void ScreenWindow::TakeEvents()
{
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0)
        Take(event);
    // After the queue is empty, so a resize among the events is known before the rest of the frame
    // runs.
    FollowOutputSize();
}

void ScreenWindow::Take(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_QUIT:
        if (m_close)
            m_close();
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        // Touches arrive as finger events; SDL's copies of them as mouse events are left out.
        if (event.button.button == SDL_BUTTON_LEFT && event.button.which != SDL_TOUCH_MOUSEID) {
            // Window coordinates, which a high-density display scales into output pixels.
            int windowWidth = m_width;
            int windowHeight = m_height;
            if (m_window)
                SDL_GetWindowSize(m_window, &windowWidth, &windowHeight);
            // With a window 1280 wide and an output of 2560, a click at x 100 becomes 200.
            Press(static_cast<float>(event.button.x) * static_cast<float>(m_width) / static_cast<float>(windowWidth),
                static_cast<float>(event.button.y) * static_cast<float>(m_height) / static_cast<float>(windowHeight),
                event.type == SDL_MOUSEBUTTONUP);
        }
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
        // SDL gives finger positions as fractions of the window: 0.5 on a width of 1280 is pixel
        // 640.
        Press(event.tfinger.x * static_cast<float>(m_width), event.tfinger.y * static_cast<float>(m_height),
            event.type == SDL_FINGERUP);
        break;
    case SDL_KEYDOWN:
        // A held key sends repeats; skipping them runs the action once for each press.
        if (event.key.repeat != 0)
            break;
        if ((event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER) && m_confirm)
            m_confirm();
        else if (event.key.keysym.sym == SDLK_ESCAPE && m_cancel)
            m_cancel();
        break;
    default:
        break;
    }
}

// A click is a press and a release on the same button, as on a phone.
void ScreenWindow::Press(float x, float y, bool finished)
{
    // A resize may have been handled just before this press in the same drain, so the size is
    // refreshed before hit testing.
    FollowOutputSize();
    Button* button = ButtonAt(m_engine, m_width, m_height, {x, y});
    if (!finished) {
        m_pressedButton = button;
        return;
    }
    // The null check matters: a press and release both on empty space would otherwise compare
    // equal. Only the button just found is followed, never the remembered pointer.
    const bool sameButton = button && button == m_pressedButton;
    // Cleared before the click, so a second release without a new press does nothing.
    m_pressedButton = nullptr;
    if (sameButton)
        button->Click();
}

void ScreenWindow::DrawFrame()
{
    const auto started = std::chrono::steady_clock::now();
    FollowOutputSize();
    m_scene->Draw(m_engine, m_width, m_height);
    ++m_framesDrawn;
    // Stops the clock before the after-draw action and the screenshots. Drawing 4 ms, writing a
    // picture 30 ms and presenting 2 ms is recorded as 6 ms.
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
    if (m_afterDraw)
        m_afterDraw(m_engine.frameCount());
    if (!m_screenshots.empty()) {
        // Must come before SDL_RenderPresent, after which the back buffer's contents are no longer
        // defined. One capture serves all waiting requests.
        const ScreenPicture picture = Capture();
        // The list is emptied before the loop, so a request made from inside a `name` call waits
        // for the next frame instead of changing the list being walked.
        for (const auto& name : std::exchange(m_screenshots, {})) {
            try {
                WritePng(picture, name(m_engine.frameCount()));
            } catch (const ScreenError& error) {
                Log::Error(error.what());
            }
        }
    }
    const auto presenting = std::chrono::steady_clock::now();
    SDL_RenderPresent(m_renderer);
    spent += std::chrono::steady_clock::now() - presenting;
    m_drawSeconds.push_back(spent.count());
}

void ScreenWindow::RequestScreenshot(std::filesystem::path path)
{
    m_screenshots.push_back([path = std::move(path)](std::uint64_t) { return path; });
}

void ScreenWindow::RequestScreenshot(ScreenshotName name) { m_screenshots.push_back(std::move(name)); }

void ScreenWindow::SaveScreenshot(const std::filesystem::path& path) const { WritePng(Capture(), path); }

void ScreenWindow::DrawAndSaveScreenshot(const std::filesystem::path& path)
{
    // Nothing is presented here, and neither m_framesDrawn nor m_drawSeconds changes; DrawFrame
    // draws the scene again at the end of the frame.
    FollowOutputSize();
    m_scene->Draw(m_engine, m_width, m_height);
    WritePng(Capture(), path);
}

ScreenPicture ScreenWindow::Capture() const
{
    ScreenPicture picture;
    picture.width = m_width;
    picture.height = m_height;
    picture.rgba.resize(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) * 4);
    // The pitch of m_width * 4 leaves no padding between rows, which is what ScreenPicture::At
    // expects.
    if (SDL_RenderReadPixels(m_renderer, nullptr, SDL_PIXELFORMAT_RGBA32, picture.rgba.data(), m_width * 4) != 0)
        throw ScreenError(SdlFailure("The screen's pixels cannot be read"));
    return picture;
}

} // namespace PreUpdateScreen
