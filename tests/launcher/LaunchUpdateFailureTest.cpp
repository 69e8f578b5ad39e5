// Launches whose update check meets a bad update server or content server: each ends as the
// launcher promises, with the cache whole.
#include "LaunchFixture.h"

#include "download/ServerCertificateValidation.h"
#include "engine/web/WebRequest.h"
#include "storage/Utility.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

using namespace LauncherTests;
using EngineHost::LogLevel;
using GamePreUpdate::PreUpdateType;
using Messages = std::vector<std::string>;

namespace {

class LaunchUpdateFailureTest : public LaunchFixture { };

// Each of the six passes asks the update server again, so the counts below agree: six requests,
// six error lines about the answer and six warnings about the list. The launch still ends in
// LoadAssembly.
TEST_F(LaunchUpdateFailureTest, RejectedOrMalformedAnswersStillTryTheServerListThenGoOnWithTheCache)
{
    struct Case {
        std::string name;
        std::string answer;
        std::string errorLine; // one per attempt
    };
    // All three bodies are valid JSON. The first two are turned down, one for its error code and
    // one for being null. The third has a good code but fails later, because Data has to be a
    // string that itself holds JSON.
    const Case kCases[] = {
        {"rejected", R"({"ErrorCode":1,"Data":""})", "获取cdn地址失败,或者解析格式错误"},
        {"JSON null", "null", "获取cdn地址失败,或者解析格式错误"},
        {"Data as an object", R"({"ErrorCode":0,"Data":{"loginhost":"l","chargehost":"c","cdn":"http://127.0.0.1:1"}})",
            "get SVRList exception: "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PreparedAndroid();
        SetUpdateAnswer(c.answer);
        // The counts below are exact, so lines left from the preparation or from the previous case
        // must not be in the log.
        log.Clear();
        Launch();
        ASSERT_TRUE(StepUntilGameStarted());
        EXPECT_EQ(UpdateRequests().size(), 6u);
        EXPECT_EQ(CountLines(LogLevel::Error, c.errorLine), 6);
        // No address was set, so the list is asked for as a bare name, which fails each pass.
        EXPECT_EQ(GameAsset::Utility::sCDNPath, "");
        EXPECT_EQ(CountLines(LogLevel::Warning, "the server version list could not be fetched"), 6);
        EXPECT_TRUE(CdnRequests().empty());
        EXPECT_EQ(Count("LoadAssembly"), 1);
        EXPECT_EQ(Count("PreCheckUpdate"), 0);
        EXPECT_EQ(Status(), "加载代码");
        EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), PreparedList());
        // The cases share one fixture, so this launch has to end and the device has to be reset
        // before the next case prepares its cache.
        EndLaunch();
        ResetDevice();
    }
}

// An empty address inside a well-formed answer is no failure: the answer is applied, one request
// is enough and no pass is repeated. The launch goes from UpdatePreTips straight to LoadAssembly.
TEST_F(LaunchUpdateFailureTest, AnEmptyContentAddressGoesOnWithTheCachedFiles)
{
    PreparedAndroid();
    SetUpdateAnswer(AnswerWithCdn("", R"(,"ptid":"12","language":"0","hidelog":"0")"));
    Launch();
    ASSERT_TRUE(StepUntilGameStarted());
    EXPECT_EQ(FoldedMessages(),
        (Messages{"LoadSplashImage", "LoadSplashMovie", "SplashFinished", "GameInit", "PreGetCDNInfo", "UpdatePreTips",
            "LoadAssembly"}));
    EXPECT_EQ(UpdateRequests().size(), 1u);
    EXPECT_TRUE(CdnRequests().empty());
    // A closing slash is added even to an empty address, so the stored path is "/". It stays ""
    // when no answer was applied, as in the test above.
    EXPECT_EQ(GameAsset::Utility::sCDNPath, "/");
    EXPECT_EQ(GameAsset::Utility::sLoginDomain, "login.test");
    EXPECT_EQ(GameAsset::Utility::DevOpsPtId, 12);
    EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), PreparedList());
}

// Here the answer is good and only the list is missing, yet the whole pass is repeated, the update
// request included. That is why both servers see six requests.
TEST_F(LaunchUpdateFailureTest, AFailingServerListIsTriedSixPassesThenTheCacheIsUsed)
{
    PreparedAndroid();
    SetUpdateAnswer(AnswerWithCdn(CdnBase())); // nothing published: the list answers 404
    Launch();
    ASSERT_TRUE(StepUntilGameStarted());
    EXPECT_EQ(UpdateRequests().size(), 6u);
    EXPECT_EQ(CdnRequests(), Messages(6, "FileVersionAndroid.json"));
    EXPECT_EQ(CountLines(LogLevel::Warning, "the server version list could not be fetched"), 6);
    EXPECT_EQ(Count("LoadAssembly"), 1);
    EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), PreparedList());
}

