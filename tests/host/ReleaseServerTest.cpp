/*
 * Tests the development server over real loopback sockets. The fixture builds a release folder
 * with bait files and links around the content, starts a server on a free port and collects its
 * log lines under a lock. Small helpers send a raw request and cut the answer into status line and
 * body, so the tests compare exact bytes. Besides served files they cover paths leading out of the
 * content, per-app answers, ranges, slow clients, a port in use and folders that are no release.
 */
#include "host/ProgramRun.h"
#include "host/Console.h"
#include "host/ReleaseServer.h"

#include "support/LoopbackSockets.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using PreUpdateHost::ReleaseServer;
using TestSupport::WriteFile;

namespace {

// One request sent as raw bytes, so that the target reaches the server exactly as written
// (an HTTP client library might normalise it), with `headers` (each line ending in CRLF) after
// the host. Returns the whole answer.
std::string RawGet(int port, const std::string& target, const std::string& headers = "")
{
    // A failed connection comes back as ordinary text. It equals no expected status line, so the
    // calling test fails and shows the reason.
    const int client = TestSupport::ConnectToLoopback(port);
    if (client < 0)
        return "connect failed";
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n\r\n";
    ::send(client, request.data(), request.size(), 0);
    std::string answer;
    char buffer[4096];
    // The request asks for Connection: close, so the end of the answer is the server closing the
    // connection. recv then returns 0; an error, being negative, ends the loop as well.
    for (ssize_t got; (got = ::recv(client, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    ::close(client);
    return answer;
}

// Without a line end, find gives npos and the whole text is returned, which keeps "connect failed"
// visible in a test's message.
std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string Body(const std::string& answer)
{
    const auto end = answer.find("\r\n\r\n");
    // The 4 skips the blank line's two CRLF pairs. An answer without that blank line gives an
    // empty body, the same as a real empty one.
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

class ReleaseServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The words in these two files are bait: the tests search answers for them to see whether
        // something outside the content leaked.
        WriteFile(m_top / "outside.txt", "secret next to the release");
        WriteFile(m_release / "private.txt", "inside the release, outside the content");
        WriteFile(m_release / "getPreUpdate.php", R"({"ErrorCode":0,"Data":"{}"})");
        WriteFile(m_release / "apps" / "com.example.other" / "getPreUpdate.php", R"({"ErrorCode":"0","Data":"other"})");
        WriteFile(m_release / "content" / "a.txt", "hello");
        WriteFile(m_release / "content" / "sub dir" / "b.bin", std::string(100000, 'b'));
        // One link leads out of the release, one to a file inside the release but outside the
        // content, and one to a file within the content. They come after the files because the
        // content folder has to exist first.
        std::filesystem::create_symlink(m_top / "outside.txt", m_release / "content" / "link-out");
        std::filesystem::create_symlink(m_release / "private.txt", m_release / "content" / "link-up");
        std::filesystem::create_symlink(m_release / "content" / "a.txt", m_release / "content" / "link-in");

        // The lock lets the callback append from a server thread while a test copies the list
        // through Log().
        m_server = std::make_unique<ReleaseServer>(m_release, [this](const std::string& line) {
            std::lock_guard lock(m_logLock);
            m_log.push_back(line);
        });
        // Bind comes before Start and returns the port actually taken, as 0 leaves the choice to
        // the system.
        m_port = m_server->Bind("127.0.0.1", 0);
        m_server->Start();
    }

    std::vector<std::string> Log()
    {
        std::lock_guard lock(m_logLock);
        return m_log;
    }

    TestSupport::TempDir m_top;
    // Initialised from m_top, so it has to be declared after it.
    std::filesystem::path m_release = m_top / "release";
    std::unique_ptr<ReleaseServer> m_server;
    int m_port = 0;
    std::mutex m_logLock;
    std::vector<std::string> m_log; // guarded by m_logLock
};

TEST_F(ReleaseServerTest, ServesContentFilesWithTheirLength)
{
    const auto small = RawGet(m_port, "/content/a.txt");
    EXPECT_EQ(StatusLine(small), "HTTP/1.1 200 OK");
    EXPECT_NE(small.find("Content-Length: 5\r\n"), std::string::npos) << small;
    EXPECT_EQ(Body(small), "hello");

    // %20 must be decoded to reach the folder "sub dir". At 100000 bytes the body is far larger
    // than RawGet's buffer of 4096, so it arrives over many reads.
    const auto large = RawGet(m_port, "/content/sub%20dir/b.bin");
    EXPECT_NE(large.find("Content-Length: 100000\r\n"), std::string::npos) << StatusLine(large);
    EXPECT_EQ(Body(large), std::string(100000, 'b'));

    // A link is no reason for refusal by itself: this one ends inside the content folder and is
    // served.
    EXPECT_EQ(Body(RawGet(m_port, "/content/link-in")), "hello");
}

TEST_F(ReleaseServerTest, NeverServesAPathOutsideTheContentFolder)
{
    // The targets climb by plain, percent-encoded and mixed-case dots, by encoded slashes and
    // backslashes, by absolute paths and by links. Others name a folder, a missing file, or a.txt
    // behind a "." segment or with an encoded zero byte that could cut the name short. They share
    // one answer, 404, so a refused path looks the same as a missing one.
    const std::vector<std::string> targets{
        "/content/../private.txt",
        "/content/../../outside.txt",
        "/content/%2e%2e/private.txt",
        "/content/%2E%2E/%2e%2e/outside.txt",
        "/content/..%2f..%2foutside.txt",
        "/content/sub%20dir/..%5c..%5cprivate.txt",
        "/content//etc/passwd",
        "/content/%2fetc/passwd",
        "//etc/passwd",
        "/etc/passwd",
        "/private.txt",
        "/content/link-out",
        "/content/link-up",
        "/content/./a.txt",
        "/content/sub%20dir",
        "/content/",
        "/content/a.txt%00.png",
        "/content/missing.txt",
    };
    for (const auto& target : targets) {
        const auto answer = RawGet(m_port, target);
        EXPECT_EQ(StatusLine(answer), "HTTP/1.1 404 Not Found") << target;
        EXPECT_EQ(answer.find("secret"), std::string::npos) << target;
        EXPECT_EQ(answer.find("inside the release"), std::string::npos) << target;
    }
}

TEST_F(ReleaseServerTest, AnswersTheUpdateInfoOfTheAppOrTheDefault)
{
    struct Case {
        std::string query;
        std::string body;
    };
    // An app with its own folder below apps gets that answer; the others get the default. If
    // "../apps/com.example.other" were joined to the apps path, it would reach the other app's
    // file, so the default body shows that the value was not followed as a path.
    const Case cases[] = {
        {"?appid=com.example.game&appver=1.2", R"({"ErrorCode":0,"Data":"{}"})"},
        {"?appid=com.example.other&appver=1.2", R"({"ErrorCode":"0","Data":"other"})"},
        {"?appid=..&appver=1", R"({"ErrorCode":0,"Data":"{}"})"},
        {"?appid=../apps/com.example.other&appver=1", R"({"ErrorCode":0,"Data":"{}"})"},
        {"", R"({"ErrorCode":0,"Data":"{}"})"},
    };
    for (const auto& c : cases) {
        const auto answer = RawGet(m_port, "/getPreUpdate.php" + c.query);
        EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << c.query;
        EXPECT_EQ(Body(answer), c.body) << c.query;
    }
}

TEST_F(ReleaseServerTest, LogsOneLinePerRequest)
{
    RawGet(m_port, "/getPreUpdate.php?appid=a.b&appver=1.0");
    RawGet(m_port, "/content/a.txt");
    RawGet(m_port, "/content/%2e%2e/private.txt");
    // The comparison is exact, in lines and in their order, so it is made once the server has been
    // stopped.
    m_server->Stop();

    // The target is logged as it was sent, with %2e still encoded. 27 is the length of the default
    // answer, 5 that of "hello", and a 404 counts 0 bytes.
    EXPECT_EQ(Log(),
        (std::vector<std::string>{
            "127.0.0.1 GET /getPreUpdate.php?appid=a.b&appver=1.0 200 27 bytes",
            "127.0.0.1 GET /content/a.txt 200 5 bytes",
            "127.0.0.1 GET /content/%2e%2e/private.txt 404 0 bytes",
        }));
}

TEST_F(ReleaseServerTest, AnUpdateInfoAnswerLinkedOutOfTheReleaseIsNotServed)
{
    std::filesystem::create_directories(m_release / "apps" / "com.example.linked");
    std::filesystem::create_symlink(
        m_top / "outside.txt", m_release / "apps" / "com.example.linked" / "getPreUpdate.php");
    const auto perApp = RawGet(m_port, "/getPreUpdate.php?appid=com.example.linked&appver=1");
    EXPECT_EQ(Body(perApp), R"({"ErrorCode":0,"Data":"{}"})") << "the default answer, not the linked file";

    // The default has to be removed first, since a link cannot be created over an existing file.
    // With the default itself leading out of the release nothing is left to fall back on, so the
    // answer is 404.
    std::filesystem::remove(m_release / "getPreUpdate.php");
    std::filesystem::create_symlink(m_top / "outside.txt", m_release / "getPreUpdate.php");
    const auto answer = RawGet(m_port, "/getPreUpdate.php?appid=com.example.game&appver=1");
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(answer.find("secret"), std::string::npos);
}

TEST_F(ReleaseServerTest, AnUnsatisfiableRangeIs416)
{
    struct Case {
        const char* range;
        const char* status;
    };
    const Case cases[] = {
        {"bytes=60-", "HTTP/1.1 416 Range Not Satisfiable"},
        {"bytes=5-9", "HTTP/1.1 416 Range Not Satisfiable"},
        {"bytes=1-2", "HTTP/1.1 206 Partial Content"},
        {"bytes=-2", "HTTP/1.1 206 Partial Content"},
    };
    for (const Case& c : cases) {
        const std::string answer = RawGet(m_port, "/content/a.txt", std::string("Range: ") + c.range + "\r\n");
        EXPECT_EQ(StatusLine(answer), c.status) << c.range;
        if (std::string_view(c.status).find("416") != std::string_view::npos) {
            EXPECT_NE(answer.find("Content-Range: bytes */5\r\n"), std::string::npos) << answer;
        }
    }
}

TEST_F(ReleaseServerTest, ClientsSendingAByteASecondDoNotStopItAnsweringOthers)
{
    // 50 clients that begin a request and send one more byte a second, for longer than a head
    // may take; meanwhile 500 clients at once, each asking for a file.
    constexpr int kDrippers = 50;
    constexpr int kClients = 500;
    std::atomic<bool> stopDripping{false};
    std::atomic<int> cutOff{0};
    std::vector<std::thread> drippers;
    for (int i = 0; i < kDrippers; ++i) {
        drippers.emplace_back([&] {
            // A client that fails to connect returns without being counted, so the final
            // comparison with kDrippers also shows that each of the 50 got in.
            const int client = TestSupport::ConnectToLoopback(m_port);
            if (client < 0)
                return;
            // The head is left open: no blank line follows, and once these bytes are sent each
            // further x just lengthens the X-Slow value.
            const std::string request = "GET /content/a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
            for (std::size_t sent = 0; !stopDripping; ++sent) {
                const char byte = sent < request.size() ? request[sent] : 'x';
                // MSG_NOSIGNAL turns a write to a closed connection into an error return;
                // otherwise SIGPIPE could end the whole test program. A failed send is how a
                // dripper notices it was cut off, which may take a further byte or two after the
                // server closes.
                if (::send(client, &byte, 1, MSG_NOSIGNAL) != 1) {
                    ++cutOff;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::seconds(1)); // the drip itself
            }
            ::close(client);
        });
    }
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&] {
            // Gtest checks stay out of the threads: each one just counts, and the total is
            // compared after the joins.
            if (Body(RawGet(m_port, "/content/a.txt")) == "hello")
                ++answered;
        });
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(answered.load(), kClients);
    // Every dripping client is cut off once its head took longer than allowed.
    const auto until = std::chrono::steady_clock::now() + ReleaseServer::kHeadTime + std::chrono::seconds(10);
    // Leaves as soon as the last dripper is cut off; the deadline is there so that a server which
    // never cuts them off fails the test and does not hang it.
    while (cutOff.load() < kDrippers && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The drippers use this test's local variables by reference, so they must be told to end and
    // be joined before it returns.
    stopDripping = true;
    for (auto& dripper : drippers)
        dripper.join();
    EXPECT_EQ(cutOff.load(), kDrippers);
}

TEST(ReleaseServerPortTest, ASecondServerOnAPortInUseIsRefused)
{
    TestSupport::TempDir top;
    // The release is complete, so the port in use is the one thing that can be refused.
    WriteFile(top / "release" / "getPreUpdate.php", "{}");
    WriteFile(top / "release" / "content" / "a.txt", "a");
    ReleaseServer first(top / "release", [](const std::string&) {});
    const int port = first.Bind("127.0.0.1", 0);
    first.Start();
    ReleaseServer second(top / "release", [](const std::string&) {});
    EXPECT_THROW(second.Bind("127.0.0.1", port), PreUpdateHost::UsageError);

    // And the program says so.
    const auto result =
        HostTests::RunPreupdate({"serve", "--release", (top / "release").string(), "--port", std::to_string(port)});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos) << result.err;
}

TEST(ReleaseServerFolderTest, RefusesAFolderThatIsNotARelease)
{
    TestSupport::TempDir folder;
    // The folder has content but no update answer yet. Check refuses it, and adding
    // getPreUpdate.php alone makes it pass, so both parts are needed.
    WriteFile(folder / "content" / "a.txt", "a");
    EXPECT_THROW(PreUpdateHost::ReleaseFolder::Check(folder / "missing"), PreUpdateHost::UsageError);
    EXPECT_THROW(PreUpdateHost::ReleaseFolder::Check(folder.path()), PreUpdateHost::UsageError);
    WriteFile(folder / "getPreUpdate.php", "{}");
    EXPECT_NO_THROW(PreUpdateHost::ReleaseFolder::Check(folder.path()));
}

} // namespace
