// Outside inputs far beyond what they can sensibly be are refused within their caps: the launch
// neither reads them whole nor holds them in memory, and goes on as with an input that does not
// read. Its own test program, so that the peak memory measured is these launches' alone.
#include "launcher/LaunchFixture.h"

#include "storage/Utility.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using EngineHost::LogLevel;
using LauncherTests::VersionListOf;

constexpr long kPeakKibibytes = 64 * 1024;

// Under a sanitizer the process's memory is mostly the sanitizer's (shadow, quarantine): the
// figure says nothing about the launch there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsTheLaunchs = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMemoryIsTheLaunchs = false;
#else
constexpr bool kMemoryIsTheLaunchs = true;
#endif
#else
constexpr bool kMemoryIsTheLaunchs = true;
#endif

void ExpectPeakMemoryWithinBound()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (kMemoryIsTheLaunchs) {
        EXPECT_LT(usage.ru_maxrss, kPeakKibibytes) << "peak resident memory, KiB";
    }
}

class InputCapsTest : public LauncherTests::LaunchFixture {
protected:
    fs::path Common() const { return deviceRoot() / "files" / "Bundles" / "common"; }
};

TEST_F(InputCapsTest, AHundredMegabyteUpdateInfoAnswerIsRefusedWithinItsCap)
{
    // Another update server, whose answer is 100 MB of JSON-looking text made as it is sent.
    TestSupport::LoopbackServer updateServer;
    updateServer.server().Get("/getPreUpdate.php", [](const httplib::Request&, httplib::Response& response) {
        constexpr std::size_t kAnswerBytes = 100'000'000;
        response.set_content_provider(
            kAnswerBytes, "application/json", [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                const std::string chunk(std::min<std::size_t>(length, 64 * 1024), offset == 0 ? '{' : ' ');
                return sink.write(chunk.data(), chunk.size());
            });
    });
    ServeContentOn(updateServer.server());
    updateServer.Start();
    PreparedAndroid();
    apkEntries["assets/gcode.xml"] = LauncherTests::Configuration("127.0.0.1:" + std::to_string(updateServer.port()));
    PublishRelease(PreparedFiles());
    Launch();
    ASSERT_TRUE(StepUntilGameStarted()) << "the launch goes on with the cached files";
    EXPECT_EQ(CountLines(LogLevel::Warning, "the update-info answer is longer than 1048576 bytes; rejected"), 6);
    EXPECT_EQ(CountLines(LogLevel::Error, "获取cdn地址失败,或者解析格式错误"), 6);
    EXPECT_EQ(GameAsset::Utility::sDevOpsData, "/");
    ExpectPeakMemoryWithinBound();
}

TEST_F(InputCapsTest, ATwoGigabyteLocalListIsNotReadAndEveryFileIsComparedAsNew)
{
    PreparedAndroid();
    PublishRelease(PreparedFiles());
    SetUpdateAnswer(AnswerWithCdn(CdnBase()));
    // Sparse: it costs the disk nothing.
    fs::resize_file(Common() / "FileVersionAndroid.json", 2'000'000'000);
    Launch();
    ASSERT_TRUE(StepUntilGameStarted());
    EXPECT_EQ(
        CountLines(LogLevel::Warning, "is longer than 8978306 bytes; every file of the server list is compared as new"),
        1);
    EXPECT_EQ(CountLines(LogLevel::Info, "needDown " + std::to_string(PreparedFiles().size())), 1);
    EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), PreparedList()) << "the list is whole again";
    ExpectPeakMemoryWithinBound();
}

TEST_F(InputCapsTest, ATwoGigabyteCachedConfigurationIsNotReadAndThePackagedOneServes)
{
    PreparedAndroid();
    PublishRelease(PreparedFiles());
    SetUpdateAnswer(AnswerWithCdn(CdnBase()));
    fs::create_directories(Common() / "backgrounds");
    {
        std::ofstream(Common() / "backgrounds" / "gcode.xml");
    }
    fs::resize_file(Common() / "backgrounds" / "gcode.xml", 2'000'000'000);
    Launch();
    ASSERT_TRUE(StepUntilGameStarted()) << "the packaged configuration names the update server";
    EXPECT_EQ(
        CountLines(LogLevel::Warning, "gcode.xml is longer than 4194304 bytes; the packaged one is read instead"), 1);
    EXPECT_FALSE(UpdateRequests().empty()) << "the update server the packaged configuration names was asked";
    ExpectPeakMemoryWithinBound();
}

TEST_F(InputCapsTest, AContentAddressThatIsNotAWebAddressIsARejectedAnswer)
{
    // A list on the device that would name a file to fetch from the device itself.
    const fs::path planted = dir / "planted";
    TestSupport::WriteFile(planted / "FileVersionAndroid.json", VersionListOf({{"data/planted.txt", "planted"}}));
    TestSupport::WriteFile(planted / "data" / "planted.txt", "planted");
    const std::string addresses[] = {
        "file://" + planted.string(), planted.string(), "jar:file://" + planted.string() + "!/x", "ftp://host/x"};
    for (const std::string& cdn : addresses) {
        SCOPED_TRACE(cdn);
        ResetDevice();
        log.Clear();
        GameAsset::Utility::sCDNPath.clear();
        PreparedAndroid();
        SetUpdateAnswer(AnswerWithCdn(cdn));
        Launch();
        ASSERT_TRUE(StepUntilGameStarted());
        EXPECT_EQ(
            CountLines(LogLevel::Warning, "the update-info answer's \"cdn\" is not an http:// or https:// address"), 6);
        EXPECT_EQ(GameAsset::Utility::sCDNPath, "") << "nothing of the rejected answer is applied";
        EXPECT_EQ(GameAsset::Utility::sLoginDomain, GamePreUpdate::LaunchSettings::BuildDefaults().loginHost);
        EXPECT_FALSE(Cached("common/data/planted.txt"));
        EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), PreparedList());
        EndLaunch();
    }
}

TEST_F(InputCapsTest, ALogLineQuotesAtMostTwoHundredCharactersOfAnAnswer)
{
    PreparedAndroid();
    PublishRelease(PreparedFiles());
    // Does not parse: the exception line quotes the answer.
    SetUpdateAnswer("{\"ErrorCode\":0,\"Data\":\"" + std::string(10000, 'x'));
    Launch();
    ASSERT_TRUE(StepUntilGameStarted());
    const auto errors = log.Messages(LogLevel::Error);
    int quoted = 0;
    for (const auto& line : errors) {
        const auto start = line.find("get SVRList exception: ");
        if (start == std::string::npos)
            continue;
        ++quoted;
        const std::string answerPart = line.substr(line.find('\n') + 1);
        EXPECT_EQ(answerPart, "{\"ErrorCode\":0,\"Data\":\"" + std::string(200 - 23, 'x') + "…");
    }
    EXPECT_EQ(quoted, 6);
}

} // namespace
