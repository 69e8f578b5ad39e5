// A phone's storage fills up: every writer of the launcher keeps what it had, reports the
// failure and gives the space back. The writable folder is a small tmpfs of the test's own.
#include "SmallDisk.h"

#include "download/PreDownloadManager.h"
#include "common/ReplaceFile.h"
#include "engine/Device.h"
#include "engine/Engine.h"
#include "engine/ErrorText.h"
#include "engine/Log.h"
#include "extract/FileExtractManager.h"
#include "log/GameOutLogTool.h"
#include "storage/FileVersion.h"
#include "storage/Utility.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/RandomText.h"
#include "support/TempDir.h"
#include "support/TestZip.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace TestSupport;
using EngineHost::LogLevel;
using ReliabilityTest::SmallDisk;

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path)
{
    // Binary mode keeps the bytes exactly as stored. A file that cannot be opened reads as an
    // empty string, so a lost earlier copy also fails the comparisons below.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every name below `folder`, sorted, one per line.
std::string Listing(const fs::path& folder)
{
    // The walk is recursive and lists folders as well as files, so a stray temporary file or an
    // extra folder changes the result.
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    // Directory iteration has no defined order; sorting makes the text comparable with a fixed
    // expectation.
    std::sort(names.begin(), names.end());
    std::string text;
    for (const auto& name : names)
        text += name + "\n";
    return text;
}

// Skipping in SetUp keeps the test body from running at all, so where the small disk cannot be had
// the tests count as skipped, with the reason, and not as failed.
class FullDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!SmallDisk::unavailable().empty())
            GTEST_SKIP() << SmallDisk::unavailable();
    }
};

TEST_F(FullDiskTest, ADownloadThatDoesNotFitKeepsTheEarlierCopyAndGivesTheSpaceBack)
{
    SmallDisk disk(1024 * 1024);
    const fs::path save = disk.path() / "common" / "big.bin";
    fs::create_directories(save.parent_path());
    std::ofstream(save, std::ios::binary) << "the earlier copy";
    disk.LeaveFree(128 * 1024);
    // Taken after the filling, so it is the exact figure the disk must return to. Of the 1 MiB
    // disk 128 KiB stay free: the 512 KiB body exceeds that, and the 3 MiB one exceeds even the
    // empty disk.
    const std::uint64_t freeBefore = disk.freeBytes();

    // A body held whole until it is complete, and one written in pieces while it arrives.
    for (const std::size_t size : {std::size_t{512 * 1024}, std::size_t{3 * 1024 * 1024}}) {
        SCOPED_TRACE(size);
        LoopbackServer server;
        const std::string body = RandomBytes(size, 1);
        server.server().Get("/big.bin", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, "application/octet-stream");
        });
        server.Start();
        LogCapture log;
        EngineHost::Engine engine;
        auto& manager = engine.CreateObject("download").AddComponent<GamePreUpdate::PreDownloadManager>();
        // The download is queued under the bare name big.bin, so the server's address has to come
        // from this static. Each round starts a server of its own and must set it anew.
        GameAsset::Utility::sCDNPath = server.Url("/");
        // Two levels tell three states apart: an empty optional means the callback has not run, a
        // held null means the download succeeded, and a held exception means it failed.
        std::optional<std::shared_ptr<GamePreUpdate::DownloadException>> outcome;
        manager.AddDownFile(
            "big.bin", "", save.string(),
            [&](const std::string&, const std::shared_ptr<GamePreUpdate::DownloadException>& e) { outcome = e; },
            nullptr);
        ASSERT_TRUE(StepUntil(engine, [&] { return outcome.has_value(); }));
        GameAsset::Utility::sCDNPath.clear();

        ASSERT_NE(*outcome, nullptr) << "a file larger than the free space was reported as downloaded";
        EXPECT_FALSE((*outcome)->canReload) << "a full disk is a write error: another attempt cannot help";
        EXPECT_EQ(ReadAll(save), "the earlier copy");
        EXPECT_EQ(Listing(save.parent_path()), "big.bin\n");
        // Free space is compared as well as names because a file that is deleted but still open
        // vanishes from the listing while it goes on occupying the disk.
        EXPECT_EQ(disk.freeBytes(), freeBefore) << "the part written before the disk filled was not given back";
        EXPECT_TRUE(log.Contains(LogLevel::Error, "文件写入出错  " + save.string()));
    }
}

