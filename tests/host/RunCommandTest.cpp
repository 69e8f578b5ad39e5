/*
 * Launches the run command against simulated devices and checks how each launch ends: exit status
 * 0 when it goes through, 2 when it stops at an alert, 3 when time runs out. Launches without a
 * server use a hand-made package naming an unused port. The others start a local server, build a
 * release into the folder it serves and launch from the package found there. Each new device
 * folder stands for a fresh phone, so no launch inherits the files of another.
 */
#include "host/ProgramRun.h"
#include "host/ReleaseServer.h"

#include "support/LoopbackSockets.h"
#include "support/TempDir.h"
#include "support/TestZip.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

using HostTests::RunPreupdate;

namespace {

// An Android package whose configuration names `webPath` as the update server, with a small
// packaged resource archive.
void WritePackage(const std::filesystem::path& file, const std::string& webPath)
{
    // The address is pasted into the XML as it is, so it must hold no quote, ampersand or angle
    // bracket. The text of the "loading" node comes back as the network alert the tests expect.
    const std::string configuration = "<config>"
                                      "<node type=\"webpath\" id=\"1\" str=\"" +
        webPath +
        "\"/>"
        "<node type=\"loading\" id=\"6\" str=\"网络连接失败,请检查网络\"/>"
        "</config>";
    // Two files of 1 and 2 bytes, which the launch summary reports as "2 files, 3 bytes".
    const auto archive = TestSupport::ZipBytes({{"common/data/a.txt", "a"}, {"common/data/b.txt", "bb"}});
    TestSupport::WriteZip(file,
        {{"assets/gcode.xml", configuration},
            {"assets/android0.zip", std::string(archive.begin(), archive.end()), true}});
}

// The development server over `folder`/release on a free loopback port, and a small game (one
// data file, a module with the game scene) in `folder`/content and `folder`/lua to release there.
struct ServedGame {
    // The port must be known before a release can be built, since its address goes into --cdn, so
    // the server starts while the release folder is still missing. Tests then build into that
    // folder.
    explicit ServedGame(const std::filesystem::path& folder)
        : server(folder / "release", [](const std::string&) {})
        , port(server.Bind("127.0.0.1", 0))
    {
        server.Start();
        TestSupport::WriteFile(folder / "content" / "data" / "a.json", "{}");
        TestSupport::WriteFile(
            folder / "lua" / "scene.lua", "engine.register_scene('gamemain', function(scene) end)\n");
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Declared before `port`, because members are initialised in this order and the port comes
    // from the server's Bind.
    PreUpdateHost::ReleaseServer server;
    const int port;
};

TEST(RunCommandTest, AnUpdateServerThatNobodyRunsEndsAtTheNetworkAlert)
{
    TestSupport::TempDir folder;
    WritePackage(folder / "app.apk", "127.0.0.1:" + std::to_string(TestSupport::UnusedLoopbackPort()));

    const auto result = RunPreupdate({"run", "--device", (folder / "phone").string(), "--package",
        (folder / "app.apk").string(), "--timeout", "60"});

    // The alert is an expected outcome of a launch with a status of its own, and it is printed to
    // standard output; standard error must stay empty. The extraction counts show that the
    // packaged files were unpacked before the update check failed.
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    EXPECT_NE(result.out.find("== update check\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("!! alert (network): 网络连接失败,请检查网络\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("launch stopped at an alert after"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  extracted:  2 files, 3 bytes\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
}

TEST(RunCommandTest, JsonEventsForScripts)
{
    TestSupport::TempDir folder;
    WritePackage(folder / "app.apk", "127.0.0.1:" + std::to_string(TestSupport::UnusedLoopbackPort()));

    const auto result = RunPreupdate(
        {"run", "--json", "--device", (folder / "phone").string(), "--package", (folder / "app.apk").string()});

    EXPECT_EQ(result.status, 2);
    std::istringstream lines(result.out);
    std::vector<std::string> phases;
    nlohmann::json last;
    for (std::string line; std::getline(lines, line);) {
        // This form of parse throws on bad input, so a line that is not JSON fails the test. After
        // the loop `last` holds the final event, which has to be the summary.
        last = nlohmann::json::parse(line);
        if (last["event"] == "phase")
            phases.push_back(last["phase"]);
    }
    // The list ends at the update check: with nobody listening on the port, no later phase may
    // begin.
    EXPECT_EQ(phases, (std::vector<std::string>{"start", "splash", "network", "first run", "update check"}));
    EXPECT_EQ(last["event"], "summary");
    EXPECT_EQ(last["outcome"], "alert");
    EXPECT_EQ(last["alert"], "网络连接失败,请检查网络");
    EXPECT_TRUE(std::filesystem::exists(last["logFile"].get<std::string>())) << last.dump();
}

TEST(RunCommandTest, ANetworkThatNeverComesRunsOutOfTime)
{
    TestSupport::TempDir folder;
    WritePackage(folder / "app.apk", "127.0.0.1:" + std::to_string(TestSupport::UnusedLoopbackPort()));

    // The network is never there, so half a second is enough to reach the limit. --quiet drops the
    // "== " phase lines, yet the closing outcome must still be printed.
    const auto result = RunPreupdate({"run", "--quiet", "--network", "none", "--timeout", "0.5", "--device",
        (folder / "phone").string(), "--package", (folder / "app.apk").string()});

    EXPECT_EQ(result.status, 3) << result.out;
    EXPECT_NE(result.out.find("launch ran out of time after"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("== "), std::string::npos) << result.out;
}

} // namespace

namespace {

TEST(RunCommandTest, AnIosDeviceLaunchesFromTheDevelopmentServer)
{
    // The folder has to be declared before the served game, so that the server is gone before its
    // files are deleted.
    TestSupport::TempDir folder;
    const ServedGame served(folder.path());
    const std::string address = served.address();
    const auto built =
        RunPreupdate({"release", "build", "--platform", "ios", "--content", (folder / "content").string(), "--modules",
            (folder / "lua").string(), "--out", (folder / "release").string(), "--cdn", address + "/content"});
    ASSERT_EQ(built.status, 0) << built.err;
    // The build prints a run command that already carries the update address. The space in front
    // and the line end behind make sure the address is complete and comes last.
    EXPECT_NE(built.out.find(" --update-url " + address + "/getPreUpdate.php\n"), std::string::npos)
        << "the run command it prints: " << built.out;

    // An iOS build asks over https://; the development server speaks plain HTTP.
    const auto result = RunPreupdate({"run", "--platform", "ios", "--device", (folder / "iphone").string(), "--package",
        (folder / "release" / "device" / "Data").string(), "--update-url", address + "/getPreUpdate.php"});

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // The one code module is scene.lua, the single file in the lua folder.
    EXPECT_NE(result.out.find("  modules:    3 metadata images, 1 code modules\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("extracting"), std::string::npos) << "iOS copies, it does not unpack: " << result.out;
}

} // namespace

namespace {

// keygen, release build --sign-key and run --code-pack-key work together; a launch expecting
// another key takes nothing of the release: its manifest is refused, and no code runs.
TEST(RunCommandTest, ASignedCodePackRunsOnlyUnderItsKey)
{
    TestSupport::TempDir folder;
    const ServedGame served(folder.path());
    const auto key = RunPreupdate({"release", "keygen", "-o", (folder / "pack.pem").string()});
    const auto other = RunPreupdate({"release", "keygen", "-o", (folder / "other.pem").string()});
    ASSERT_EQ(key.status, 0);
    ASSERT_EQ(other.status, 0);
    // Cuts out the 64 characters that follow the marker in keygen's output, leaving off the rest
    // of the text. If the marker is absent the result is an empty string.
    const auto HexOf = [](const std::string& out) {
        const std::string marker = "public key for the launcher: ";
        const auto at = out.find(marker);
        return at == std::string::npos ? std::string() : out.substr(at + marker.size(), 64);
    };
    const std::string address = served.address();
    const auto built = RunPreupdate({"release", "build", "--content", (folder / "content").string(), "--modules",
        (folder / "lua").string(), "--out", (folder / "release").string(), "--cdn", address + "/content", "--sign-key",
        (folder / "pack.pem").string()});
    ASSERT_EQ(built.status, 0) << built.err;
    const std::string package = (folder / "release" / "device" / "base.apk").string();

    // Both launches use the same package and server, and differ in the key and the device folder.
    // The second gets a phone of its own, so nothing accepted by the first can be loaded from its
    // cache.
    const auto trusted = RunPreupdate({"run", "--quiet", "--device", (folder / "phone").string(), "--package", package,
        "--code-pack-key", HexOf(key.out)});
    EXPECT_EQ(trusted.status, 0) << trusted.out;
    EXPECT_NE(trusted.out.find("  release:    "), std::string::npos)
        << "the summary names the signed release: " << trusted.out;

    const auto distrusted = RunPreupdate({"run", "--quiet", "--timeout", "30", "--device", (folder / "phone2").string(),
        "--package", package, "--code-pack-key", HexOf(other.out)});
    EXPECT_EQ(distrusted.status, 2) << distrusted.out;
    // To the player the refusal looks like a network alert, so the checks below also look for the
    // error line giving the real cause and for the game scene not being entered.
    EXPECT_NE(distrusted.out.find("!! alert (network): "), std::string::npos) << distrusted.out;
    EXPECT_EQ(distrusted.out.find("entered the game scene"), std::string::npos) << distrusted.out;
    // A refused pack loads nothing, whatever its entries are.
    EXPECT_NE(distrusted.out.find("  modules:    0 metadata images, 0 code modules\n"), std::string::npos)
        << distrusted.out;
    EXPECT_NE(distrusted.out.find("!! error: the release manifest is refused: its signature is not the release key's"),
        std::string::npos)
        << "the refusal says why: " << distrusted.out;
}

} // namespace

namespace {

// An update on mobile data above --mobile-data-prompt stops at the size prompt; --yes goes on.
TEST(RunCommandTest, TheSizePromptOnMobileDataAndYes)
{
    TestSupport::TempDir folder;
    const ServedGame served(folder.path());
    const std::string address = served.address();
    // Kept as one list because the same build runs twice into the same output folder, and the
    // second release takes the place of the first.
    const std::vector<std::string> build = {"release", "build", "--content", (folder / "content").string(), "--modules",
        (folder / "lua").string(), "--out", (folder / "release").string(), "--cdn", address + "/content"};
    ASSERT_EQ(RunPreupdate(build).status, 0);
    // The installed app holds the first release; the server then offers a second with one more file.
    std::filesystem::copy_file(folder / "release" / "device" / "base.apk", folder / "base.apk");
    TestSupport::WriteFile(folder / "content" / "data" / "b.json", "[1, 2, 3]");
    ASSERT_EQ(RunPreupdate(build).status, 0);
    const std::string package = (folder / "base.apk").string();

    // With a threshold of 0 even the 9 bytes of b.json lead to the prompt. In megabytes they round
    // to 0.00, which is the size the message shows.
    const auto asked = RunPreupdate({"run", "--quiet", "--timeout", "30", "--network", "carrier",
        "--mobile-data-prompt", "0", "--device", (folder / "phone").string(), "--package", package});
    EXPECT_EQ(asked.status, 2) << asked.out << asked.err;
    EXPECT_NE(asked.out.find("!! alert (download size): 当前使用移动数据网络,本次更新需要下载0.00MB,是否继续?"),
        std::string::npos)
        << asked.out;

    // A second phone again starts from the first release, so it meets the same prompt. --yes
    // answers it but does not hide it, and the launch then ends with status 0.
    const auto confirmed = RunPreupdate({"run", "--quiet", "--timeout", "30", "--network", "carrier",
        "--mobile-data-prompt", "0", "--yes", "--device", (folder / "phone2").string(), "--package", package});
    EXPECT_EQ(confirmed.status, 0) << confirmed.out << confirmed.err;
    EXPECT_NE(confirmed.out.find("!! alert (download size): "), std::string::npos)
        << "the prompt is still shown: " << confirmed.out;
}

} // namespace
