// Every fault a bad server can throw at the two HTTP clients of the launcher ends in its
// documented outcome, quickly: the download service's failure (with canReload and its log
// line), the earlier copy untouched and nothing left beside it; the web request's error.
#include "download/PreDownloadManager.h"
#include "engine/Engine.h"
#include "engine/web/WebRequest.h"
#include "engine/web/WebRequestSettings.h"
#include "storage/Utility.h"
#include "support/FaultyServer.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

using namespace TestSupport;
using EngineHost::LogLevel;

namespace {

namespace fs = std::filesystem;

constexpr auto kBound = std::chrono::seconds(15);
const std::string kEarlierCopy = "the earlier copy";

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What one download ended with.
struct Outcome {
    std::shared_ptr<GamePreUpdate::DownloadException> error;
};

class FaultyServerTest : public ::testing::Test {
protected:
    FaultyServerTest()
    {
        GamePreUpdate::DownloadSettings settings;
        settings.lowSpeedTime = std::chrono::seconds(1); // the drip must fail within the bound
        settings.caCertificateFile = authorityPath().string();
        manager = &engine.CreateObject("download").AddComponent<GamePreUpdate::PreDownloadManager>(settings);
        EngineHost::WebRequestSettings web = EngineHost::WebRequestSettings::Current();
        m_savedWeb = web;
        web.lowSpeedTime = std::chrono::seconds(1);
        web.maximumBodyBytes = 4 * FaultyServer::kBodyBytes;
        web.certificateAuthorityFile = authorityPath().string();
        EngineHost::WebRequestSettings::Set(web);
    }
    ~FaultyServerTest() override { EngineHost::WebRequestSettings::Set(m_savedWeb); }

    fs::path authorityPath() const { return dir.path() / "authority.crt"; }

    // Downloads `url` over an earlier copy and waits for its one completion.
    Outcome Download(const std::string& url)
    {
        const fs::path save = dir.path() / "cache" / "file.bin";
        fs::create_directories(save.parent_path());
        std::ofstream(save, std::ios::binary | std::ios::trunc) << kEarlierCopy;
        std::optional<Outcome> outcome;
        GameAsset::Utility::sCDNPath = "";
        manager->AddDownFile(
            url, "", save.string(),
            [&](const std::string&, const std::shared_ptr<GamePreUpdate::DownloadException>& e) {
                outcome = Outcome{e};
            },
            nullptr);
        EXPECT_TRUE(StepUntil(
            engine, [&] { return outcome.has_value(); }, kBound))
            << "no completion for " << url;
        return outcome.value_or(Outcome{});
    }

    std::shared_ptr<EngineHost::WebRequest> Fetch(const std::string& url)
    {
        auto request = EngineHost::WebRequest::Get(url);
        request->Send();
        EXPECT_TRUE(StepUntil(
            engine, [&] { return request->isDone(); }, kBound))
            << "web request of " << url;
        return request;
    }

    // Nothing but the save path in its folder: no partial or temporary file stayed.
    std::string Leftovers() const
    {
        std::string names;
        for (const auto& entry : fs::directory_iterator(dir.path() / "cache"))
            if (entry.path().filename() != "file.bin")
                names += entry.path().filename().string() + " ";
        return names;
    }

