/*
 * Serves one small file over HTTPS from a loopback server and checks, for different certificates,
 * whether the download passes and which policy errors the validation callback is told. Each table
 * row writes a certificate, starts a server with it, sets or clears the static callback, and then
 * steps a download manager until one completion arrives. The callback leaves its errors in a field
 * guarded by a mutex, which the test body reads back after the completion. The callback has to be
 * in place before the download is added, and the manager has to go before the server it is
 * connected to.
 */
#include "download/ServerCertificateValidation.h"

#include "DownloadFixture.h"
#include "support/SelfSignedCertificate.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

using GamePreUpdate::DownloadSettings;
using GamePreUpdate::ServerCertificateValidation;
using GamePreUpdate::SslPolicyErrors;
using TestSupport::TestCertificateAuthority;
using namespace DownloadTest;

namespace {

enum class Certificate { SignedByTrustedCa, SelfSigned, ForAnotherHost, SignedByUntrustedCa };
enum class Installed { Nothing, AcceptOnlyWithoutErrors, RejectEverything };

class ServerCertificateValidationTest : public DownloadFixture {
protected:
    // The callback is set through a static function and captures this fixture, so it must not
    // outlast it. Clearing it in the destructor also covers a test body that an ASSERT leaves
    // early.
    ~ServerCertificateValidationTest() override { ServerCertificateValidation::SetCallback(nullptr); }

    TestCertificateAuthority::ServerFiles MakeCertificate(Certificate kind, const std::string& name)
    {
        switch (kind) {
        case Certificate::SignedByTrustedCa:
            return trusted.IssueServerCertificate("127.0.0.1", dir.path(), name);
        case Certificate::SelfSigned:
            return TestSupport::WriteSelfSignedServerCertificate("127.0.0.1", dir.path(), name);
        // Issued by the trusted authority, so the host name is the one thing wrong: the download
        // goes to 127.0.0.1.
        case Certificate::ForAnotherHost:
            return trusted.IssueServerCertificate("cdn.example.invalid", dir.path(), name);
        case Certificate::SignedByUntrustedCa:
            return untrusted.IssueServerCertificate("127.0.0.1", dir.path(), name);
        }
        // Every enumerator returns above; the throw covers a value outside the enumeration, which
        // would otherwise run off the end of a function that must return.
        throw std::logic_error("unknown certificate kind");
    }

    TestCertificateAuthority trusted{"Trusted Test CA"};
    TestCertificateAuthority untrusted{"Untrusted Test CA"};
    std::mutex seenLock;
    std::optional<SslPolicyErrors> seen; // guarded by seenLock; what the callback was told
};

TEST_F(ServerCertificateValidationTest, OnlyACertificateWithoutErrorsPassesUnlessTheCallbackSaysOtherwise)
{
    struct Case {
        const char* name;
        Certificate certificate;
        Installed installed;
        bool passes;
        // No value means the callback was not called, which differs from None: called, and told of
        // no errors.
        std::optional<SslPolicyErrors> told;
    };
    const Case cases[] = {
        {"trusted, checked", Certificate::SignedByTrustedCa, Installed::AcceptOnlyWithoutErrors, true,
            SslPolicyErrors::None},
        {"self-signed, checked", Certificate::SelfSigned, Installed::AcceptOnlyWithoutErrors, false,
            SslPolicyErrors::RemoteCertificateChainErrors},
        {"other host, checked", Certificate::ForAnotherHost, Installed::AcceptOnlyWithoutErrors, false,
            SslPolicyErrors::RemoteCertificateNameMismatch},
        {"untrusted CA, checked", Certificate::SignedByUntrustedCa, Installed::AcceptOnlyWithoutErrors, false,
            SslPolicyErrors::RemoteCertificateChainErrors},
        {"trusted, no callback", Certificate::SignedByTrustedCa, Installed::Nothing, true, std::nullopt},
        {"self-signed, no callback", Certificate::SelfSigned, Installed::Nothing, false, std::nullopt},
        {"other host, no callback", Certificate::ForAnotherHost, Installed::Nothing, false, std::nullopt},
        {"trusted, rejected by the callback", Certificate::SignedByTrustedCa, Installed::RejectEverything, false,
            SslPolicyErrors::None},
    };

    DownloadSettings settings;
    // Only the trusted authority is written to this file, so a certificate from the other one ends
    // in a chain error.
    settings.caCertificateFile = (dir / "trusted-ca.pem").string();
    trusted.WriteCertificate(settings.caCertificateFile);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The completions and the log belong to the fixture and would carry over between rows;
        // completions[0] below must be the one of this row.
        completions.clear();
        log.Clear();
        {
            std::lock_guard lock(seenLock);
            seen.reset();
        }
        const auto pem = MakeCertificate(c.certificate, "server" + std::to_string(++index));
        TestSupport::LoopbackServer secure(pem.certificate.string(), pem.key.string());
        secure.server().set_tcp_nodelay(true);
        secure.server().Get("/s.bin", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("secret body", "application/octet-stream");
        });
        secure.Start();
        GameAsset::Utility::sCDNPath = secure.Url("/");
        if (c.installed == Installed::Nothing) {
            ServerCertificateValidation::SetCallback(nullptr);
        } else {
            // One lambda serves both installed kinds. With RejectEverything this is false, so even
            // a certificate without errors is refused, as the last row expects.
            const bool acceptClean = c.installed == Installed::AcceptOnlyWithoutErrors;
            ServerCertificateValidation::SetCallback(
                [this, acceptClean](const std::string& sender, const GamePreUpdate::ServerCertificate&,
                    const GamePreUpdate::CertificateChain&, SslPolicyErrors errors) {
                    EXPECT_TRUE(sender.starts_with("https://127.0.0.1:")) << sender;
                    // The lock lets the callback run on another thread than the one that steps the
                    // engine and reads the field.
                    std::lock_guard lock(seenLock);
                    seen = errors;
                    return acceptClean && errors == SslPolicyErrors::None;
                });
        }
        // Each row saves to its own path ("s1.bin", "s2.bin" and so on), so a file left by an
        // earlier passing row cannot satisfy or spoil the existence check.
        const auto savePath = dir / (std::string("s") + std::to_string(index) + ".bin");
        // A manager per case, destroyed before its server so that no kept-alive connection
        // holds the server's stop.
        auto& manager = MakeManager(settings);

        manager.AddDownFile("s.bin", "", savePath.string(), Record(), nullptr);
        // Fatal on purpose: the checks below index completions[0].
        ASSERT_TRUE(StepUntilCompletions(1));

        EXPECT_EQ(completions[0].error == nullptr, c.passes);
        EXPECT_EQ(std::filesystem::exists(savePath), c.passes);
        {
            std::lock_guard lock(seenLock);
            EXPECT_EQ(seen, c.told);
        }
        if (!c.passes) {
            EXPECT_TRUE(completions[0].error->canReload);
            EXPECT_TRUE(log.Contains(
                EngineHost::LogLevel::Error, "下载网络出错  " + savePath.string() + "     GamePreUpdate::WebError: "));
        }
        // Destroy only requests the destruction; the step carries it out while the server of this
        // row is still in scope.
        manager.sceneObject().Destroy();
        engine.Step(0.016f);
    }
}

} // namespace
