// The contract between the launcher and a game team's code, as the program shows it: the
// example of docs/game-code.md reaches the game scene; code without the game scene is warned
// about when it is released and ends its launch at once with the reason.
#include "host/ProgramRun.h"
#include "host/ReleaseServer.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <sstream>

using HostTests::RunPreupdate;

namespace {

namespace fs = std::filesystem;

// PREUPDATE_SOURCE_DIR is a string set at compile time, so the example is found whatever folder
// the tests run in.
const fs::path kExample = fs::path(PREUPDATE_SOURCE_DIR) / "docs" / "game-code-example";

// A release built from `content` and `modules` into `folder`/release, served on a free port.
struct ServedRelease {
    // The three initialisers depend on each other in order: the server is bound to get a port, and
    // the build then writes that port into the release's content address. Start comes last, when
    // the build has ended.
    ServedRelease(const fs::path& folder, const fs::path& content, const fs::path& modules)
        : server(folder / "release", [](const std::string&) {})
        , port(server.Bind("127.0.0.1", 0))
        , built(RunPreupdate({"release", "build", "--content", content.string(), "--modules", modules.string(), "--out",
              (folder / "release").string(), "--cdn", "http://127.0.0.1:" + std::to_string(port) + "/content"}))
    {
        server.Start();
    }
    PreUpdateHost::ReleaseServer server;
    const int port;
    // Kept whole, since the tests look at the build's exit status and at the warnings on its
    // standard error.
    const HostTests::ProgramResult built;
};

// Strict on purpose: parse throws on a line that is not JSON, so stray text in the output of a
// --json run fails the test.
std::vector<nlohmann::json> Events(const std::string& out)
{
    std::vector<nlohmann::json> events;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        events.push_back(nlohmann::json::parse(line));
    return events;
}

// A file that cannot be opened gives an empty string, which then fails the searches made in it.
std::string FileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(GameCodeTest, TheDocumentedExampleIsReleasedAndEntersTheGameScene)
{
    TestSupport::TempDir folder;
    const ServedRelease served(folder.path(), kExample / "content", kExample / "lua");
    ASSERT_EQ(served.built.status, 0) << served.built.err;
    // The build warns when no module mentions the game scene, so an empty standard error also
    // shows that this check found it.
    EXPECT_EQ(served.built.err, "") << "the example registers the game scene";

    const auto result = RunPreupdate({"run", "--json", "--timeout", "60", "--device", (folder / "phone").string(),
        "--package", (folder / "release" / "device" / "base.apk").string()});

    ASSERT_EQ(result.status, 0) << result.out << result.err;
    const auto events = Events(result.out);
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    // The summary is the last line a launch prints.
    const nlohmann::json& summary = events.back();
    EXPECT_EQ(summary["outcome"], "gamemain");
    EXPECT_EQ(summary["metadataImages"], 3);
    EXPECT_EQ(summary["codeModules"], 2);
    EXPECT_EQ(summary["moduleFailures"], 0);
    // The example's own messages go to the device's log file and not to standard output; the
    // summary says where that file is.
    const std::string log = FileText(summary["logFile"].get<std::string>());
    EXPECT_NE(log.find("example: hot-fix hook 187008 taken over"), std::string::npos) << log;
    // The line shows that the example's code ran inside the scene and saw the content address of
    // this server. The port is left out, as it changes from run to run.
    EXPECT_NE(log.find("example: Hello, gamemain on GameRoot, content from http://127.0.0.1:"), std::string::npos)
        << log;
    EXPECT_NE(log.find("example: first frame of the game at "), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(folder / "phone" / "files" / "Bundles" / "1.0.0.version")) << "the hook kept the cache";
}

TEST(GameCodeTest, CodeWithoutTheGameSceneIsWarnedAboutAndItsLaunchEndsAtOnceWithTheReason)
{
    TestSupport::TempDir folder;
    // A valid module that only prints: the code loads without an error, and the missing scene is
    // the only thing wrong.
    TestSupport::WriteFile(folder / "lua" / "main.lua", "print(\"team code\")\n");
    TestSupport::WriteFile(folder / "content" / "data" / "a.txt", "a");
    const ServedRelease served(folder.path(), folder / "content", folder / "lua");
    ASSERT_EQ(served.built.status, 0) << served.built.err;
    // The build still succeeds with status 0; the missing scene earns a warning that names the
    // module folder, and the launch is where it becomes an error.
    EXPECT_NE(served.built.err.find("preupdate: warning: no module in " + (folder / "lua").string() +
                  " mentions the game scene \"gamemain\" and there is no gamemain.scene.json"),
        std::string::npos)
        << served.built.err;
    const std::string package = (folder / "release" / "device" / "base.apk").string();
    // Shared by both runs below, so the text for people and the JSON for scripts must give the
    // same reason word for word.
    const std::string reason = "no scene 'gamemain': the code modules registered none (scenes registered: none)";

    const auto shown =
        RunPreupdate({"run", "--timeout", "60", "--device", (folder / "phone").string(), "--package", package});
    // Status 2 goes with a launch that ended at an alert, as the summary's outcome in the second
    // run shows.
    EXPECT_EQ(shown.status, 2) << shown.out << shown.err;
    EXPECT_NE(shown.out.find("!! alert (code loading): "), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("  reason:     " + reason + "\n"), std::string::npos) << shown.out;

    // The same launch again for a script, on a fresh device so that nothing is left over from the
    // first.
    const auto scripted = RunPreupdate(
        {"run", "--json", "--timeout", "60", "--device", (folder / "phone2").string(), "--package", package});
    EXPECT_EQ(scripted.status, 2) << scripted.out << scripted.err;
    // Stays at -1 if no "code" phase is reported, which the ASSERT_GE below turns into a failure
    // instead of a meaningless difference.
    double codePhase = -1;
    const auto events = Events(scripted.out);
    for (const auto& event : events)
        if (event["event"] == "phase" && event["phase"] == "code")
            codePhase = event["time"].get<double>();
    ASSERT_GE(codePhase, 0) << scripted.out;
    const nlohmann::json& summary = events.back();
    EXPECT_EQ(summary["outcome"], "alert");
    EXPECT_EQ(summary["reason"], reason);
    // The launch's whole length less the moment its code phase began: a phase at 2.0 s and an end
    // at 2.4 s give 0.4. Waiting for the 60 second limit would go far past 5.
    EXPECT_LT(summary["seconds"].get<double>() - codePhase, 5.0) << "no wait for a time limit";
}

} // namespace
