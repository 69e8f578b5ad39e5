/*
 * Checks what a transfer leaves behind when it succeeds, fails, stalls or is cancelled. A case
 * typically puts an earlier copy at the save path, runs a request through the manager and then
 * compares the completion's error and canReload flag, the file on disk and the engine's error log.
 * TransferErrorLines narrows that log to the lines written for transfers. Plain HTTP answers come
 * from the fixture's server, while raw sockets play the servers that never answer or reset the
 * connection within the body.
 */
#include "DownloadFixture.h"

#include "support/LoopbackSockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <thread>

using GamePreUpdate::DownloadSettings;
using TestSupport::ReadFile;
using TestSupport::WriteFile;
using namespace DownloadTest;

namespace {

using PreDownloadManagerWorkerTest = DownloadFixture;

// The engine's error lines that start with one of the transfer's three prefixes.
std::vector<std::string> TransferErrorLines(const TestSupport::LogCapture& log)
{
    std::vector<std::string> lines;
    for (const auto& line : log.Messages(EngineHost::LogLevel::Error)) {
        // The trailing spaces belong to the prefixes. No prefix is the start of another, so a line
        // is taken at most once.
        for (const char* prefix : {"下载网络出错  ", "文件写入出错  ", "下载空出错  "}) {
            if (line.starts_with(prefix))
                lines.push_back(line);
        }
    }
    return lines;
}

TEST_F(PreDownloadManagerWorkerTest, EveryFailureKeepsTheEarlierCopyAndReportsTheUrl)
{
    Serve("/status.bin", [](const httplib::Request&, httplib::Response& response) {
        response.status = 503;
        response.set_content("busy", "text/plain");
    });
    // A chunked answer carries no Content-Length, so the client cannot know how much to expect.
    Serve("/streamed.bin", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider(
            "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
                // The first call sends ten bytes; the next comes with offset 10 and ends the body.
                if (offset == 0)
                    sink.write("some bytes", 10);
                else
                    sink.done();
                return true;
            });
    });
    Serve("/moved.bin", [](const httplib::Request&, httplib::Response& response) {
        response.status = 302; // no Location: nothing to follow, and the page is not the file
        response.set_content("<html>moved somewhere</html>", "text/html");
    });
    ServeBytes("/empty.bin", "");
    ServeCut("/short.bin", PatternBytes(25000), 12000, nullptr);
    ServeBytes("/folder.bin", "a body that cannot replace a folder");
    // Nothing listens on this port, so the connection attempt is refused instead of running into a
    // time limit.
    const std::string refused = "http://127.0.0.1:" + std::to_string(TestSupport::UnusedLoopbackPort()) + "/";

    struct Case {
        const char* name;
        std::string base; // content address; empty: the test server
        const char* path;
        const char* logPrefix; // nullptr: no transfer error line
        bool canReload;
        bool saveIsFolder = false;
    };
    // The three cases with an absent, zero or unmet length report an error to the caller but write
    // no line to the log. Only the folder in the way yields an error that rules out a reload.
    const Case cases[] = {
        {"error status", "", "status.bin", "下载网络出错  ", true},
        {"unknown route", "", "missing.bin", "下载网络出错  ", true},
        {"redirect without a location", "", "moved.bin", "下载网络出错  ", true},
        {"no length", "", "streamed.bin", nullptr, true},
        {"length zero", "", "empty.bin", nullptr, true},
        {"short body", "", "short.bin", nullptr, true},
        {"connection refused", refused, "any.bin", "下载网络出错  ", true},
        {"save path is a folder", "", "folder.bin", "文件写入出错  ", false, true},
    };
    auto& manager = MakeManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Completions and log belong to the fixture and would carry over, which would break the
        // checks for one completion and at most one line per case.
        completions.clear();
        log.Clear();
        // The base address is global state that requests are resolved against, so it has to be set
        // before the request is queued.
        GameAsset::Utility::sCDNPath = c.base.empty() ? server.Url("/") : c.base;
        const auto savePath = dir / (std::string(c.name) + ".bin");
        // The folder case puts a folder with content where the file should go; that content has to
        // survive just as an earlier copy does.
        if (c.saveIsFolder)
            std::filesystem::create_directories(savePath / "inside");
        else
            WriteFile(savePath, "earlier copy");

        manager.AddDownFile(c.path, "", savePath.string(), Record(), nullptr);
        ASSERT_TRUE(StepUntilCompletions(1));

        const auto& error = completions[0].error;
        ASSERT_NE(error, nullptr);
        const std::string url = GameAsset::Utility::sCDNPath + c.path;
        // The msg field holds the bare URL, without a "?" for the empty query, and what() puts a
        // fixed text in front of it.
        EXPECT_EQ(error->msg, url);
        EXPECT_EQ(std::string(error->what()), "文件下载出错!" + url);
        EXPECT_EQ(error->canReload, c.canReload);
        if (c.saveIsFolder)
            EXPECT_TRUE(std::filesystem::is_directory(savePath / "inside"));
        else
            EXPECT_EQ(ReadFile(savePath), "earlier copy");
        EXPECT_TRUE(LeftoversIn(dir.path()).empty());

        const auto lines = TransferErrorLines(log);
        if (!c.logPrefix) {
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else {
            ASSERT_EQ(lines.size(), 1u);
            // A line is made of the prefix, the save path, five spaces and then the error's type
            // name and text.
            const std::string head = std::string(c.logPrefix) + savePath.string() + "     GamePreUpdate::";
            EXPECT_TRUE(lines[0].starts_with(head)) << lines[0];
        }
    }
}

