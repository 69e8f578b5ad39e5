// The power goes at any instant of a launch: the launch is run as its own process and killed
// just before its k-th change to the device's files, for every k, and then launched again to
// the end. Whatever k was, the cache the second launch leaves is whole and current.
#include "host/ProgramRun.h"

#include "storage/FileVersion.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "tools/ReleaseBuilder.h"
#include "tools/SampleGame.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using PreUpdateTools::ReleaseBuilder;
using PreUpdateTools::ReleaseDescription;
using PreUpdateTools::ReleaseLayout;

constexpr std::string_view kNewCodeLine = "release two code loaded";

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

std::uint32_t Crc(const std::string& bytes)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

GameAsset::VersionDictionary ReadList(const fs::path& path)
{
    std::string bytes = ReadAll(path);
    std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
    return GameAsset::DecodeFileVersion(buffer, 0xB7);
}

// Text of `size` bytes that differs between files and releases.
std::string Content(const std::string& name, int release, std::size_t size)
{
    std::string text;
    while (text.size() < size)
        text += name + " of release " + std::to_string(release) + " line " + std::to_string(text.size()) + "\n";
    text.resize(size);
    return text;
}

// One launch of the built program on the device at `root`; with `killAt` > 0 it is killed just
// before its killAt-th change below the writable folder. Returns the exit status (-1: killed)
// and, with `countFile`, leaves the number of changes it made there.
HostTests::ProgramResult Launch(const fs::path& root, long killAt, const fs::path& countFile = {})
{
    std::vector<std::pair<std::string, std::string>> environment{
        {"LD_PRELOAD", PREUPDATE_KILL_SHIM_PATH},
        {"PREUPDATE_KILL_ROOT", (root / "files").string()},
        {"PREUPDATE_KILL_AT", std::to_string(killAt)},
    };
    if (!countFile.empty())
        environment.emplace_back("PREUPDATE_KILL_COUNT_FILE", countFile.string());
    return HostTests::RunPreupdateWithEnvironment(
        {"run", "--device", root.string(), "--timeout", "60", "--quiet"}, environment);
}

class KillAtEveryWriteTest : public ::testing::Test {
protected:
    KillAtEveryWriteTest()
    {
        // Release one is what the app packages; release two, on the server, changes three files
        // (two of them by patch from release one), adds one and adds a code module.
        for (int i = 0; i < 4; ++i)
            WriteAll(dir / "content1" / "data" / ("file" + std::to_string(i) + ".txt"),
                Content("file" + std::to_string(i), 1, 3000 + 900 * i));
        fs::copy(dir / "content1", dir / "content2", fs::copy_options::recursive);
        WriteAll(dir / "content2" / "data" / "file1.txt", Content("file1", 2, 5000));
        WriteAll(dir / "content2" / "data" / "file3.txt", Content("file3", 2, 70000));
        WriteAll(dir / "content2" / "data" / "file2.txt", Content("file2", 1, 4800) + "one line edited\n");
        WriteAll(dir / "content2" / "data" / "new.txt", Content("new", 2, 2000));

        // A static server of release two's folder, as a game team would publish it.
        server.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            const fs::path file = dir / "release2" / fs::path(request.path).relative_path();
            if (request.path.find("..") != std::string::npos || !fs::is_regular_file(file)) {
                response.status = 404;
                return;
            }
            response.set_content(ReadAll(file), "application/octet-stream");
        });
        server.Start();
        ReleaseDescription one = PreUpdateTools::SampleGameRelease(
            EngineHost::Platform::Android, server.Url("/content"), "127.0.0.1:" + std::to_string(server.port()));
        one.contentFolder = dir / "content1";
        ReleaseDescription two = one;
        two.contentFolder = dir / "content2";
        two.patches.previousReleases = {dir / "release1"};
        two.luaModules.push_back(
            {.source = "engine.log(\"" + std::string(kNewCodeLine) + "\")", .origin = "ReleaseTwo.lua"});
        installed = ReleaseBuilder::Build(one, dir / "release1");
        published = ReleaseBuilder::Build(two, dir / "release2");
        serverList = ReadList(published.versionList);
    }

    // A phone with release one installed and never launched.
    fs::path FreshDevice(const std::string& name) const
    {
        const fs::path root = dir / "devices" / name;
        fs::create_directories(root);
        fs::copy_file(installed.appPackage, root / "base.apk");
        return root;
    }

    // What must hold after a launch that reached the game: returns the first violation.
    std::string Violation(const fs::path& root) const
    {
        const fs::path common = root / "files" / "Bundles" / "common";
        const fs::path localList = common / "FileVersionAndroid.json";
        if (!fs::exists(localList))
            return "no local version list";
        if (ReadList(localList) != serverList)
            return "the local version list differs from the server's";
        for (const auto& [name, entry] : serverList) {
            const std::string bytes = ReadAll(common / name);
            if (bytes.size() != entry.size || Crc(bytes) != entry.crc)
                return "the cached " + name + " does not match the server's list";
        }
        for (const auto& file : fs::recursive_directory_iterator(root / "files")) {
            const std::string filename = file.path().filename().string();
            if (file.is_regular_file() && (filename.ends_with(".tmp") || filename == "android0.zip"))
                return "a temporary or partial file remains: " + file.path().string();
        }
        if (!fs::exists(root / "files" / "Bundles" / "1.0.0.version"))
            return "no installed-version marker";
        if (fs::exists(root / "files" / "Bundles" / ".patch-work"))
            for (const auto& file : fs::recursive_directory_iterator(root / "files" / "Bundles" / ".patch-work"))
                if (file.is_regular_file())
                    return "a patch or a patch's result remains: " + file.path().string();
        return {};
    }

    // After a killed launch: the marker may exist only once the extraction has completed.
    std::string MarkerViolation(const fs::path& root) const
    {
        if (!fs::exists(root / "files" / "Bundles" / "1.0.0.version"))
            return {};
        const fs::path common = root / "files" / "Bundles" / "common";
        for (const auto& [name, entry] : ReadList(installed.versionList)) {
            const std::string bytes = ReadAll(common / name);
            const auto current = serverList.find(name);
            const bool packaged = bytes.size() == entry.size && Crc(bytes) == entry.crc;
            const bool updated = current != serverList.end() && bytes.size() == current->second.size &&
                Crc(bytes) == current->second.crc;
            if (!packaged && !updated)
                return "the marker exists but " + name + " was not extracted whole";
        }
        return {};
    }

    std::string NewestLog(const fs::path& root) const
    {
        fs::path newest;
        for (const auto& file : fs::directory_iterator(root / "files"))
            if (file.path().filename().string().ends_with("outLog.txt") && file.path() > newest)
                newest = file.path();
        return newest.empty() ? std::string() : ReadAll(newest);
    }

    TestSupport::TempDir dir;
    TestSupport::LoopbackServer server;
    ReleaseLayout installed;
    ReleaseLayout published;
    GameAsset::VersionDictionary serverList;
};