TEST_F(LaunchUpdateFailureTest, AFileThatDoesNotMatchItsEntryIsRefusedAndCountsAsAFailure)
{
    PreparedAndroid();
    auto release = StandardRelease();
    // StandardRelease already lists this file with other content. The new text is 18 characters
    // long, the length the refusal line below expects.
    release["data/new.txt"] = "the listed content";
    PublishRelease(release);
    // Only the served body changes; the published list still describes the 18 characters. The
    // replacement has 23, so the announced length alone gives the mismatch away.
    ServeInstead("data/new.txt", "something else entirely");
    SetUpdateAnswer(AnswerWithCdn(CdnBase()));
    Launch();
    ASSERT_TRUE(StepUntilMessage(PreUpdateType::DownloadError));
    // Another length than listed: refused before a byte of the body is read.
    EXPECT_EQ(CountLines(LogLevel::Error, "the server announced a file of 23 bytes; expected 18"), 10);
    // Ten refusals make nine returns to the queue: the first nine failures put the file back, and
    // the tenth ends the download with the single exception line below.
    EXPECT_EQ(CountLines(LogLevel::Info, "下载失败重新加入 data/new.txt"), 9);
    EXPECT_EQ(CountLines(LogLevel::Error, "下载文件出错   GamePreUpdate::DownloadException: 文件下载出错!"), 1);
    EXPECT_FALSE(Cached("common/data/new.txt"));
    EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), PreparedList()) << "the old list stays";
    EXPECT_EQ(AlertText(), "下载失败,请退出重试");
    // A list that can't be fetched lets the launch go on with the cache, but a listed file that
    // can't be fetched stops it at the alert, before any code is loaded.
    EXPECT_EQ(Count("LoadAssembly"), 0);
}

TEST_F(LaunchUpdateFailureTest, ATraversalNameInTheServerListIsRefusedAndTheRestArrives)
{
    PreparedAndroid();
    auto release = StandardRelease();
    // Both names climb out of the folder they start from: the first at once, the second by
    // entering data and then going up twice.
    release["../outside.txt"] = "must not be written";
    release["data/../../outside2.txt"] = "nor this";
    PublishRelease(release);
    SetUpdateAnswer(AnswerWithCdn(CdnBase()));
    Launch();
    ASSERT_TRUE(StepUntilGameStarted());
    EXPECT_EQ(CountLines(LogLevel::Error, "不下载: ../outside.txt"), 1);
    EXPECT_EQ(CountLines(LogLevel::Error, "不下载: data/../../outside2.txt"), 1);
    EXPECT_FALSE(std::filesystem::exists(CacheRoot() + "outside.txt"));
    EXPECT_FALSE(std::filesystem::exists(CacheRoot() + "../outside2.txt"));
    // The names are refused before anything is requested, so no path with ".." reaches the content
    // server.
    for (const auto& fetched : CdnRequests())
        EXPECT_EQ(fetched.find(".."), std::string::npos) << fetched;
    // The stored list is expected to equal the published one without the refused entries, so they
    // are taken out before the expected text is built.
    release.erase("../outside.txt");
    release.erase("data/../../outside2.txt");
    EXPECT_EQ(CachedFile("common/data/new.txt"), "new content");
    EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), VersionListOf(release))
        << "the list names only what the cache holds";
}

// The version list arrives through the web requests, which accept the server's certificate. The
// launch therefore gets as far as downloading files, and it is the download client that fails.
TEST_F(LaunchUpdateFailureTest, AnHttpsContentServerWithAnUntrustedCertificateFailsEveryDownload)
{
    // The web requests trust the authority; the download client is given another one.
    std::filesystem::create_directories(dir / "trusted");
    std::filesystem::create_directories(dir / "other");
    const auto trusted = TestSupport::CreateTestCertificates(dir / "trusted");
    const auto other = TestSupport::CreateTestCertificates(dir / "other");
    TestSupport::LoopbackServer secure(trusted.certificate.string(), trusted.key.string());
    ServeContentOn(secure.server());
    secure.Start();
    EngineHost::WebRequest::SetCertificateAuthorityFile(trusted.authority.string());
    // This has to be set before Launch, since it names the authority that the launch hands to its
    // download client.
    caFileForLaunch = other.authority.string();

    PreparedAndroid();
    PublishRelease(StandardRelease());
    SetUpdateAnswer(AnswerWithCdn(secure.Url("/cdn")));
    Launch();
    ASSERT_TRUE(StepUntilMessage(PreUpdateType::DownloadError));
    EXPECT_TRUE(GamePreUpdate::ServerCertificateValidation::HasCallback());
    // The limit is the same as for a file that doesn't match its entry: ten errors, then one
    // exception line and the alert.
    EXPECT_EQ(driver().nowErrorNums, 10);
    EXPECT_EQ(driver().nowLoadedBundleNum, 0);
    EXPECT_EQ(CountLines(LogLevel::Error, "下载文件出错   GamePreUpdate::DownloadException"), 1);
    EXPECT_EQ(AlertText(), "下载失败,请退出重试");
    EXPECT_FALSE(Cached("common/data/new.txt"));
    EndLaunch();
    // The authority file is a process-wide setting that outlives this test, so it is put back once
    // the launch has ended.
    EngineHost::WebRequest::SetCertificateAuthorityFile("");
}

} // namespace
