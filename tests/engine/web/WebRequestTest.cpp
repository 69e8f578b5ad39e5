/*
 * Drives WebRequest from sending to completion against a loopback server, plain files and zip
 * packages in a temporary folder. The fixture prepares these sources before each test, and
 * SendAndWait steps the engine until a request reports done, so results are read after completion.
 * Table tests cover bodies, error texts and opened packages. Others start tasks on an engine
 * object to pin down the frame in which completion becomes visible, and the last checks which uses
 * of Send throw.
 */
#include "engine/web/WebRequest.h"

#include "engine/Component.h"
#include "engine/Engine.h"
#include "support/LoopbackServer.h"
#include "support/LoopbackSockets.h"
#include "support/TempDir.h"
#include "support/TestZip.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace EngineHost;
using namespace TestSupport;

namespace {

// Adds nothing to Component; the tests need some component on which to call StartTask.
class Host : public Component { };

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each test gets a fresh engine, server and folder. `packageBytes` is filled by its member
// initializer, which runs before the constructor body, so the bytes exist before the server starts
// and can be asked for them.
struct WebRequestFixture : ::testing::Test {
    WebRequestFixture()
    {
        server.server().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("hello world", "text/plain");
        });
        server.server().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("{\"ErrorCode\":404}", "application/json");
        });
        server.server().Get(
            "/broken", [](const httplib::Request&, httplib::Response& response) { response.status = 500; });
        server.server().Get(
            "/moved", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/hello"); });
        // The handler reads `packageBytes` through `this` when a request arrives. The size is
        // passed explicitly because zip data contains zero bytes, which would cut short a plain C
        // string.
        server.server().Get("/package.zip", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(
                reinterpret_cast<const char*>(packageBytes.data()), packageBytes.size(), "application/zip");
        });
        server.Start();
        WriteFile(folder / "local.txt", "local file");
        WriteZip(folder / "base.apk", {{"assets/gcode.xml", "<config/>"}, {"assets/flash/1.png", "png", true}});
    }

    // Uses EXPECT_TRUE because the ASSERT macros return without a value and so cannot be used in a
    // function that returns one. If the wait runs out, the failure names the address and the
    // unfinished request is still returned, so the caller's own checks then run on it.
    std::shared_ptr<WebRequest> SendAndWait(std::shared_ptr<WebRequest> request)
    {
        request->Send();
        EXPECT_TRUE(StepUntil(engine, [&] { return request->isDone(); })) << "request of " << request->url();
        return request;
    }

    Engine engine;
    LoopbackServer server;
    TempDir folder;
    std::vector<std::uint8_t> packageBytes =
        ZipBytes({{"gamemain.scene", "scene"}, {"assets/config.json", "{\"a\":1}"}});
};

