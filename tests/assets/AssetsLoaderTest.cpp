/*
 * Checks what AssetsLoader hands to its callback for synchronous, asynchronous and web loads. A
 * temporary folder plays the device's storage, and a Deliveries object records what the callback
 * receives. Sync loads finish inside Load; async and web loads run as tasks that advance while the
 * engine is stepped, so those tests start a load, step until a delivery shows up and then look at
 * it. The web tests add a loopback server and a gate that can hold answers back. Utility's folders
 * depend on the device, so the device is chosen before files are placed.
 */
#include "assets/AssetsLoader.h"

#include "engine/Device.h"
#include "engine/Engine.h"
#include "storage/Utility.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "support/TestPictures.h"
#include "support/TestZip.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using EngineHost::Device;
using EngineHost::DeviceProfile;
using EngineHost::LogLevel;
using EngineHost::Platform;
using EngineHost::WebRequest;
using GameAsset::LoadedObject;
using GameAsset::Utility;
using GamePreUpdate::AssetsLoader;
using GamePreUpdate::LoadAssetType;
using GamePreUpdate::LoadModeType;
using Tessera::Common::Arguments;
using TestSupport::ZipEntry;

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kBom = "\xEF\xBB\xBF";

// Tests choose different sizes, so that the width or height of the delivered texture tells which
// picture arrived.
std::string PngOf(int width, int height)
{
    const Bytes png = TestSupport::EncodePng(width, height, TestSupport::PatternPixels(width, height));
    return std::string(png.begin(), png.end());
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every delivery a loader callback receives.
struct Deliveries {
    struct One {
        LoadedObject obj;
        std::vector<std::string> args;
    };
    std::vector<One> received;

    // The callback keeps a pointer to this object, so the object must stay at its address until
    // the load has delivered or its task has ended.
    AssetsLoader::LoadedDone Callback()
    {
        return [this](const LoadedObject& obj, const Arguments& args) {
            std::vector<std::string> texts;
            // Arguments of mixed types become text, so a list such as {"tag", 3} can be compared
            // with {"tag", "3"}.
            for (const auto& arg : args)
                texts.push_back(arg.ToString());
            received.push_back(One{obj, std::move(texts)});
        };
    }
    // With no delivery at this index, at() throws; with a delivery of another kind the marker text
    // makes the comparison fail readably.
    std::string BytesText(std::size_t i = 0) const
    {
        const Bytes* bytes = received.at(i).obj.bytes();
        return bytes ? Text(*bytes) : "<not bytes>";
    }
};

enum class Place { Cache, Data, ResIn };

class AssetsLoaderTest : public ::testing::Test {
protected:
    // The body runs after the members are constructed, so the temporary folder already exists
    // here.
    AssetsLoaderTest() { UseDevice(DeviceProfile::Desktop(Platform::WindowsPlayer, root.path())); }

    // The two calls belong together: without Initialise, Utility would still hold the folders of
    // the device before.
    void UseDevice(DeviceProfile profile)
    {
        Device::Use(std::move(profile));
        Utility::Initialise();
    }
    // Looks the folder up on each call, so the answer follows the device in use. A file put in
    // place before UseDevice lands in the folder of the earlier device.
    std::string FolderOf(Place place) const
    {
        switch (place) {
        case Place::Cache:
            return Utility::CommonCachePath;
        case Place::Data:
            return Utility::CommonDataPath;
        case Place::ResIn:
            return Utility::CommonResInPath();
        }
        return {};
    }
    void Put(Place place, const std::string& name, const std::string& content) const
    {
        TestSupport::WriteFile(FolderOf(place) + name, content);
    }
    void PutZip(Place place, const std::string& name, const std::vector<ZipEntry>& entries) const
    {
        const std::filesystem::path path = FolderOf(place) + name;
        // Names may contain folders, as in "windows/scene/gamemain.zip", so these are made before
        // the zip is written.
        std::filesystem::create_directories(path.parent_path());
        TestSupport::WriteZip(path, entries);
    }
    // Returns false if the deliveries do not arrive within StepUntil's bound. More deliveries than
    // asked for also end the wait, so tests that need an exact number check it themselves.
    bool StepUntilDelivered(const Deliveries& deliveries, std::size_t count = 1)
    {
        return TestSupport::StepUntil(engine, [&] { return deliveries.received.size() >= count; });
    }
    // Runs a fixed number of frames, for tests that expect nothing to happen and so have no event
    // to wait for.
    void StepFrames(int frames)
    {
        for (int i = 0; i < frames; ++i)
            engine.Step(0.016f);
    }

    TestSupport::TempDir root;
    TestSupport::LogCapture log;
    EngineHost::Engine engine;
    // A reference to a component that lives in the engine, so engine has to be declared before it.
    AssetsLoader& loader = engine.CreateObject("loader").AddComponent<AssetsLoader>();
};

TEST_F(AssetsLoaderTest, SyncBytesComeFromTheRootOfThePlatform)
{
    struct Case {
        std::string name;
        std::function<DeviceProfile(const std::filesystem::path&)> profile;
        std::vector<std::pair<Place, std::string>> files; // "backgrounds/gcode.xml" in each place
        std::optional<std::string> expected; // none: delivered as none
    };
    const auto android = [](const std::filesystem::path& p) { return DeviceProfile::Android(p); };
    const auto ios = [](const std::filesystem::path& p) { return DeviceProfile::IOS(p); };
    const auto windows = [](const std::filesystem::path& p) {
        return DeviceProfile::Desktop(Platform::WindowsPlayer, p);
    };
    const auto mac = [](const std::filesystem::path& p) { return DeviceProfile::Desktop(Platform::OSXPlayer, p); };
    // The cases fix where each platform looks. Android and iOS prefer the downloaded copy, and iOS
    // then falls back to the packaged one. Windows and Mac read the packaged resources, so a file
    // that is only in the cache is not found there.
    const Case cases[] = {
        {"android, downloaded copy", android, {{Place::Cache, "cached"}}, "cached"},
        {"android, nothing downloaded: the package is no plain folder", android, {}, std::nullopt},
        {"ios, downloaded copy wins", ios, {{Place::Cache, "cached"}, {Place::Data, "packaged"}}, "cached"},
        {"ios, packaged copy", ios, {{Place::Data, "packaged"}}, "packaged"},
        {"windows, packaged resources", windows, {{Place::ResIn, "resources"}, {Place::Cache, "cached"}}, "resources"},
        {"mac, the cache is not looked at", mac, {{Place::Cache, "cached"}}, std::nullopt},
    };
    int round = 0;
    for (const auto& c : cases) {
        // Each case gets a folder of its own, so a file left by an earlier case cannot satisfy a
        // later one.
        const std::filesystem::path device = root / ("device" + std::to_string(round++));
        UseDevice(c.profile(device));
        for (const auto& [place, content] : c.files)
            Put(place, "backgrounds/gcode.xml", kBom + content);
        Deliveries deliveries;
        // The request is in mixed case while the file was stored in lower case, so on a
        // case-sensitive file system it is found only if the loader lowers the path.
        loader.Load("Backgrounds/GCode.XML", deliveries.Callback(), LoadModeType::Sync, LoadAssetType::Bytes,
            Arguments{"ignored"});
        ASSERT_EQ(deliveries.received.size(), 1u) << c.name << ": the callback runs before Load returns";
        EXPECT_TRUE(deliveries.received[0].args.empty()) << c.name;
        if (c.expected) {
            EXPECT_EQ(deliveries.BytesText(), kBom + *c.expected) << c.name << ": stored bytes, mark kept";
        } else {
            EXPECT_TRUE(deliveries.received[0].obj.IsNone()) << c.name;
        }
    }
}

TEST_F(AssetsLoaderTest, SyncImageIsASpriteOverTheWholePicture)
{
    struct Case {
        std::string name;
        std::string content;
        int width;
        int height;
    };
    // Data that is no picture raises no error: a sprite still arrives, over a texture of 1 by 1.
    const Case cases[] = {
        {"png", PngOf(6, 4), 6, 4},
        {"not a picture: the untouched 1x1 texture", "garbage bytes", 1, 1},
    };
    for (const auto& c : cases) {
        UseDevice(DeviceProfile::Android(root / c.name));
        Put(Place::Cache, "backgrounds/preupdatebg.png", c.content);
        Deliveries deliveries;
        loader.Load("backgrounds/preupdatebg.png", deliveries.Callback(), LoadModeType::Sync, LoadAssetType::Image,
            Arguments{});
        ASSERT_EQ(deliveries.received.size(), 1u) << c.name;
        const auto sprite = deliveries.received[0].obj.sprite();
        ASSERT_TRUE(sprite) << c.name;
        EXPECT_EQ(sprite->texture()->width(), c.width) << c.name;
        EXPECT_EQ(sprite->texture()->height(), c.height) << c.name;
        EXPECT_EQ(sprite->rect(), (EngineHost::Rect{0, 0, float(c.width), float(c.height)})) << c.name;
        // The pivot is in pixels, at the centre: (3, 2) for the 6 by 4 picture and (0.5, 0.5) for
        // the 1 by 1 texture.
        EXPECT_EQ(sprite->pivot(), (EngineHost::Vector2{c.width * 0.5f, c.height * 0.5f})) << c.name;
    }
}

TEST_F(AssetsLoaderTest, SyncPackagesFromAZip)
{
    PutZip(Place::ResIn, "windows/scene/gamemain.zip",
        {{"gamemain.scene", "scene"}, {"config.txt", "text asset"}, {"logo.png", "png"}});
    struct Case {
        std::string name;
        LoadAssetType type;
        Arguments args;
        // An ASSERT inside a check leaves only that lambda, so the comparison of the arguments
        // after it still runs.
        std::function<void(const Deliveries::One&)> check;
        std::vector<std::string> expectedArgs;
    };
    // For AssetPackage the first argument names the asset without its extension, so "config" finds
    // config.txt, and the whole list is passed on to the callback. For GameScene the package
    // itself is delivered and the arguments are dropped.
    const Case cases[] = {
        {"game scene: the package", LoadAssetType::GameScene, Arguments{"x"},
            [](const Deliveries::One& one) {
                ASSERT_TRUE(one.obj.package());
                EXPECT_EQ(one.obj.package()->SceneNames(), std::vector<std::string>{"gamemain"});
            },
            {}},
        {"text asset as its bytes", LoadAssetType::AssetPackage, Arguments{"config", 7},
            [](const Deliveries::One& one) {
                ASSERT_TRUE(one.obj.bytes());
                EXPECT_EQ(Text(*one.obj.bytes()), "text asset");
            },
            {"config", "7"}},
        {"other asset as it is", LoadAssetType::AssetPackage, Arguments{"logo"},
            [](const Deliveries::One& one) {
                ASSERT_TRUE(one.obj.asset());
                EXPECT_EQ(one.obj.asset()->entryPath(), "logo.png");
            },
            {"logo"}},
        {"absent asset: none", LoadAssetType::AssetPackage, Arguments{"nothing"},
            [](const Deliveries::One& one) { EXPECT_TRUE(one.obj.IsNone()); }, {"nothing"}},
    };
    for (const auto& c : cases) {
        Deliveries deliveries;
        loader.Load("Windows/Scene/GameMain.zip", deliveries.Callback(), LoadModeType::Sync, c.type, c.args);
        ASSERT_EQ(deliveries.received.size(), 1u) << c.name;
        c.check(deliveries.received[0]);
        EXPECT_EQ(deliveries.received[0].args, c.expectedArgs) << c.name;
    }
}

TEST_F(AssetsLoaderTest, SyncCallerErrorsAndEngineFailuresAreRaised)
{
    Put(Place::ResIn, "broken.zip", "not a zip at all");
    PutZip(Place::ResIn, "good.zip", {{"a.txt", "a"}});
    Deliveries deliveries;
    // Three failures leave Load as exceptions: a file that is no zip, an AssetPackage load whose
    // arguments name no asset, and an unset callback. The first is an engine error, the other two
    // are errors of the caller.
    EXPECT_THROW(
        loader.Load("broken.zip", deliveries.Callback(), LoadModeType::Sync, LoadAssetType::GameScene, Arguments{}),
        EngineHost::AssetPackageError);
    EXPECT_THROW(
        loader.Load("good.zip", deliveries.Callback(), LoadModeType::Sync, LoadAssetType::AssetPackage, Arguments{}),
        std::invalid_argument);
    EXPECT_THROW(loader.Load("good.zip", nullptr, LoadModeType::Sync, LoadAssetType::GameScene, Arguments{}),
        std::invalid_argument);
    // No load may report through the callback as well as by throwing.
    EXPECT_TRUE(deliveries.received.empty());
}

TEST_F(AssetsLoaderTest, TextNeverCallsBackAndAsyncMissingFileStaysSilent)
{
    Put(Place::ResIn, "notes.txt", "words");
    Deliveries deliveries;
    // The file exists, so the silence of these two loads comes from the Text type and not from a
    // missing file.
    loader.Load("notes.txt", deliveries.Callback(), LoadModeType::Sync, LoadAssetType::Text, Arguments{});
    loader.Load("notes.txt", deliveries.Callback(), LoadModeType::Async, LoadAssetType::Text, Arguments{});
    loader.Load("absent.txt", deliveries.Callback(), LoadModeType::Async, LoadAssetType::Bytes, Arguments{});
    // Gives the async loads time to finish; a check straight after Load would pass even if they
    // delivered later.
    StepFrames(30);
    EXPECT_TRUE(deliveries.received.empty());
    EXPECT_TRUE(log.Messages(LogLevel::Error).empty());
}

TEST_F(AssetsLoaderTest, AsyncLoadReadsThroughAFileAddress)
{
    struct Case {
        std::string name;
        std::function<DeviceProfile(const std::filesystem::path&)> profile;
        Place place;
    };
    // Android is given the file in its cache and the desktop in its packaged resources, so both
    // kinds of folder are read through an address.
    const Case cases[] = {
        {"android cache", [](const std::filesystem::path& p) { return DeviceProfile::Android(p); }, Place::Cache},
        {"desktop resources",
            [](const std::filesystem::path& p) { return DeviceProfile::Desktop(Platform::OSXPlayer, p); },
            Place::ResIn},
    };
    for (const auto& c : cases) {
        UseDevice(c.profile(root / c.name));
        Put(c.place, "backgrounds/gcode.xml", kBom + "<root/>");
        Put(c.place, "backgrounds/bg.png", PngOf(3, 5));
        Deliveries bytes;
        Deliveries image;
        loader.Load(
            "backgrounds/GCODE.xml", bytes.Callback(), LoadModeType::Async, LoadAssetType::Bytes, Arguments{"dropped"});
        loader.Load("backgrounds/bg.png", image.Callback(), LoadModeType::Async, LoadAssetType::Image, Arguments{});
        EXPECT_TRUE(bytes.received.empty()) << c.name << ": delivered by the task, not within Load";
        ASSERT_TRUE(StepUntilDelivered(bytes)) << c.name;
        ASSERT_TRUE(StepUntilDelivered(image)) << c.name;
        // Unlike a sync load, which hands over the stored bytes with their mark, the async path
        // strips it.
        EXPECT_EQ(bytes.BytesText(), "<root/>") << c.name << ": the byte-order mark is removed";
        EXPECT_TRUE(bytes.received[0].args.empty()) << c.name << ": the caller's list is not passed on";
        ASSERT_TRUE(image.received[0].obj.sprite()) << c.name;
        // The picture is 3 wide and 5 high, so a height of 5 also shows that the sides were not
        // swapped.
        EXPECT_EQ(image.received[0].obj.sprite()->texture()->height(), 5) << c.name;
    }
}

// Holds back the answers of the "/files/held/" routes until opened, so that requests stay in
// flight across frames. Opens by itself after a bound so a failed test cannot hang the server.
class AnswerGate {
public:
    void Wait()
    {
        std::unique_lock lock(m_lock);
        // Counted before blocking, so a test can wait until a known number of requests has reached
        // the server.
        ++m_waiting;
        // The predicate covers a gate that is already open, where the wait ends at once, and
        // wake-ups without a notification.
        m_opened.wait_for(lock, std::chrono::seconds(20), [this] { return m_open; });
    }
    void Open()
    {
        {
            // The inner scope releases the lock before the notification, so a woken thread does
            // not run straight into a lock that is still held.
            std::lock_guard lock(m_lock);
            m_open = true;
        }
        m_opened.notify_all();
    }
    // The count never goes down: it tells how many requests have arrived so far, including those
    // already answered.
    int Waiting()
    {
        std::lock_guard lock(m_lock);
        return m_waiting;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_open = false;
    int m_waiting = 0;
};

// Adds a loopback server whose routes are all set up before it starts. Tests fetch from it through
// LoadWithWWW.
class AssetsLoaderWebTest : public AssetsLoaderTest {
protected:
    AssetsLoaderWebTest()
    {
        // Builds a route handler that owns its body and type, so the local strings of the
        // constructor may go away while the server runs.
        const auto serve = [](std::string body, std::string type) {
            return [body = std::move(body), type = std::move(type)](
                       const httplib::Request&, httplib::Response& response) { response.set_content(body, type); };
        };
        server.server().Get("/files/dir/data.bin", serve(kBom + "payload", "application/octet-stream"));
        server.server().Get("/files/bg.png", serve(PngOf(8, 2), "image/png"));
        const Bytes zip = TestSupport::ZipBytes({{"gamemain.scene", "scene"}, {"packs/config.txt", "configured"}});
        server.server().Get("/files/Packs/Config", serve(std::string(zip.begin(), zip.end()), "application/zip"));
        // One damaged byte in a stored entry: the package opens, its asset fails its checksum.
        Bytes damaged = TestSupport::ZipBytes({{"gamemain.zip", "HELLO-THE-SCENE-CONTENT", true}});
        // The entry is stored uncompressed, so its text can be found in the archive bytes. Turning
        // the first H into J keeps the length and all offsets, so the archive still opens and only
        // the checksum is wrong.
        const std::string content = "HELLO-THE-SCENE-CONTENT";
        *std::search(damaged.begin(), damaged.end(), content.begin(), content.end()) = 'J';
        server.server().Get(
            "/files/damaged/gamemain.zip", serve(std::string(damaged.begin(), damaged.end()), "application/zip"));
        server.server().Get(
            R"(/files/held/(\d+)\.png)", [this](const httplib::Request& request, httplib::Response& response) {
                gate.Wait();
                // The number in the address is the side of the picture: "/files/held/3.png"
                // answers with a 3 by 3 image, so each answer can be told from the others.
                const int side = std::stoi(request.matches[1].str());
                response.set_content(PngOf(side, side), "image/png");
            });
        server.Start();
    }
    // Lets handlers that still wait in the gate finish before the server is destroyed; otherwise
    // shutting it down could last until the gate's own time limit.
    ~AssetsLoaderWebTest() override { gate.Open(); }

    // Runs LoadWithWWW and waits for its delivery; `request` receives the task's web request.
    Deliveries Fetch(
        const std::string& path, const std::string& resName, LoadAssetType type, std::shared_ptr<WebRequest>& request)
    {
        Deliveries deliveries;
        // Checks that the pointer is still empty, so a test that fetches twice with one variable
        // must reset it in between.
        const auto progress = [&request](const std::shared_ptr<WebRequest>& www) {
            EXPECT_FALSE(request) << "progress is called once";
            EXPECT_FALSE(www->isDone()) << "progress comes before the request is sent";
            request = www;
        };
        // Waits before returning, because the callback writes into the local deliveries object.
        loader.StartTask(loader.LoadWithWWW(path, resName, deliveries.Callback(), progress, type, Arguments{"tag", 3}));
        EXPECT_TRUE(StepUntilDelivered(deliveries)) << path << resName;
        return deliveries;
    }

    // Declared before the server and so destroyed after it: handlers running during shutdown still
    // find the gate alive.
    AnswerGate gate;
    TestSupport::LoopbackServer server;
};

TEST_F(AssetsLoaderWebTest, DeliversEachTypeFromALoopbackServer)
{
    std::shared_ptr<WebRequest> request;
    // The name is given with a backslash, so the address seen in the request shows the conversion.
    const Deliveries bytes = Fetch(server.Url("/files/"), "dir\\data.bin", LoadAssetType::Bytes, request);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url(), server.Url("/files/dir/data.bin")) << "backslashes become slashes";
    EXPECT_EQ(bytes.BytesText(), "payload");
    EXPECT_EQ(bytes.received[0].args, (std::vector<std::string>{"tag", "3"}));
    EXPECT_TRUE(request->isDisposed()) << "the task releases its request";

    request.reset();
    // AssetPackage is fetched here like plain bytes, and the data is not even a zip. GameScene,
    // further down, is the type that uses the package handler.
    const Deliveries package = Fetch(server.Url("/files/"), "dir\\data.bin", LoadAssetType::AssetPackage, request);
    EXPECT_EQ(package.BytesText(), "payload") << "a plain GET: the body without its mark";

    request.reset();
    const Deliveries image = Fetch(server.Url("/files/"), "bg.png", LoadAssetType::Image, request);
    ASSERT_TRUE(image.received[0].obj.sprite());
    EXPECT_EQ(image.received[0].obj.sprite()->texture()->width(), 8);

    request.reset();
    // The last segment "Config" picks packs/config.txt from the fetched zip, though the case
    // differs and the address has no extension.
    const Deliveries scene = Fetch(server.Url("/files/"), "Packs/Config", LoadAssetType::GameScene, request);
    EXPECT_EQ(request->handlerKind(), WebRequest::DownloadHandlerKind::AssetPackage);
    EXPECT_EQ(scene.BytesText(), "configured") << "the asset named by the last segment, a text asset as its bytes";
    EXPECT_EQ(scene.received[0].args, (std::vector<std::string>{"tag", "3"}));
}

TEST_F(AssetsLoaderWebTest, ReadsAFileAddress)
{
    Put(Place::ResIn, "local/data.bin", kBom + "from disk");
    std::shared_ptr<WebRequest> request;
    // The same web path also accepts a file address; backslashes are converted and the mark is
    // removed just as for a server.
    const Deliveries deliveries =
        Fetch("file://" + Utility::CommonResInPath(), "local\\data.bin", LoadAssetType::Bytes, request);
    EXPECT_EQ(deliveries.BytesText(), "from disk");
}

TEST_F(AssetsLoaderWebTest, FailedRequestLogsOneLineAndDeliversNone)
{
    std::shared_ptr<WebRequest> request;
    const std::string path = server.Url("/files/");
    const Deliveries deliveries = Fetch(path, "absent.png", LoadAssetType::Image, request);
    // A failure still reaches the callback, with no object but with the caller's arguments, so the
    // caller can tell which load failed.
    EXPECT_TRUE(deliveries.received[0].obj.IsNone());
    EXPECT_EQ(deliveries.received[0].args, (std::vector<std::string>{"tag", "3"}));
    const auto errors = log.Messages(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    ASSERT_FALSE(request->error().empty());
    // The "/" is added even though the path already ends with one.
    EXPECT_TRUE(errors[0].starts_with("文件" + path + "/absent.png加载错误" + request->error() + "---->类:"))
        << errors[0];
}

TEST_F(AssetsLoaderWebTest, DamagedAssetInAFetchedPackageLogsOneLineAndDeliversNone)
{
    std::shared_ptr<WebRequest> request;
    // The request itself succeeds and the package opens; the failure comes only when the asset is
    // read. It has to end like a failed request, with one logged line and a delivery of none.
    const Deliveries deliveries =
        Fetch(server.Url("/files/"), "damaged/gamemain.zip", LoadAssetType::GameScene, request);
    ASSERT_EQ(deliveries.received.size(), 1u) << "the caller is not left waiting";
    EXPECT_TRUE(deliveries.received[0].obj.IsNone());
    const auto errors = log.Messages(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("文件" + server.Url("/files/") + "/damaged/gamemain.zip加载错误")) << errors[0];
}

TEST_F(AssetsLoaderWebTest, StoppedTaskReleasesItsRequest)
{
    std::shared_ptr<WebRequest> request;
    Deliveries deliveries;
    loader.StartTask(loader.LoadWithWWW(
        server.Url("/files/"), "bg.png", deliveries.Callback(),
        [&](const std::shared_ptr<WebRequest>& www) { request = www; }, LoadAssetType::Image, Arguments{}));
    // No frame has been stepped yet, so this also shows that StartTask runs the task up to its
    // first wait, past the progress call.
    ASSERT_TRUE(request);
    loader.StopAllTasks();
    EXPECT_TRUE(request->isDisposed());
    // A few more frames, so that an answer arriving after the stop would have a chance to show up
    // as a delivery.
    StepFrames(5);
    EXPECT_TRUE(deliveries.received.empty());
}

TEST_F(AssetsLoaderWebTest, SeveralLoadsInFlightOwnTheirRequests)
{
    // Each task is the only owner of its request once the caller lets go of it; two of them are
    // disposed by the caller while their answers are still held back.
    constexpr int kLoads = 4;
    // Both vectors get their full size at once and are not resized later, since the callbacks keep
    // pointers and references to their elements.
    std::vector<std::shared_ptr<WebRequest>> requests(kLoads);
    std::vector<Deliveries> deliveries(kLoads);
    // Load i asks for a picture of side i + 2, so the four loads expect 2, 3, 4 and 5, and a
    // mixed-up answer shows in the width.
    for (int i = 0; i < kLoads; ++i) {
        loader.StartTask(loader.LoadWithWWW(
            server.Url("/files/held/"), std::to_string(i + 2) + ".png", deliveries[i].Callback(),
            [&requests, i](const std::shared_ptr<WebRequest>& www) { requests[i] = www; }, LoadAssetType::Image,
            Arguments{}));
    }
    // Goes on only when all four requests are held at the server, so that they are surely in
    // flight when two of them are disposed.
    ASSERT_TRUE(TestSupport::StepUntil(engine, [&] { return gate.Waiting() == kLoads; }));
    StepFrames(3);
    for (int i = 0; i < kLoads; ++i) {
        ASSERT_TRUE(requests[i]);
        EXPECT_FALSE(requests[i]->isDone());
        // Loads 0 and 2 are disposed here; 1 and 3 go on. Dropping the pointer afterwards leaves
        // the test with no share in any request.
        if (i % 2 == 0)
            requests[i]->Dispose();
        requests[i].reset();
    }
    // Steps the tasks while two requests are disposed and two still wait, before any answer is let
    // through.
    StepFrames(3);
    gate.Open();
    ASSERT_TRUE(TestSupport::StepUntil(
        engine, [&] { return deliveries[1].received.size() == 1 && deliveries[3].received.size() == 1; }));
    // Further frames after the expected deliveries, so that a second delivery of the same load
    // would be noticed.
    StepFrames(3);
    for (int i = 1; i < kLoads; i += 2) {
        ASSERT_EQ(deliveries[i].received.size(), 1u) << i;
        const auto sprite = deliveries[i].received[0].obj.sprite();
        ASSERT_TRUE(sprite) << i;
        EXPECT_EQ(sprite->texture()->width(), i + 2) << i << ": each task delivers its own answer";
    }
    // A disposed load may deliver once or not at all; the test only rules out a repeated delivery.
    for (int i = 0; i < kLoads; i += 2)
        EXPECT_LE(deliveries[i].received.size(), 1u) << i;
    EXPECT_TRUE(log.Messages(LogLevel::Exception).empty());
}

TEST_F(AssetsLoaderWebTest, UnsetCallbackIsSkipped)
{
    std::shared_ptr<WebRequest> request;
    loader.StartTask(loader.LoadWithWWW(
        server.Url("/files/"), "bg.png", nullptr, [&](const std::shared_ptr<WebRequest>& www) { request = www; },
        LoadAssetType::Image, Arguments{}));
    // Without a callback there is no delivery to wait for, so the disposal of the request serves
    // as the sign that the task has finished.
    ASSERT_TRUE(TestSupport::StepUntil(engine, [&] { return request && request->isDisposed(); }));
    EXPECT_TRUE(log.Messages(LogLevel::Error).empty());
    // Calling the unset callback would throw inside the task, so the exception log is checked
    // along with the error log.
    EXPECT_TRUE(log.Messages(LogLevel::Exception).empty());
}

} // namespace
