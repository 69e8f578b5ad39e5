// `preupdate run --screenshots`, headless and in a window under Xvfb: the program's own
// screenshots of a launch that ends at the network alert.
#include "host/ProgramRun.h"

#include "engine/Texture.h"
#include "support/LoopbackSockets.h"
#include "support/TempDir.h"
#include "support/TestZip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace {

namespace fs = std::filesystem;
using HostTests::RunPreupdate;

// Under the address checker, the X11, D-Bus and GL libraries a real window loads keep memory to
// the end and are unloaded before the leak check can name them; leak checking of a window run
// would report them, not us. Headless runs keep it.
constexpr const char* kXStackLeaksIgnored = "ASAN_OPTIONS=detect_leaks=0";

// An Android package whose update server is a port where nobody listens.
fs::path PackageWithoutServer(const TestSupport::TempDir& folder)
{
    const std::string configuration =
        "<config><node type=\"webpath\" id=\"1\" str=\"127.0.0.1:" + std::to_string(TestSupport::UnusedLoopbackPort()) +
        "\"/><node type=\"loading\" id=\"6\" str=\"网络连接失败,请检查网络\"/></config>";
    const auto archive = TestSupport::ZipBytes({{"common/data/a.txt", "a"}});
    TestSupport::WriteZip(folder / "app.apk",
        {{"assets/gcode.xml", configuration},
            {"assets/android0.zip", std::string(archive.begin(), archive.end()), true}});
    return folder / "app.apk";
}

// The screenshots' moments ("update-check", "end-alert", ...) by file name, checked for the
// "<six digits>-<moment>.png" pattern.
std::map<std::string, fs::path> Screenshots(const fs::path& folder)
{
    std::map<std::string, fs::path> shots;
    const std::regex name(R"((\d{6})-([a-z0-9-]+)\.png)");
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::smatch match;
        const std::string file = entry.path().filename().string();
        EXPECT_TRUE(std::regex_match(file, match, name)) << file;
        if (!match.empty())
            shots[match[2]] = entry.path();
    }
    return shots;
}

struct Rgb {
    int r, g, b;
};

Rgb PixelOf(const EngineHost::Texture2D& picture, int x, int y)
{
    const std::size_t at =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width()) + static_cast<std::size_t>(x)) * 4;
    return {picture.pixels()[at], picture.pixels()[at + 1], picture.pixels()[at + 2]};
}