TEST_F(PreDownloadManagerWorkerTest, ASuccessfulTransferReplacesTheEarlierCopy)
{
    const std::string body = PatternBytes(70000, 'k');
    ServeBytes("/new.bin", body);
    // The client follows the redirect and saves the final body, and the hop leaves no error line.
    // A 302 without a location is a failure in the test above.
    Serve(
        "/moved.bin", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/new.bin"); });
    struct Case {
        const char* name;
        const char* path;
    };
    const Case cases[] = {{"direct", "new.bin"}, {"redirected", "moved.bin"}};
    auto& manager = MakeManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        completions.clear();
        const auto savePath = dir / (std::string(c.name) + ".bin");
        WriteFile(savePath, "earlier copy");
        manager.AddDownFile(c.path, "", savePath.string(), Record(), nullptr);
        ASSERT_TRUE(StepUntilCompletions(1));
        EXPECT_EQ(completions[0].error, nullptr);
        EXPECT_TRUE(ReadFile(savePath) == body) << "the file holds the new body";
    }
    EXPECT_TRUE(TransferErrorLines(log).empty());
}

// Small bodies are put in place by the file threads, larger ones as they stream; either way the
// completion comes only once the whole file is there, and nothing is left on the way.
TEST_F(PreDownloadManagerWorkerTest, EveryBodyIsInPlaceWhenItsCompletionArrives)
{
    // The sizes run from a single byte over exactly one read of 10240 up to several megabytes. The
    // pair at 1 MiB and one byte more would show an off-by-one at that size.
    const std::size_t kSizes[] = {1, 10240, 16384, 1024 * 1024, 1024 * 1024 + 1, 3 * 1024 * 1024};
    for (const bool resumable : {true, false}) {
        for (const bool earlierCopy : {false, true}) {
            SCOPED_TRACE(
                std::string(resumable ? "resumable" : "written beside") + (earlierCopy ? ", replacing" : ", new"));
            DownloadSettings chosen;
            if (!resumable)
                chosen.resumeFolder = "";
            auto& manager = MakeManager(chosen);
            // Each combination has a folder of its own, such as "r-new" or "b-replacing", so a
            // file left by one round cannot pass for the result of another.
            const auto folder = dir / (std::string(resumable ? "r" : "b") + (earlierCopy ? "-replacing" : "-new"));
            std::map<std::string, std::string> seenAtCompletion;
            for (const std::size_t size : kSizes) {
                const std::string name = std::to_string(size) + ".bin";
                // The pattern's letter depends on the size, 'b' for 1 and 'g' for 10240, so most
                // mix-ups between bodies show in the content as well as in the length.
                ServeBytes("/" + name, PatternBytes(size, static_cast<char>('a' + size % 7)));
                if (earlierCopy) {
                    std::filesystem::create_directories(folder);
                    WriteFile(folder / name, "earlier copy");
                }
                const auto savePath = folder / name;
                // The name and the path are captured by value because the loop's variables are
                // gone when the callback runs; the map is captured by reference and outlives the
                // round.
                manager.AddDownFile(
                    name, "", savePath.string(),
                    [&, name, savePath](
                        const std::string&, const std::shared_ptr<GamePreUpdate::DownloadException>& e) {
                        // The file is read inside the completion itself. Read after the loop, a
                        // file that arrived slightly later than its completion would go unnoticed.
                        seenAtCompletion[name] = e ? "failed" : ReadFile(savePath);
                    },
                    nullptr);
            }
            ASSERT_TRUE(TestSupport::StepUntil(engine, [&] { return seenAtCompletion.size() == std::size(kSizes); }));
            for (const std::size_t size : kSizes) {
                const std::string name = std::to_string(size) + ".bin";
                EXPECT_TRUE(seenAtCompletion[name] == PatternBytes(size, static_cast<char>('a' + size % 7))) << name;
            }
            EXPECT_TRUE(LeftoversIn(folder).empty());
            if (resumable) {
                // Once every file is in place, nothing may remain in the folder for partial
                // downloads. The folder itself must exist, as is_empty throws on a missing path.
                EXPECT_TRUE(std::filesystem::is_empty(cache / ".partial-downloads"));
            }
            manager.sceneObject().Destroy();
            engine.Step(0.016f);
        }
    }
    EXPECT_TRUE(TransferErrorLines(log).empty());
}