    TempDir dir;
    LogCapture log;
    EngineHost::Engine engine;
    GamePreUpdate::PreDownloadManager* manager = nullptr;

private:
    EngineHost::WebRequestSettings m_savedWeb;
};

struct FaultCase {
    const char* path;
    bool downloadSucceeds;
    bool canReload;
    const char* downloadErrorLine; // start of the expected error-log line, or null for none
    bool webSucceeds;
};

// Outcomes as the two clients document them. A body cut by a reset is a read error of the
// body (not retried by the download service: canReload false); a clean early close, a missing
// length and every refused answer may succeed when tried again.
constexpr FaultCase kFaults[] = {
    {"/reset", false, false, "文件写入出错  ", false},
    {"/short", false, true, nullptr, false},
    {"/long", true, false, nullptr, true},
    {"/endless", false, true, nullptr, false},
    {"/drip", false, true, "下载网络出错  ", false},
    {"/loop", false, true, "下载网络出错  ", false},
    {"/to-file", false, true, "下载网络出错  ", false},
};

TEST_F(FaultyServerTest, EachFaultEndsInItsDocumentedOutcome)
{
    FaultyServer server;
    GamePreUpdate::DownloadSettings settings;
    for (const FaultCase& fault : kFaults) {
        SCOPED_TRACE(fault.path);
        log.Clear();
        const Outcome outcome = Download(server.Url(fault.path));
        const std::string saved = ReadAll(dir.path() / "cache" / "file.bin");
        if (fault.downloadSucceeds) {
            EXPECT_EQ(outcome.error, nullptr);
            // A server that sends more than it announced: the announced bytes are the file.
            EXPECT_EQ(saved, FaultyServer::Body().substr(0, FaultyServer::kBodyBytes / 2));
        } else {
            ASSERT_NE(outcome.error, nullptr);
            EXPECT_EQ(outcome.error->canReload, fault.canReload);
            EXPECT_EQ(saved, kEarlierCopy) << "the earlier copy must survive a failed download";
        }
        EXPECT_EQ(Leftovers(), "");
        const auto errors = log.Messages(LogLevel::Error);
        if (fault.downloadErrorLine) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_TRUE(errors[0].starts_with(fault.downloadErrorLine)) << errors[0];
        } else {
            EXPECT_TRUE(errors.empty()) << errors.front();
        }

        const auto request = Fetch(server.Url(fault.path));
        EXPECT_EQ(request->error().empty(), fault.webSucceeds) << request->error();
        EXPECT_LE(request->data().size(), 4 * FaultyServer::kBodyBytes);
    }
}

TEST_F(FaultyServerTest, ABurstOfServerErrorsFailsEachAttemptThenTheFileArrives)
{
    FaultyServer server(3);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const Outcome outcome = Download(server.Url("/burst"));
        ASSERT_NE(outcome.error, nullptr);
        EXPECT_TRUE(outcome.error->canReload);
        EXPECT_EQ(ReadAll(dir.path() / "cache" / "file.bin"), kEarlierCopy);
    }
    EXPECT_EQ(Download(server.Url("/burst")).error, nullptr);
    EXPECT_EQ(ReadAll(dir.path() / "cache" / "file.bin"), FaultyServer::Body());
    EXPECT_EQ(log.Messages(LogLevel::Error).size(), 3u);

    FaultyServer web(2);
    EXPECT_NE(Fetch(web.Url("/burst"))->responseCode(), 200);
    EXPECT_NE(Fetch(web.Url("/burst"))->responseCode(), 200);
    const auto good = Fetch(web.Url("/burst"));
    EXPECT_EQ(good->error(), "");
    EXPECT_EQ(good->text(), FaultyServer::Body());
}

TEST_F(FaultyServerTest, CertificatesThatRanOutOrNameAnotherHostAreRefused)
{
    const TestCertificateAuthority authority;
    authority.WriteCertificate(authorityPath());
    const auto expired = authority.IssueServerCertificate(
        "127.0.0.1", dir.path(), "expired", TestCertificateAuthority::Validity::Expired);
    const auto otherName = authority.IssueServerCertificate("updates.example.net", dir.path(), "other");
    for (const auto& files : {expired, otherName}) {
        SCOPED_TRACE(files.certificate.filename().string());
        LoopbackServer server(files.certificate.string(), files.key.string());
        server.server().Get("/file.bin", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(FaultyServer::Body(), "application/octet-stream");
        });
        server.Start();
        log.Clear();
        const Outcome outcome = Download(server.Url("/file.bin"));
        ASSERT_NE(outcome.error, nullptr);
        EXPECT_TRUE(outcome.error->canReload);
        EXPECT_EQ(ReadAll(dir.path() / "cache" / "file.bin"), kEarlierCopy);
        EXPECT_TRUE(log.Contains(LogLevel::Error, "下载网络出错  "));
        EXPECT_NE(Fetch(server.Url("/file.bin"))->error(), "");
    }
    // The same server with a good certificate is reached: the refusals above are the
    // certificates', not the set-up's.
    const auto good = authority.IssueServerCertificate("127.0.0.1", dir.path(), "good");
    LoopbackServer server(good.certificate.string(), good.key.string());
    server.server().Get("/file.bin", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(FaultyServer::Body(), "application/octet-stream");
    });
    server.Start();
    EXPECT_EQ(Download(server.Url("/file.bin")).error, nullptr);
    EXPECT_EQ(Fetch(server.Url("/file.bin"))->error(), "");
}

} // namespace
