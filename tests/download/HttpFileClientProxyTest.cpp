/*
 * Fetches one file over HTTPS through a local CONNECT proxy and checks the saved bytes and the
 * number of tunnels. The authority signs the server's certificate and the settings name the
 * authority's file, so both must be written before the manager connects. The proxy's address
 * reaches the client through the environment object, not through the settings.
 */
#include "download/HttpFileClient.h"

#include "DownloadFixture.h"
#include "support/ConnectProxy.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <filesystem>

using GamePreUpdate::DownloadSettings;
using TestSupport::ConnectProxy;
using TestSupport::HttpsProxyEnvironment;
using TestSupport::TestCertificateAuthority;
using namespace DownloadTest;

namespace {

using HttpFileClientProxyTest = DownloadFixture;

TEST_F(HttpFileClientProxyTest, AFileComesOverHttpsThroughAConnectProxy)
{
    TestCertificateAuthority authority;
    DownloadSettings settings;
    settings.caCertificateFile = (dir / "authority.pem").string();
    authority.WriteCertificate(settings.caCertificateFile);
    const auto pem = authority.IssueServerCertificate("127.0.0.1", dir.path());
    TestSupport::LoopbackServer secure(pem.certificate.string(), pem.key.string());
    const std::string body = PatternBytes(100 * 1024);
    secure.server().Get("/files/a.bin", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    secure.Start();
    ConnectProxy proxy;
    const HttpsProxyEnvironment environment(proxy.Url());
    GameAsset::Utility::sCDNPath = secure.Url("/");

    auto& manager = MakeManager(settings);
    const auto savePath = dir / "a.bin";
    manager.AddDownFile("files/a.bin", "", savePath.string(), Record(), nullptr);
    ASSERT_TRUE(StepUntilCompletions(1));

    ASSERT_EQ(completions[0].error, nullptr) << completions[0].error->what();
    EXPECT_EQ(TestSupport::ReadFile(savePath), body);
    // A direct connection would save the same body, so the tunnel count is what proves that the
    // proxy was used.
    EXPECT_EQ(proxy.tunnels(), 1);
    // Ended before the proxy and the server go, so that no kept-alive tunnel outlives them.
    manager.sceneObject().Destroy();
    engine.Step(0.016f);
}

} // namespace