// The gate stays closed, so the transfer can end only through the cancel and not because the
// server finished the body.
TEST_F(PreDownloadManagerWorkerTest, ACancelDuringTheTransferStopsItWithoutWritingTheFile)
{
    auto& manager = MakeManager();
    ServeCut("/cancel.bin", PatternBytes(50000), 10240, &gate);
    const auto savePath = dir / "cancel.bin";
    WriteFile(savePath, "earlier copy");
    bool started = false;
    manager.AddDownFile("cancel.bin", "", savePath.string(), Record(),
        [&](std::int64_t, std::int64_t, std::int64_t, std::int32_t) { started = true; });
    ASSERT_TRUE(TestSupport::StepUntil(engine, [&] { return started; }));

    // The request is still in its URL's list during the transfer, and setting the flag there is
    // enough to stop it.
    manager.dicDownloadCallBack.at(server.Url("/cancel.bin")).front()->cancel = true;
    ASSERT_TRUE(StepUntilCompletions(1));

    ASSERT_NE(completions[0].error, nullptr);
    EXPECT_TRUE(completions[0].error->canReload);
    EXPECT_EQ(ReadFile(savePath), "earlier copy");
    EXPECT_TRUE(LeftoversIn(dir.path()).empty());
    // A cancel reaches the caller as an error that allows a reload, but it is not logged as a
    // failed transfer.
    EXPECT_TRUE(TransferErrorLines(log).empty());
}

TEST_F(PreDownloadManagerWorkerTest, AServerThatStopsSendingHitsTheLowSpeedLimit)
{
    DownloadSettings settings;
    // A rate below 1 byte per second for one second ends the transfer. The test never opens the
    // gate, so without this limit the file would stay stuck.
    settings.lowSpeedBytesPerSecond = 1;
    settings.lowSpeedTime = std::chrono::seconds(1);
    auto& manager = MakeManager(settings);
    manager.SetMaxDownLoadNum(1); // one at a time: the file behind waits for the stalled one
    // Headers, then nothing: the body rate is 0 from the start.
    ServeCut("/stall.bin", PatternBytes(50000), 0, &gate);
    ServeBytes("/after.bin", "after");
    const auto savePath = dir / "stall.bin";
    WriteFile(savePath, "earlier copy");

    manager.AddDownFile("stall.bin", "", savePath.string(), Record(), nullptr);
    manager.AddDownFile("after.bin", "", (dir / "after.bin").string(), Record(), nullptr);
    ASSERT_TRUE(StepUntilCompletions(2));

    ASSERT_NE(completions[0].error, nullptr);
    EXPECT_TRUE(completions[0].error->canReload);
    EXPECT_EQ(ReadFile(savePath), "earlier copy");
    const auto lines = TransferErrorLines(log);
    // Only the stalled file is logged, as a network error; the file behind it completes without a
    // line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("下载网络出错  " + savePath.string() + "     GamePreUpdate::WebError: "))
        << lines[0];
    EXPECT_EQ(completions[1].error, nullptr) << "the queue goes on after the stalled file";
}

} // namespace

namespace {

// A TCP listener on 127.0.0.1 that never accepts: the kernel completes the handshake, nothing
// answers.
class SilentListener {
public:
    // The call fills in m_port, so it stands in the constructor's body, after both members have
    // their default values. In an initializer for m_socket it would run first, and m_port would
    // then be set back to 0.
    SilentListener() { m_socket = TestSupport::ListenOnLoopback(8, m_port, "a listener that never accepts"); }
    ~SilentListener() { ::close(m_socket); }
    // The object owns the descriptor; a copy would close the same number a second time.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return m_port; }
    int socket() const { return m_socket; }

private:
    int m_socket = -1;
    int m_port = 0;
};

// Accepts one connection, answers with a length of 50000 and 20000 bytes of body, then resets
// the connection.
void ResetAfterPartOfTheBody(int listener)
{
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0)
        return;
    char request[4096];
    std::string seen;
    // The request head ends with an empty line and may arrive in pieces, so the search covers
    // everything received so far and not just the latest piece.
    while (seen.find("\r\n\r\n") == std::string::npos) {
        const auto count = ::recv(connection, request, sizeof(request), 0);
        if (count <= 0)
            break;
        seen.append(request, static_cast<std::size_t>(count));
    }
    // With 20000 of 50000 bytes sent, the client is still waiting for 30000 when the reset comes.
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 50000\r\n\r\n" + PatternBytes(20000);
    (void)::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    const linger reset{1, 0}; // closing sends a reset instead of the orderly end
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    ::close(connection);
}