TEST_F(WebRequestFixture, CompletesEveryKindOfAddressWithBodyOrErrorText)
{
    struct Case {
        std::string what;
        std::string url;
        std::string error; // expected to be contained in error(); empty: success
        long responseCode;
        std::string body;
    };
    const std::string apk = (folder / "base.apk").string();
    // A response code of 0 means that no HTTP answer was received, as with local reads and the
    // refused connection. The `/moved` row expects 200 rather than a redirect status, because the
    // code is that of the last answer.
    const Case cases[] = {
        {"http success", server.Url("/hello"), "", 200, "hello world"},
        {"redirect followed", server.Url("/moved"), "", 200, "hello world"},
        {"404 keeps its body", server.Url("/missing"), "HTTP/1.1 404 Not Found", 404, "{\"ErrorCode\":404}"},
        {"500", server.Url("/broken"), "HTTP/1.1 500 Internal Server Error", 500, ""},
        {"connection refused", "http://127.0.0.1:" + std::to_string(TestSupport::UnusedLoopbackPort()) + "/x",
            "connect", 0, ""},
        {"file read", "file://" + (folder / "local.txt").string(), "", 0, "local file"},
        {"bare absolute path", (folder / "local.txt").string(), "", 0, "local file"},
        {"file missing", "file://" + (folder / "nothing.txt").string(), "no such file", 0, ""},
        {"file that is a folder", "file://" + folder.str(), "no such file", 0, ""},
        {"packaged entry", "jar:file://" + apk + "!/assets/gcode.xml", "", 0, "<config/>"},
        {"stored packaged entry", "jar:file://" + apk + "!/assets/flash/1.png", "", 0, "png"},
        {"packaged entry missing", "jar:file://" + apk + "!/assets/none.xml", "no such entry", 0, ""},
        {"package missing", "jar:file://" + (folder / "none.apk").string() + "!/assets/gcode.xml", "none.apk", 0, ""},
        {"package not a zip", "jar:file://" + (folder / "local.txt").string() + "!/a", "local.txt", 0, ""},
        {"unsupported scheme", "ftp://127.0.0.1/x", "unsupported address", 0, ""},
        {"relative file path", "file://local.txt", "absolute path", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto request = SendAndWait(WebRequest::Get(c.url));
        if (c.error.empty())
            EXPECT_EQ(request->error(), "");
        else
            EXPECT_NE(request->error().find(c.error), std::string::npos) << "error: " << request->error();
        EXPECT_EQ(request->responseCode(), c.responseCode);
        EXPECT_EQ(request->text(), c.body);
        EXPECT_EQ(Text(request->data()), c.body);
        EXPECT_EQ(request->handlerKind(), WebRequest::DownloadHandlerKind::Buffer);
        EXPECT_EQ(request->assetPackage(), nullptr);
        // Progress ends at 1 for failed requests too, even where no byte arrived, so it cannot be
        // used to tell success from failure.
        EXPECT_EQ(request->downloadProgress(), 1.0f);
    }
}

TEST_F(WebRequestFixture, IsDoneChangesOnlyAtAFrameStart)
{
    Host& host = engine.CreateObject("host").AddComponent<Host>();
    const auto request = WebRequest::Get("file://" + (folder / "local.txt").string());
    request->Send();
    // No step has run since Send, so even a read that has already finished in the background must
    // not show yet.
    EXPECT_FALSE(request->isDone()) << "never within the frame that sent it";

    // Every look in a frame (frame start, a task after the per-frame steps, end of frame, after
    // the frame) sees the same value.
    std::vector<std::vector<bool>> frames;
    // Opens a new row for the frame, with the look at frame start as its first element. The
    // watchers and the wait condition below append to the newest row, so this has to run before
    // them in a frame.
    engine.AddFrameStartCallback([&] { frames.push_back({request->isDone()}); });
    // The argument is used only for its type: each pass builds a new awaitable of that type, so
    // one lambda serves both wait points. It is kept in a named variable because a coroutine
    // lambda reads its captures through the closure object, which must still exist when the task
    // resumes.
    auto watch = [&](auto wait) -> Task {
        for (;;) {
            co_await decltype(wait)();
            frames.back().push_back(request->isDone());
        }
    };
    host.StartTask(watch(NextFrame()));
    host.StartTask(watch(EndOfFrame()));
    ASSERT_TRUE(StepUntil(engine, [&] {
        // The condition itself serves as the look after the frame. The guard covers a call made
        // before any frame has opened a row.
        if (!frames.empty())
            frames.back().push_back(request->isDone());
        return request->isDone();
    }));
    ASSERT_FALSE(frames.empty());
    for (std::size_t frame = 0; frame < frames.size(); ++frame) {
        const std::vector<bool>& looks = frames[frame];
        // A row has at least the frame-start look, so `begin() + 1` is valid. {false, false,
        // false} passes, while {false, true} fails because completion showed up in the middle of a
        // frame.
        EXPECT_TRUE(std::equal(looks.begin() + 1, looks.end(), looks.begin())) << "frame " << frame;
    }
    EXPECT_TRUE(frames.back().front()) << "done already at the start of the frame it completed in";
}

TEST_F(WebRequestFixture, ASteppedTaskResumesInTheFrameItsRequestIsDone)
{
    Host& host = engine.CreateObject("host").AddComponent<Host>();
    const auto request = WebRequest::Get(server.Url("/hello"));
    std::string received;
    std::uint64_t resumedInFrame = 0;
    // Sending from inside the task lets the wait begin in the same run. The text is stored before
    // the frame number, and both are set in one resumption, so a non-empty `received` means that
    // the frame number is set as well.
    auto fetch = [&]() -> Task {
        request->Send();
        co_await UntilDone(request);
        received = request->text();
        resumedInFrame = Time::frameCount();
    };
    host.StartTask(fetch());
    std::uint64_t doneInFrame = 0;
    engine.AddFrameStartCallback([&] {
        // Zero stands for "not seen yet", so later frames, in which the request is still done, do
        // not overwrite the first one.
        if (request->isDone() && doneInFrame == 0)
            doneInFrame = Time::frameCount();
    });
    // Waits for the task's result rather than for isDone, since the comparison below needs the
    // task to have resumed.
    EXPECT_TRUE(StepUntil(engine, [&] { return !received.empty(); }));
    EXPECT_EQ(received, "hello world");
    EXPECT_EQ(resumedInFrame, doneInFrame);
}

TEST_F(WebRequestFixture, AnAssetPackageRequestOpensThePackage)
{
    struct Case {
        std::string what;
        std::string url;
        std::string error; // contained in error(); empty: success
    };
    WriteFile(folder / "garbage.zip", "not a package");
    const std::string localPackage = (folder / "package.zip").string();
    // Holds the same entries as the fixture's `packageBytes`, so both successful rows can share
    // the checks at the end of the loop.
    WriteZip(localPackage, {{"gamemain.scene", "scene"}, {"assets/config.json", "{\"a\":1}"}});
    const Case cases[] = {
        {"over http", server.Url("/package.zip"), ""},
        {"from a file", "file://" + localPackage, ""},
        {"bytes that are not a package", "file://" + (folder / "garbage.zip").string(), "not an asset package"},
        {"http error", server.Url("/missing"), "HTTP/1.1 404 Not Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto request = SendAndWait(WebRequest::GetAssetPackage(c.url));
        EXPECT_EQ(request->handlerKind(), WebRequest::DownloadHandlerKind::AssetPackage);
        // Two different failures end here: a transfer that worked but brought unusable bytes, and
        // an HTTP error. Neither may leave a package behind.
        if (!c.error.empty()) {
            EXPECT_NE(request->error().find(c.error), std::string::npos) << "error: " << request->error();
            EXPECT_EQ(request->assetPackage(), nullptr);
            continue;
        }
        EXPECT_EQ(request->error(), "");
        ASSERT_NE(request->assetPackage(), nullptr);
        // Names lose their folder and extension: the entry `gamemain.scene` is listed as
        // `gamemain`, and `assets/config.json` is loaded as `config`.
        EXPECT_EQ(request->assetPackage()->SceneNames(), std::vector<std::string>{"gamemain"});
        const auto config = std::dynamic_pointer_cast<TextAsset>(request->assetPackage()->LoadAsset("config"));
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(config->text(), "{\"a\":1}");
    }
}

TEST_F(WebRequestFixture, SendingTwiceOrAfterDisposeIsAProgrammingError)
{
    const auto request = WebRequest::Get(server.Url("/hello"));
    request->Send();
    EXPECT_THROW(request->Send(), std::logic_error);
    request->Dispose();
    // Disposing a second time must be harmless, unlike sending a second time.
    request->Dispose();
    EXPECT_TRUE(request->isDisposed());

    const auto disposed = WebRequest::Get(server.Url("/hello"));
    disposed->Dispose();
    EXPECT_THROW(disposed->Send(), std::logic_error);

    // This request lives on the stack and no shared_ptr owns it; Send must refuse such an object
    // with a logic_error.
    WebRequest unshared(server.Url("/hello"), WebRequest::DownloadHandlerKind::Buffer);
    EXPECT_THROW(unshared.Send(), std::logic_error);
}

} // namespace
