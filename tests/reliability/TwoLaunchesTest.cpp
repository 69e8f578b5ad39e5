// Two launches started together on one device folder: one has the device for itself while the
// other waits for it (or, past its wait, ends with the error), and the cache they leave is the
// server's release byte for byte. The server is throttled so that the two overlap.
#include "host/ProgramRun.h"

#include "storage/FileVersion.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "tools/ReleaseBuilder.h"
#include "tools/SampleGame.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using PreUpdateTools::ReleaseBuilder;
using PreUpdateTools::ReleaseDescription;

constexpr int kRounds = 10;
constexpr int kFiles = 12;
constexpr std::size_t kFileBytes = 200 * 1000;
// The server sends each file in pieces with a pause between them: about 0.2 s per file.
constexpr std::size_t kPiece = 16 * 1024;
constexpr auto kPause = std::chrono::milliseconds(15);

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Content(const std::string& name, int release, std::size_t size)
{
    std::string text;
    while (text.size() < size)
        text += name + " of release " + std::to_string(release) + " at " + std::to_string(text.size()) + "\n";
    text.resize(size);
    return text;
}

class TwoLaunchesTest : public ::testing::Test {
protected:
    TwoLaunchesTest()
    {
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "data/level_" + std::to_string(i) + ".json";
            WriteAll(dir.path() / "content1" / name, Content(name, 1, 1000));
            WriteAll(dir.path() / "content2" / name, Content(name, 2, kFileBytes));
        }
        server.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            const fs::path file = dir.path() / "release2" / fs::path(request.path).relative_path();
            if (request.path.find("..") != std::string::npos || !fs::is_regular_file(file)) {
                response.status = 404;
                return;
            }
            auto bytes = std::make_shared<const std::string>(ReadAll(file));
            response.set_content_provider(bytes->size(), "application/octet-stream",
                [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(kPause); // the throttle, not a wait for the test
                    return sink.write(bytes->data() + offset, std::min({length, kPiece, bytes->size() - offset}));
                });
        });
        server.server().new_task_queue = [] { return new httplib::ThreadPool(24); };
        server.Start();
        ReleaseDescription one = PreUpdateTools::SampleGameRelease(
            EngineHost::Platform::Android, server.Url("/content"), "127.0.0.1:" + std::to_string(server.port()));
        one.contentFolder = dir.path() / "content1";
        ReleaseDescription two = one;
        two.contentFolder = dir.path() / "content2";
        installed = ReleaseBuilder::Build(one, dir.path() / "release1");
        published = ReleaseBuilder::Build(two, dir.path() / "release2");
    }

    // Every file the server's list names, read back from the cache and compared with the
    // release's own copy; the local list equal to the server's. Empty when all holds.
    std::string Mismatch(const fs::path& root) const
    {
        const fs::path common = root / "files" / "Bundles" / "common";
        if (ReadAll(common / "FileVersionAndroid.json") != ReadAll(published.versionList))
            return "the local version list is not the server's";
        std::string bytes = ReadAll(published.versionList);
        std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
        for (const auto& [name, entry] : GameAsset::DecodeFileVersion(buffer, 0xB7)) {
            if (ReadAll(common / name) != ReadAll(dir.path() / "release2" / "content" / name))
                return "the cached " + name + " is not the server's";
        }
        return {};
    }

    TestSupport::TempDir dir;
    TestSupport::LoopbackServer server;
    PreUpdateTools::ReleaseLayout installed;
    PreUpdateTools::ReleaseLayout published;
};

TEST_F(TwoLaunchesTest, OneWaitsForTheOtherAndTheCacheIsTheServersByteForByte)
{
    ASSERT_TRUE(fs::is_regular_file(dir.path() / "release2" / "content" / "data" / "level_0.json"))
        << "the release is served from release2/content";
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path root = dir.path() / "devices" / std::to_string(round);
        fs::create_directories(root);
        fs::copy_file(installed.appPackage, root / "base.apk");
        // The second launch gives up almost at once in every other round: both outcomes occur.
        const std::string wait = round % 2 == 0 ? "60" : "0";
        const auto launch = [&](const std::string& deviceWait) {
            return HostTests::RunPreupdate(
                {"run", "--device", root.string(), "--timeout", "60", "--quiet", "--device-wait", deviceWait});
        };
        auto first = std::async(std::launch::async, launch, wait);
        auto second = std::async(std::launch::async, launch, wait);
        const HostTests::ProgramResult results[] = {first.get(), second.get()};
        int entered = 0;
        for (const auto& result : results) {
            if (result.status == 0) {
                ++entered;
                continue;
            }
            EXPECT_EQ(result.status, 1) << result.out << result.err;
            EXPECT_EQ(result.err, "preupdate: error: another launch is using " + root.string() + "\n");
        }
        EXPECT_GE(entered, 1) << "one launch had the device for itself";
        if (wait != "0") {
            EXPECT_EQ(entered, 2) << "the second waited for the first, then found the cache current";
        }
        EXPECT_EQ(Mismatch(root), "");
    }
}

} // namespace