TEST_F(FullDiskTest, AnExtractionThatDoesNotFitWritesWholeEntriesAndReportsTheRest)
{
    SmallDisk disk(1024 * 1024);
    const fs::path out = disk.path() / "Bundles";
    fs::create_directories(out / "common");
    std::ofstream(out / "common" / "big.bin", std::ios::binary) << "the earlier copy";
    // The three small entries need 20 + 30 + 10 = 60 KiB and would fit in these 160 KiB by
    // themselves; the 400 KiB of big.bin do not fit even with the disk to itself.
    disk.LeaveFree(160 * 1024);

    TempDir source;
    const std::string small1 = RandomBytes(20 * 1024, 2), small2 = RandomBytes(30 * 1024, 3),
                      big = RandomBytes(400 * 1024, 4), small3 = RandomBytes(10 * 1024, 5);
    WriteZip(source.path() / "android0.zip",
        {{"common/a.bin", small1}, {"common/b.bin", small2}, {"common/big.bin", big}, {"common/c.bin", small3}});
    LogCapture log;
    EngineHost::Engine engine;
    auto& manager = Tessera::GameAssets::FileExtractManager::Instance();
    std::vector<std::string> failures;
    bool finished = false;
    manager.DescompressFile((source.path() / "android0").string(), out.string() + "/", std::nullopt,
        [&] { finished = true; }, {},
        [&](const std::string& name, const std::exception_ptr& e) {
            failures.push_back(name + " | " + EngineHost::ErrorText(e));
        });
    // The engine is not stepped in this test, so the loop has to call ProcessMsg itself while it
    // waits for the finish callback.
    ASSERT_TRUE(WaitUntil([&] {
        manager.ProcessMsg();
        return finished;
    }));

    // The pool writes entries side by side, so which of the small ones still fit beside a
    // half-written big one depends on the order the workers run in. What must hold whatever the
    // order: big.bin cannot fit, every entry is whole or reported and absent (or, for big.bin,
    // still its earlier copy), and nothing half-written stays.
    const auto failed = [&](const std::string& name) {
        // Each failure is stored as the reported name, a separator and the error text, so a search
        // for the entry's name finds it. No entry name here is contained in another: common/b.bin
        // does not occur in common/big.bin.
        return std::any_of(failures.begin(), failures.end(),
            [&](const std::string& failure) { return failure.find(name) != std::string::npos; });
    };
    EXPECT_TRUE(failed("common/big.bin")) << "an entry larger than the free space was not reported";
    EXPECT_EQ(ReadAll(out / "common" / "big.bin"), "the earlier copy") << "a failed entry replaced the earlier copy";
    // Starts with what is there in any order of the workers: the folder, which Listing names too,
    // and the earlier big.bin. Small entries join only once found whole.
    std::vector<std::string> expectedNames = {"common", "common/big.bin"};
    const std::vector<std::pair<std::string, std::string>> smallEntries = {
        {"common/a.bin", small1}, {"common/b.bin", small2}, {"common/c.bin", small3}};
    std::size_t failedSmall = 0;
    for (const auto& [name, content] : smallEntries) {
        if (failed(name)) {
            ++failedSmall;
            EXPECT_FALSE(fs::exists(out / name)) << name << " was reported failed but left a file";
            continue;
        }
        EXPECT_EQ(ReadAll(out / name), content) << name << " was neither whole nor reported";
        expectedNames.push_back(name);
    }
    // Needed because names are appended behind big.bin, while common/b.bin sorts before it.
    std::sort(expectedNames.begin(), expectedNames.end());
    std::string expectedListing;
    for (const auto& name : expectedNames)
        expectedListing += name + "\n";
    // One report for big.bin plus one for each small entry that failed: if only b.bin lost its
    // place, exactly 2 are expected.
    EXPECT_EQ(failures.size(), 1u + failedSmall) << "an entry was reported twice, or a whole one reported";
    for (const auto& failure : failures)
        EXPECT_NE(failure.find(std::strerror(ENOSPC)), std::string::npos) << "failed for another reason: " << failure;
    EXPECT_EQ(Listing(out), expectedListing) << "a half-written entry or a temporary file stayed";
}

