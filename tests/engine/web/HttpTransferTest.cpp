/*
 * Runs real transfers against a server on the loopback address and checks what a request reports
 * when certificates, size, speed or a proxy come into play. A request finishes while the engine is
 * being stepped, so the helper sends it and steps until it is done. Request settings belong to the
 * whole process; each test therefore creates its guard first, which makes it the last local to go
 * and puts the old settings back after everything else has ended.
 */
#include "engine/web/WebRequest.h"

#include "engine/Engine.h"
#include "support/ConnectProxy.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

using namespace EngineHost;
using namespace TestSupport;

namespace {

// Restores the process-wide request settings when a test ends.
struct SettingsGuard {
    // Copied when the guard is made, so the guard has to exist before a test changes a setting.
    WebRequestSettings saved = WebRequestSettings::Current();
    ~SettingsGuard() { WebRequestSettings::Set(saved); }
};

// Returns the request even when it did not finish, after recording a failure. The ASSERT forms
// cannot be used here, since they return without a value.
std::shared_ptr<WebRequest> Fetch(Engine& engine, const std::string& url)
{
    auto request = WebRequest::Get(url);
    request->Send();
    EXPECT_TRUE(StepUntil(engine, [&] { return request->isDone(); })) << "request of " << url;
    return request;
}

TEST(HttpTransferTest, HttpsTrustsOnlyTheConfiguredAuthorityAndChecksTheHostName)
{
    SettingsGuard settings;
    TempDir folder;
    const TestCertificateAuthority authority;
    authority.WriteCertificate(folder / "authority.crt");
    const TestCertificateAuthority stranger("some other authority");
    stranger.WriteCertificate(folder / "stranger.crt");

    struct Case {
        std::string what;
        std::string certificateHost; // the name the server's certificate is issued for
        std::string trusted; // file given to SetCertificateAuthorityFile
        std::string error; // contained in error(); empty: success
    };
    // The server's certificate always comes from the same authority; the rows change the host it
    // is issued for and the authority the client trusts. In the third row the issuer is trusted,
    // so only the host name can be at fault, and the error must mention the host that was asked
    // for.
    const Case cases[] = {
        {"issued by the trusted authority", "127.0.0.1", "authority.crt", ""},
        {"issued by another authority", "127.0.0.1", "stranger.crt", "certificate"},
        {"issued for another host", "elsewhere.test", "authority.crt", "127.0.0.1"},
        {"system store does not know the test authority", "127.0.0.1", "", "certificate"},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The serial number gives each row its own file names, "server1", "server2" and so on, in
        // the shared folder.
        const auto files =
            authority.IssueServerCertificate(c.certificateHost, folder.path(), "server" + std::to_string(++serial));
        LoopbackServer server(files.certificate.string(), files.key.string());
        server.server().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("secret hello", "text/plain");
        });
        server.Start();
        // Set anew for each row before its request, so the authority of the row before does not
        // carry over.
        WebRequest::SetCertificateAuthorityFile(c.trusted.empty() ? "" : (folder / c.trusted).string());
        Engine engine;
        const auto request = Fetch(engine, server.Url("/hello"));
        if (c.error.empty()) {
            EXPECT_EQ(request->error(), "");
            EXPECT_EQ(request->text(), "secret hello");
            EXPECT_EQ(request->responseCode(), 200);
        } else {
            EXPECT_NE(request->error().find(c.error), std::string::npos) << "error: " << request->error();
            // The handler would answer any request that got through, so an empty text shows that
            // nothing was taken from a server that failed the check.
            EXPECT_EQ(request->text(), "");
        }
    }
}

TEST(HttpTransferTest, AnAnswerLongerThanTheLimitFails)
{
    SettingsGuard settings;
    LoopbackServer server;
    server.server().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("hello world", "text/plain");
    });
    server.Start();
    // Changes a copy and sets it as a whole, which keeps the other settings as they were.
    WebRequestSettings limited = WebRequestSettings::Current();
    limited.maximumBodyBytes = 5;
    WebRequestSettings::Set(limited);
    Engine engine;
    const auto request = Fetch(engine, server.Url("/hello"));
    EXPECT_EQ(request->error(), "the answer is longer than 5 bytes");
    // The answer has 11 bytes. Its first 5 must not be handed out as if they were the whole.
    EXPECT_TRUE(request->data().empty());
}

TEST(HttpTransferTest, AStalledTransferFailsAtTheLowSpeedLimit)
{
    SettingsGuard settings;
    // These three stand above the server because its handler refers to them: locals are destroyed
    // in reverse order, so they outlive it.
    std::mutex lock;
    std::condition_variable changed;
    bool released = false; // guarded by lock
    LoopbackServer server;
    server.server().Get("/stalled", [&](const httplib::Request&, httplib::Response& response) {
        // Sends a single byte and then holds the connection open, which stays below the 100 bytes
        // per second set further down for longer than the 1 s allowed.
        response.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
            sink.write("x", 1);
            std::unique_lock held(lock);
            // The condition covers both a wake-up without cause and a release that came before the
            // wait began.
            changed.wait(held, [&] { return released; });
            return false;
        });
    });
    server.Start();
    WebRequestSettings strict = WebRequestSettings::Current();
    strict.lowSpeedBytesPerSecond = 100;
    strict.lowSpeedTime = std::chrono::seconds(1);
    WebRequestSettings::Set(strict);
    {
        Engine engine;
        const auto request = Fetch(engine, server.Url("/stalled"));
        // Checked while the handler is still held, so the failure comes from the client's limit
        // and not from the server ending the answer.
        EXPECT_NE(request->error().find("too slow"), std::string::npos) << "error: " << request->error();
    }
    {
        std::lock_guard guard(lock);
        released = true;
    }
    // The handler is blocked until this call, so it has to come before the server is torn down at
    // the end of the test.
    changed.notify_all();
}

TEST(HttpTransferTest, HttpsThroughAConnectProxyTakesOnlyTheFinalAnswer)
{
    SettingsGuard settings;
    TempDir folder;
    const TestCertificateAuthority authority;
    authority.WriteCertificate(folder / "authority.crt");
    WebRequest::SetCertificateAuthorityFile((folder / "authority.crt").string());
    const auto files = authority.IssueServerCertificate("127.0.0.1", folder.path());
    LoopbackServer server(files.certificate.string(), files.key.string());
    server.server().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("hello world", "text/plain");
    });
    server.server().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("gone", "text/plain");
    });
    server.Start();
    // A proxy answers the CONNECT request itself before the server's own answer comes through the
    // tunnel. The request must report only the second one.
    ConnectProxy proxy;
    const HttpsProxyEnvironment environment(proxy.Url());
    Engine engine;

    struct Case {
        std::string path;
        long responseCode;
        std::string error;
        std::string body;
    };
    // An HTTP error status puts the status line into the error but keeps the code and the body,
    // unlike a transfer that fails.
    const Case cases[] = {
        {"/hello", 200, "", "hello world"},
        {"/missing", 404, "HTTP/1.1 404 Not Found", "gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int tunnelsBefore = proxy.tunnels();
        const auto request = Fetch(engine, server.Url(c.path));
        EXPECT_EQ(request->error(), c.error);
        EXPECT_EQ(request->responseCode(), c.responseCode);
        EXPECT_EQ(request->text(), c.body);
        // Exactly one more tunnel per request: the loopback address does not bypass the proxy, and
        // the second request does not reuse the first one's tunnel.
        EXPECT_EQ(proxy.tunnels(), tunnelsBefore + 1) << "the request went through the proxy";
    }
}

} // namespace