EngineHost::Texture2D Decoded(const fs::path& png)
{
    std::ifstream in(png, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EngineHost::Texture2D picture(1, 1);
    EXPECT_TRUE(picture.LoadImage(bytes)) << png;
    return picture;
}

// The last screenshot shows the alert panel at the centre of a screen of that size.
void ExpectAlertAtTheEnd(const fs::path& shots, int width, int height)
{
    const auto found = Screenshots(shots);
    for (const char* moment : {"splash", "network", "first-run", "update-check", "end-alert"})
        EXPECT_TRUE(found.contains(moment)) << moment;
    ASSERT_TRUE(found.contains("end-alert"));
    const EngineHost::Texture2D end = Decoded(found.at("end-alert"));
    ASSERT_EQ(end.width(), width);
    ASSERT_EQ(end.height(), height);
    // Left of the centre, clear of the alert's text.
    const Rgb centre = PixelOf(end, width / 2 - width / 5, height / 2);
    EXPECT_NEAR(centre.r, 44, 6);
    EXPECT_NEAR(centre.g, 49, 6);
    EXPECT_NEAR(centre.b, 61, 6);
}

TEST(ScreenshotRun, HeadlessScreenshotsInBothOrientations)
{
    struct Case {
        const char* size;
        int width, height;
    };
    for (const Case c : {Case{"1280x720", 1280, 720}, Case{"720x1280", 720, 1280}}) {
        TestSupport::TempDir folder;
        const auto result = RunPreupdate({"run", "--quiet", "--device", (folder / "phone").string(), "--package",
            PackageWithoutServer(folder).string(), "--timeout", "60", "--size", c.size, "--screenshots",
            (folder / "shots").string()});
        EXPECT_EQ(result.status, 2) << result.out << result.err;
        ExpectAlertAtTheEnd(folder / "shots", c.width, c.height);
    }
}

TEST(ScreenshotRun, ABadSizeIsRefusedByName)
{
    for (const char* size : {"1280", "1280x", "x720", "0x720", "1280x720x3", "12345678x720", "-1280x720"}) {
        TestSupport::TempDir folder;
        const auto result = RunPreupdate({"run", "--device", (folder / "phone").string(), "--size", size,
            "--screenshots", (folder / "shots").string()});
        EXPECT_EQ(result.status, 1) << size;
        EXPECT_NE((result.out + result.err).find(std::string("--size ") + size), std::string::npos)
            << result.out << result.err;
        EXPECT_FALSE(fs::exists(folder / "shots")) << size;
    }
}

// A window's alert waits for a click, so the run ends at its time limit: long enough for a
// thread-checked build on two loaded cores to reach the alert (it takes seconds there).
TEST(ScreenshotRun, AWindowUnderXvfbWaitsAtTheAlertAndTakesTheSameScreenshots)
{
    TestSupport::TempDir folder;
    // Our own authority file: xvfb-run then makes (and removes) no temporary folder of its own.
    TestSupport::WriteFile(folder / "Xauthority", "");
    const auto result = HostTests::RunCommand("env",
        {kXStackLeaksIgnored, "xvfb-run", "-a", "-f", (folder / "Xauthority").string(), "-e",
            (folder / "xvfb.log").string(), "-s", "-screen 0 1280x720x24", HostTests::PreupdateProgram(), "run",
            "--quiet", "--window", "--device", (folder / "phone").string(), "--package",
            PackageWithoutServer(folder).string(), "--timeout", "20", "--screenshots", (folder / "shots").string()});
    ASSERT_NE(result.status, 127) << "xvfb-run is missing: scripts/install-deps.sh installs the package xvfb";
    EXPECT_EQ(result.status, 2) << result.out << result.err << TestSupport::ReadFile(folder / "xvfb.log");
    EXPECT_NE(result.out.find("alert"), std::string::npos) << result.out;
    ExpectAlertAtTheEnd(folder / "shots", 1280, 720);
}

TEST(ScreenshotRun, TheDemoInAWindowUnderXvfbShowsItsSplashMovieAndDownloads)
{
    TestSupport::TempDir folder;
    TestSupport::WriteFile(folder / "Xauthority", "");
    const auto result = HostTests::RunCommand("env",
        {kXStackLeaksIgnored, "xvfb-run", "-a", "-f", (folder / "Xauthority").string(), "-e",
            (folder / "xvfb.log").string(), "-s", "-screen 0 1280x720x24", HostTests::PreupdateProgram(), "demo",
            "--window", "--screenshots", (folder / "shots").string()});
    ASSERT_EQ(result.status, 0) << result.out << result.err << TestSupport::ReadFile(folder / "xvfb.log");
    const auto first = Screenshots(folder / "shots" / "first-launch");
    const auto second = Screenshots(folder / "shots" / "second-launch");
    for (const char* moment : {"splash-picture", "splash-movie", "update-check", "code", "game", "end-gamemain"})
        EXPECT_TRUE(first.contains(moment)) << "first launch: " << moment;
    ASSERT_TRUE(second.contains("downloads-progress")) << "the second launch downloads the changes";

    // The movie's test pattern fills the screen with colours; the progress line draws white glyphs
    // on the dark status panel at the bottom.
    const EngineHost::Texture2D movie = Decoded(first.at("splash-movie"));
    std::set<int> colours;
    for (int x = 0; x < movie.width(); x += 16) {
        const Rgb pixel = PixelOf(movie, x, movie.height() / 3);
        colours.insert(pixel.r / 64 * 16 + pixel.g / 64 * 4 + pixel.b / 64);
    }
    EXPECT_GE(colours.size(), 5u) << "the movie's picture";
    const EngineHost::Texture2D progress = Decoded(second.at("downloads-progress"));
    int glyphPixels = 0;
    for (int y = progress.height() - 64; y < progress.height() - 12; ++y)
        for (int x = 100; x < progress.width() - 100; ++x)
            glyphPixels += PixelOf(progress, x, y).r > 200 ? 1 : 0;
    EXPECT_GT(glyphPixels, 200) << "the progress line";
}

} // namespace