TEST_F(FullDiskTest, TheLogFileWriterReportsAFullDiskOnceAndTheLaunchGoesOn)
{
    SmallDisk disk(512 * 1024);
    // The device profile is shared by the whole process, so it is saved here and put back once the
    // inner scope has ended the engine and the log capture.
    const auto savedProfile = EngineHost::Device::Profile();
    auto profile = EngineHost::DeviceProfile::Desktop(EngineHost::Platform::Other, disk.path());
    fs::create_directories(profile.writableFolder);
    EngineHost::Device::Use(profile);
    // Room for fewer than eighty of the records below, each of which is over 200 characters long.
    disk.LeaveFree(16 * 1024);
    {
        LogCapture log;
        EngineHost::Engine engine;
        auto& writer = Tessera::GameAssets::GameOutLogTool::Instance();
        writer.Init();
        const std::string filler(200, 'x');
        const auto failedLines = [&] {
            int count = 0;
            for (const auto& line : log.Messages(LogLevel::Error))
                count += line.starts_with("GameOutLogTool: writing the log file failed") ? 1 : 0;
            return count;
        };
        int record = 0;
        // Logs one record and steps one frame per poll until the error line shows up, so the test
        // does not depend on how many records the writer takes before a write fails.
        ASSERT_TRUE(WaitUntil([&] {
            EngineHost::Log::Info("record " + std::to_string(++record) + " " + filler);
            engine.Step(0.016f);
            return failedLines() > 0;
        })) << "the full disk was never reported";
        // Two hundred more records on the full disk give the writer every chance to repeat its
        // report; the count must stay at 1. With at least one frame from the wait above, the
        // engine has then passed 200 frames.
        for (int i = 0; i < 200; ++i) {
            EngineHost::Log::Info("after the disk filled " + std::to_string(i));
            engine.Step(0.016f);
        }
        EXPECT_EQ(failedLines(), 1) << "the failure must be reported once";
        EXPECT_GT(engine.frameCount(), 200u);
        writer.Stop();
    }
    EngineHost::Device::Use(savedProfile);
}

TEST_F(FullDiskTest, ANewLocalListThatDoesNotFitLeavesTheOldOneUsable)
{
    SmallDisk disk(512 * 1024);
    const fs::path list = disk.path() / "Bundles" / "common" / "FileVersionAndroid.json";
    fs::create_directories(list.parent_path());
    // Only the list itself is tested, so its entry needs no real file and the size and crc are
    // arbitrary.
    GameAsset::VersionDictionary old{{"common/a.txt", {.size = 3, .crc = 7, .name = "common/a.txt"}}};
    // Written before the disk is filled, so the old list is complete. Decoding at the end must use
    // the same 0xB7 as the encoding here.
    Tessera::Common::WriteFileReplacing(list, GameAsset::EncodeFileVersion(old, 0xB7));
    disk.LeaveFree(8 * 1024);

    // The server's list of a large update: far more than the disk has left.
    GameAsset::VersionDictionary next;
    // Each name has at least 45 characters, so the 4000 names alone come to over 180,000, against
    // 8 KiB left free.
    for (int i = 0; i < 4000; ++i) {
        const std::string name = "common/folder/a-rather-long-file-name-" + std::to_string(i) + ".bytes";
        next[name] = {.size = static_cast<std::uint32_t>(i), .crc = static_cast<std::uint32_t>(i * 31), .name = name};
    }
    // The failure has to reach the caller as an exception; a silent return would let it take the
    // new list as stored.
    EXPECT_THROW(Tessera::Common::WriteFileReplacing(
                     list, GameAsset::EncodeFileVersion(next, 0xB7), Tessera::Common::Durability::FlushedWithFolder),
        std::exception);

    std::ifstream in(list, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // Decoding and comparing with the original dictionary shows that the list is still usable,
    // which the mere presence of the file would not.
    EXPECT_EQ(GameAsset::DecodeFileVersion(bytes, 0xB7), old) << "the old list must stay whole and readable";
    EXPECT_EQ(Listing(list.parent_path()), "FileVersionAndroid.json\n") << "the half-written list stayed beside it";
}

} // namespace