TEST_F(KillAtEveryWriteTest, EveryKillPointLeavesACacheTheNextLaunchMakesWhole)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the write-counting shim is preloaded ahead of the sanitizer's runtime, which refuses that";
#endif
    // A launch without a kill counts its changes and shows the set-up reaches the game.
    const fs::path reference = FreshDevice("reference");
    const auto counted = Launch(reference, 0, dir / "count.txt");
    ASSERT_EQ(counted.status, 0) << counted.out << counted.err;
    ASSERT_EQ(Violation(reference), "");
    const long changes = std::stol(ReadAll(dir / "count.txt"));
    ASSERT_GT(changes, 10) << "the shim saw too few changes to cut anywhere meaningful";
    EXPECT_NE(NewestLog(reference).find(kNewCodeLine), std::string::npos);
    EXPECT_NE(NewestLog(reference).find(" of them by patch"), std::string::npos) << "the update applied no patch";

    // Each kill point on a phone of its own, several at once.
    const unsigned parallel = std::max(2u, std::thread::hardware_concurrency() / 2);
    std::vector<std::string> failures;
    long uncut = 0;
    for (long first = 1; first <= changes; first += parallel) {
        std::vector<std::future<std::string>> batch;
        for (long k = first; k < first + static_cast<long>(parallel) && k <= changes; ++k) {
            batch.push_back(std::async(std::launch::async, [this, k]() -> std::string {
                const fs::path root = FreshDevice("k" + std::to_string(k));
                const auto killed = Launch(root, k);
                // How a body arrives decides how many writes store it, so a launch may make
                // fewer changes than the counted one; then it ran whole and must be whole.
                if (killed.status == 0)
                    return Violation(root).empty() ? std::string("not killed") : "uncut launch: " + Violation(root);
                if (killed.status != -1)
                    return "the launch ended with status " + std::to_string(killed.status) + ": " + killed.out +
                        killed.err;
                if (const auto marker = MarkerViolation(root); !marker.empty())
                    return marker;
                const auto again = Launch(root, 0);
                if (again.status != 0)
                    return "the launch after the kill did not reach the game: " + again.out + again.err;
                if (const auto broken = Violation(root); !broken.empty())
                    return broken;
                if (NewestLog(root).find(kNewCodeLine) == std::string::npos)
                    return "the new code modules were not loaded";
                std::error_code ignored;
                fs::remove_all(root, ignored);
                return {};
            }));
        }
        for (long k = first; auto& result : batch) {
            if (const std::string failure = result.get(); failure == "not killed")
                ++uncut;
            else if (!failure.empty())
                failures.push_back("kill at change " + std::to_string(k) + ": " + failure);
            ++k;
        }
    }
    for (const auto& failure : failures)
        ADD_FAILURE() << failure;
    // Nearly every point must really have been cut, or the test proves little.
    EXPECT_LE(uncut, changes / 10) << uncut << " of " << changes << " launches made fewer changes than counted";
    std::cout << "kill points covered: " << changes - uncut << " of " << changes << " counted\n";
}

} // namespace
