/*
 * Checks patches between releases, first through the reports of the release and versions commands,
 * then through a simulated phone that updates from a local server. Each test writes content,
 * builds a release, edits the content and builds again with --previous naming the earlier release,
 * which is what makes the build produce patches. The earlier release therefore has to stay on disk
 * under another name while the new one is built.
 */
#include "host/ProgramRun.h"
#include "host/ReleaseServer.h"

#include "support/RandomText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>

using HostTests::RunPreupdate;
using TestSupport::RandomText;
using TestSupport::WriteFile;

namespace {

namespace fs = std::filesystem;

class ReleasePatchesCommandTest : public ::testing::Test {
protected:
    // Provides just the module; each test writes its own content, because the change in content
    // between two builds is what it measures.
    void SetUp() override
    {
        WriteFile(m_folder / "lua" / "main.lua", "engine.register_scene('gamemain', function(scene) end)\n");
    }

    // Builds the release `out` of the content as it stands, with `more` arguments.
    void Build(const std::string& out, std::vector<std::string> more = {})
    {
        std::vector<std::string> arguments{"release", "build", "--content", (m_folder / "content").string(),
            "--modules", (m_folder / "lua").string(), "--out", (m_folder / out).string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const auto result = RunPreupdate(arguments);
        // ASSERT_EQ needs a function returning void and leaves this helper alone, so after a
        // failed build the calling test still goes on to its next line.
        ASSERT_EQ(result.status, 0) << result.err;
    }

    std::string Path(const std::string& relative) const { return (m_folder / relative).string(); }

    TestSupport::TempDir m_folder;
};

TEST_F(ReleasePatchesCommandTest, ShowsWhatAPhoneAtEachEarlierReleaseFetches)
{
    const std::string level = RandomText(30000, 1);
    WriteFile(m_folder / "content" / "data" / "level.txt", level);
    Build("r1");
    // Six letters appended to 30000 characters make a change far smaller than the file, which
    // suits a patch. new.txt has no earlier state to patch from, so it must be fetched whole: 2
    // files to fetch, 1 by patch.
    WriteFile(m_folder / "content" / "data" / "level.txt", level + "edited");
    WriteFile(m_folder / "content" / "data" / "new.txt", "new");
    Build("r2", {"--previous", Path("r1"), "--patch-level", "3"});

    const auto patches = RunPreupdate({"release", "patches", Path("r2"), "--previous", Path("r1")});
    ASSERT_EQ(patches.status, 0) << patches.err;
    EXPECT_NE(patches.out.find("patch  data/level.txt  from "), std::string::npos) << patches.out;
    EXPECT_NE(patches.out.find("1 patches for 1 files"), std::string::npos) << patches.out;
    EXPECT_NE(patches.out.find("2 files to fetch, 1 by patch"), std::string::npos) << patches.out;

    // versions diff finds the index beside the new list.
    const auto diff = RunPreupdate(
        {"versions", "diff", Path("r1/content/FileVersionAndroid.json"), Path("r2/content/FileVersionAndroid.json")});
    ASSERT_EQ(diff.status, 0) << diff.err;
    EXPECT_NE(diff.out.find("data/level.txt  changed: "), std::string::npos) << diff.out;
    EXPECT_NE(diff.out.find("; by patch: "), std::string::npos) << diff.out;
    EXPECT_NE(diff.out.find("1 files by patch"), std::string::npos) << diff.out;

    // r1 was built without --previous and so has no patches to show; the command must fail and not
    // report an empty result.
    const auto without = RunPreupdate({"release", "patches", Path("r1")});
    EXPECT_NE(without.status, 0);
    EXPECT_NE(without.err.find("no patch index"), std::string::npos) << without.err;
}

TEST_F(ReleasePatchesCommandTest, RefusesAPreviousFolderThatIsNoRelease)
{
    WriteFile(m_folder / "content" / "data" / "a.txt", "a");
    // The folder exists and has a file in it, so the refusal comes from its content and not from a
    // missing path.
    WriteFile(m_folder / "empty" / "notes.txt", "no release here");
    const auto result = RunPreupdate({"release", "build", "--content", Path("content"), "--modules", Path("lua"),
        "--out", Path("r1"), "--previous", Path("empty")});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("neither a release"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(m_folder / "r1"));
}

// A phone at the earlier release fetches the changed file as its patch; `run --json` gives the
// bytes fetched beside those a whole-file update would have fetched.
TEST_F(ReleasePatchesCommandTest, APhoneAtTheEarlierReleaseUpdatesByPatch)
{
    // The server is started before there is a release, because the build needs the port for its
    // --cdn address. Port 0 asks for a free port, and Bind returns the one chosen.
    PreUpdateHost::ReleaseServer server(m_folder / "release", [](const std::string&) {});
    const int port = server.Bind("127.0.0.1", 0);
    server.Start();
    const std::string cdn = "http://127.0.0.1:" + std::to_string(port) + "/content";
    const std::string level = RandomText(30000, 2);
    WriteFile(m_folder / "content" / "data" / "level.txt", level);
    Build("release", {"--cdn", cdn});
    const std::vector<std::string> launch = {
        "run", "--json", "--device", Path("phone"), "--package", Path("app.apk"), "--timeout", "60"};
    // This copy stands for the installed app. It stays at the first release when the folder is
    // renamed and rebuilt, and the launch that follows brings the phone's cache to that release.
    fs::copy_file(m_folder / "release" / "device" / "base.apk", m_folder / "app.apk");
    ASSERT_EQ(RunPreupdate(launch).status, 0);

    // The rename keeps the first release for --previous and frees the served path, so the second
    // build appears at the same address.
    fs::rename(m_folder / "release", m_folder / "r1");
    WriteFile(m_folder / "content" / "data" / "level.txt", level + "edited");
    Build("release", {"--cdn", cdn, "--previous", Path("r1")});
    ASSERT_TRUE(fs::exists(m_folder / "release" / "content" / "PatchesAndroid.json"));
    const auto updated = RunPreupdate(launch);
    ASSERT_EQ(updated.status, 0) << updated.out << updated.err;

    nlohmann::json summary;
    std::istringstream lines(updated.out);
    // With false as its last argument, parse gives a discarded value instead of throwing on a line
    // that is not JSON. is_object is tested first, so such a line is skipped before its "event" is
    // looked up.
    for (std::string line; std::getline(lines, line);)
        if (auto event = nlohmann::json::parse(line, nullptr, false); event.is_object() && event["event"] == "summary")
            summary = event;
    ASSERT_TRUE(summary.is_object()) << updated.out;
    EXPECT_EQ(summary["filesDownloaded"], 1) << summary.dump();
    EXPECT_EQ(summary["filesPatched"], 1) << summary.dump();
    // 30000 characters plus the 6 of "edited" make 30006. The patched update must stay below 3000
    // bytes, about a tenth of that.
    EXPECT_EQ(summary["bytesAsWholeFiles"], 30006) << summary.dump();
    EXPECT_GT(summary["bytesDownloaded"], 0) << summary.dump();
    EXPECT_LT(summary["bytesDownloaded"], 3000) << summary.dump();

    std::vector<fs::path> cached;
    for (const auto& entry : fs::recursive_directory_iterator(m_folder / "phone"))
        if (entry.is_regular_file() && entry.path().filename() == "level.txt")
            cached.push_back(entry.path());
    // Without this check the loop below would pass on an empty list and prove nothing about the
    // patched bytes.
    ASSERT_FALSE(cached.empty()) << "no cached level.txt below the device";
    for (const fs::path& copy : cached)
        EXPECT_EQ(TestSupport::ReadFile(copy), level + "edited") << copy;
    for (const auto& entry : fs::recursive_directory_iterator(m_folder / "phone"))
        EXPECT_EQ(entry.path().string().find("patches"), std::string::npos)
            << "the patch work was left on the device: " << entry.path();
}

} // namespace
