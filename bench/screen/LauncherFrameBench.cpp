// Main-thread time to draw one frame of the launcher scene at 1280 × 720 with SDL's software
// renderer (offscreen), in the states a launch shows: the splash picture fading, the movie, the
// status line with the turning indicator, and an alert. The peer is a frame that only clears and
// presents the same screen: the floor no drawing can go under. Figures: p50 and p99 of each.
#include "engine/Device.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/Sprite.h"
#include "engine/Texture.h"
#include "launcher/GamePreUpdate.h"
#include "launcher/LaunchSettings.h"
#include "launcher/LauncherProcessState.h"
#include "launcher/LauncherScene.h"
#include "screen/DrawTimes.h"
#include "screen/ScreenWindow.h"
#include "support/TempDir.h"

#include <fmt/format.h>

#include <functional>
#include <memory>

using namespace EngineHost;
using GamePreUpdate::PreUpdateType;

namespace {

constexpr int kFrames = 600;

std::shared_ptr<Texture2D> Picture(int width, int height)
{
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const std::size_t pixel = i / 4;
        rgba[i] = static_cast<std::uint8_t>(pixel % 251);
        rgba[i + 1] = static_cast<std::uint8_t>(pixel / 7 % 253);
        rgba[i + 2] = static_cast<std::uint8_t>(pixel / 13 % 255);
        rgba[i + 3] = 255;
    }
    auto texture = std::make_shared<Texture2D>(1, 1);
    texture->SetPixels(width, height, std::move(rgba));
    return texture;
}

struct State {
    const char* name;
    std::function<void(::GamePreUpdate::GamePreUpdate&, Engine&, int frame)> prepare;
};

PreUpdateScreen::DrawTimes Measure(const State& state, bool drawScene)
{
    TestSupport::TempDir dir;
    DeviceProfile device = DeviceProfile::Desktop(Platform::WindowsPlayer, dir.path());
    device.reachability = NetworkReachability::NotReachable; // the launch stays where the state puts it
    Device::Use(device);
    ::GamePreUpdate::LaunchSettings::Use(::GamePreUpdate::LaunchSettings::BuildDefaults());
    ::GamePreUpdate::ResetLauncherProcessState();
    Engine engine;
    PreUpdateScreen::ScreenWindow screen(
        engine, {.mode = PreUpdateScreen::ScreenMode::Offscreen, .width = 1280, .height = 720});
    if (drawScene)
        ::GamePreUpdate::BuildLauncherScene(engine);
    ::GamePreUpdate::GamePreUpdate* driver = ::GamePreUpdate::FindDriver(engine);
    for (int frame = 0; frame < kFrames; ++frame) {
        if (driver)
            state.prepare(*driver, engine, frame);
        engine.Step(1.0 / 60);
    }
    std::vector<double> seconds = screen.drawSeconds();
    seconds.erase(seconds.begin(), seconds.begin() + 10); // the first frames upload the textures
    PreUpdateScreen::DrawTimes times = PreUpdateScreen::SummariseDrawTimes(seconds);
    engine.Shutdown();
    ::GamePreUpdate::ResetLauncherProcessState();
    return times;
}

} // namespace

int main()
{
    Log::SetConsoleEnabled(false);
    const auto splash = Picture(1280, 720);
    const auto movie = Picture(640, 360);
    const auto background = Picture(1280, 720);
    const State states[] = {
        {"splash picture",
            [&](auto& driver, Engine&, int frame) {
                if (frame == 0) {
                    // Fading through the whole run: a new tint about every other frame.
                    driver.m_splashTime = 11;
                    driver.m_lightTime = 1;
                    driver.m_splashImage->SetSprite(Sprite::Create(splash, {0, 0, 1280, 720}, {0.5f, 0.5f}));
                    driver.OnMsgArrived(PreUpdateType::PlaySplashImage, {});
                }
            }},
        {"splash movie",
            [&](auto& driver, Engine&, int frame) {
                if (frame == 0)
                    driver.OnMsgArrived(PreUpdateType::PlaySplashMovie, {});
                // A new movie picture every other frame, as a 30-frame movie on a 60 Hz screen.
                if (frame % 2 == 0) {
                    std::vector<std::uint8_t> pixels = movie->pixels();
                    pixels[0] = static_cast<std::uint8_t>(frame);
                    movie->SetPixels(640, 360, std::move(pixels));
                    driver.m_splashMovie->SetTexture(movie);
                }
            }},
        {"downloads",
            [&](auto& driver, Engine&, int frame) {
                if (frame == 0)
                    driver.m_bgImage->SetSprite(Sprite::Create(background, {0, 0, 1280, 720}, {0.5f, 0.5f}));
                driver.OnMsgArrived(
                    PreUpdateType::UpdatePreTips, {fmt::format("正在下载更新 {}%", frame * 100 / kFrames)});
            }},
        {"alert",
            [&](auto& driver, Engine&, int frame) {
                if (frame == 0) {
                    driver.m_bgImage->SetSprite(Sprite::Create(background, {0, 0, 1280, 720}, {0.5f, 0.5f}));
                    driver.ShowAlert(::GamePreUpdate::UpdateAlertType::NetWorkError);
                }
            }},
    };
    const PreUpdateScreen::DrawTimes floor = Measure(states[0], false);
    fmt::print("launcher frame at 1280x720, SDL software renderer, main thread, {} frames a state\n", kFrames);
    fmt::print("  {:<16} p50 {:6.3f} ms  p99 {:6.3f} ms  (peer: clear and present only)\n", "empty screen", floor.p50,
        floor.p99);
    for (const State& state : states) {
        const PreUpdateScreen::DrawTimes times = Measure(state, true);
        fmt::print("  {:<16} p50 {:6.3f} ms  p99 {:6.3f} ms  {:5.2f}x the peer's p50, p99 {:.0f}% of a 2 ms budget\n",
            state.name, times.p50, times.p99, times.p50 / floor.p50, times.p99 / 2.0 * 100);
    }
    return 0;
}