TEST_F(PreDownloadManagerWorkerTest, EachKindOfFailureHasItsLineAndItsOutcome)
{
    SilentListener silent;
    // Connections to this one are not left unanswered: the thread below accepts one from it.
    SilentListener resetting;
    // The thread blocks in accept until the first case connects. Being declared after the
    // listeners, it is joined before their sockets are closed.
    std::jthread resetter([&] { ResetAfterPartOfTheBody(resetting.socket()); });
    struct Case {
        const char* name;
        std::string base;
        std::string savePath;
        const char* line; // the line's start, after which come the save path and the error's text
        const char* detail;
        bool canReload;
    };
    // A reset within the body counts as a write error and rules out a reload, whereas a body that
    // merely ends early, as in the earlier test, allows one. The NUL is added as a string of
    // length 1, because within a literal it would end the text and drop "tail".
    const Case cases[] = {
        {"connection reset in the body", "http://127.0.0.1:" + std::to_string(resetting.port()) + "/",
            (dir / "reset.bin").string(), "文件写入出错  ",
            "GamePreUpdate::BodyReadError: reading the body failed: ", false},
        {"connect time limit", "https://127.0.0.1:" + std::to_string(silent.port()) + "/",
            (dir / "silent.bin").string(), "下载网络出错  ", "GamePreUpdate::WebError: Timeout was reached", true},
        {"save path with a NUL", "", (dir / "nul.bin").string() + std::string(1, '\0') + "tail", "下载空出错  ",
            "std::invalid_argument: the save path holds a NUL character", true},
    };
    DownloadSettings settings;
    // The silent listener's TCP handshake succeeds, so the limit must also cover the TLS handshake
    // that the https address calls for and that nobody answers.
    settings.connectTimeout = std::chrono::milliseconds(200);
    settings.resumeFolder = (dir / ".kept").string();
    auto& manager = MakeManager(settings);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        completions.clear();
        log.Clear();
        GameAsset::Utility::sCDNPath = c.base.empty() ? server.Url("/") : c.base;
        ServeBytes("/f.bin", "body");
        manager.AddDownFile("f.bin", "", c.savePath, Record(), nullptr);
        ASSERT_TRUE(StepUntilCompletions(1));

        ASSERT_NE(completions[0].error, nullptr);
        EXPECT_EQ(completions[0].error->canReload, c.canReload);
        const auto lines = TransferErrorLines(log);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with(std::string(c.line) + c.savePath + "     " + c.detail)) << lines[0];
        // A path cut off at its NUL would create exactly this file.
        EXPECT_FALSE(std::filesystem::exists(dir / "nul.bin"));
    }
}

TEST_F(PreDownloadManagerWorkerTest, OnlyARequestWithAProgressCallbackQueuesReports)
{
    GamePreUpdate::DownloadSettings settings;
    auto& manager = MakeManager(settings);
    engine.Step(0.016f); // starts the worker; no frame runs while the files arrive
    ServeBytes("/quiet.bin", PatternBytes(40000));
    ServeBytes("/told.bin", PatternBytes(40000));
    struct Case {
        const char* name;
        bool withProgress;
        std::size_t reports;
    };
    // A body of 40000 bytes takes three reads of 10240 and one of 9280, which makes four reports.
    const Case cases[] = {{"quiet.bin", false, 0}, {"told.bin", true, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto savePath = dir / c.name;
        GamePreUpdate::DownloadProgress progress;
        if (c.withProgress)
            progress = [](std::int64_t, std::int64_t, std::int64_t, std::int32_t) {};
        manager.AddDownFile(c.name, "", savePath.string(), Record(), progress);
        // The file is in place only after its reports were queued.
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return std::filesystem::exists(savePath); }));
        // No frame has run since the request was queued, so all four reports are still there;
        // merging within a frame has not touched them yet.
        EXPECT_EQ(manager.QueuedProgressReports(), c.reports);
        // The list is not cleared between the cases, so the target is one more than it already
        // holds.
        ASSERT_TRUE(StepUntilCompletions(completions.size() + 1));
        EXPECT_EQ(manager.QueuedProgressReports(), 0u);
    }
}

} // namespace
