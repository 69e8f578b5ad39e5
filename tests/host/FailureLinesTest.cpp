// Failures the program meets say what failed, where and why: the problems a launch logs, and one
// error line for a command that cannot do its work.
#include "host/ProgramRun.h"
#include "host/ReleaseServer.h"

#include "support/LoopbackSockets.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <sstream>

using HostTests::RunPreupdate;
using TestSupport::WriteFile;

namespace {

namespace fs = std::filesystem;

// A small game released into `folder`/release and served there by the development server.
struct ServedRelease {
    // The address has to be known before the build, because the build writes it into the release
    // through --cdn. So the server is bound first, with port 0 asking the system for a free port,
    // and the folder it serves is filled only in the body.
    explicit ServedRelease(const fs::path& folder)
        : server(folder / "release", [](const std::string&) {})
        , port(server.Bind("127.0.0.1", 0))
    {
        server.Start();
        // One content file and one Lua module that registers the scene 'gamemain' are enough for a
        // launch to reach its end.
        WriteFile(folder / "content" / "data" / "a.json", "{}");
        WriteFile(folder / "lua" / "scene.lua", "engine.register_scene('gamemain', function(scene) end)\n");
        const auto built = RunPreupdate({"release", "build", "--content", (folder / "content").string(), "--modules",
            (folder / "lua").string(), "--out", (folder / "release").string(), "--cdn", address() + "/content"});
        // EXPECT and not ASSERT: a fatal assertion returns from the function, which GoogleTest
        // does not allow in a constructor. After a failed build the test therefore goes on, with
        // the failure recorded.
        EXPECT_EQ(built.status, 0) << built.err;
        package = (folder / "release" / "device" / "base.apk").string();
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port); }

    // Declared before `port`, whose initialiser calls server.Bind; members are initialised in the
    // order of their declaration, so swapping the two would use the server before it exists.
    PreUpdateHost::ReleaseServer server;
    const int port;
    std::string package;
};

// Picks the events of one kind out of a --json run, in the order they were printed. The parser is
// told not to throw, so a line that is not JSON is passed over, and an object without an "event"
// counts as kind "".
std::vector<nlohmann::json> EventsOf(const std::string& out, const std::string& kind)
{
    std::vector<nlohmann::json> events;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_discarded() && event.value("event", "") == kind)
            events.push_back(event);
    }
    return events;
}

// Each case breaks the update address in another way: the scheme, the port, the script's name. The
// first problem reported must then carry the full address and a cause that fits, and the summary
// must call the update check failed.
TEST(FailureLinesTest, AnUpdateAddressThatFailsIsNamedWithItsCause)
{
    TestSupport::TempDir folder;
    const ServedRelease served(folder.path());
    struct Case {
        std::string name;
        std::string updateUrl;
        std::string cause; // a part of it
        std::string updateCheck;
    };
    // Built on a port that was found unused, so the connection is refused at once by this machine
    // and no outside network is needed.
    const std::string closed =
        "http://127.0.0.1:" + std::to_string(TestSupport::UnusedLoopbackPort()) + "/getPreUpdate.php";
    // The causes are fragments, so the rest of the wording may vary: "onnect" fits both "Connect"
    // and "connect".
    const std::vector<Case> cases{
        {"a typo in the scheme", "htpp://127.0.0.1:" + std::to_string(served.port) + "/getPreUpdate.php", "htpp",
            "failed: "},
        {"a port nobody listens on", closed, "onnect", "failed: "},
        {"a script that is not there", served.address() + "/getPreUpdat.php", "404", "failed: "},
    };
    int device = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A device folder of its own for each case (phone1, phone2, phone3), so that no launch
        // starts from what an earlier one left.
        const std::string phone = (folder / ("phone" + std::to_string(++device))).string();
        const auto result = RunPreupdate({"run", "--json", "--timeout", "60", "--device", phone, "--package",
            served.package, "--update-url", c.updateUrl});
        const auto problems = EventsOf(result.out, "problem");
        // Fatal, because front() on an empty vector is undefined.
        ASSERT_FALSE(problems.empty()) << result.out;
        const auto& first = problems.front();
        // rfind(text, 0) can match only at position 0, which makes it a test for "starts with".
        // The launch adds its query to the address, so what follows "?appid=" is left open.
        EXPECT_EQ(first.value("url", "").rfind(c.updateUrl + "?appid=", 0), 0u) << first.dump();
        EXPECT_NE(first.value("cause", "").find(c.cause), std::string::npos) << first.dump();
        EXPECT_EQ(first.value("what", "").rfind("the update-info request", 0), 0u) << first.dump();
        // Six attempts, one line.
        EXPECT_EQ(
            std::count_if(problems.begin(), problems.end(), [&](const auto& p) { return p["text"] == first["text"]; }),
            1);
        // A launch whose update check failed still ends with a summary, and with exactly one.
        const auto summary = EventsOf(result.out, "summary");
        ASSERT_EQ(summary.size(), 1u) << result.out;
        EXPECT_EQ(summary[0].value("updateCheck", "").rfind(c.updateCheck, 0), 0u) << summary[0].dump();
    }

    // The same on the terminal's lines, and a launch that updates says so.
    const auto lines =
        RunPreupdate({"run", "--timeout", "60", "--device", (folder / "phone1").string(), "--update-url", closed});
    // This run names no --package: phone1 was given one by the first case above. Only the address
    // differs, now the closed port.
    EXPECT_NE(lines.out.find("!! warning: the update-info request brought no answer: " + closed + "?appid="),
        std::string::npos)
        << lines.out;
    // The counterpart with a working address and a fresh device. The package comes from the very
    // release being served, so there is nothing to update.
    const auto fine = RunPreupdate({"run", "--timeout", "60", "--device", (folder / "fine").string(), "--package",
        served.package, "--update-url", served.address() + "/getPreUpdate.php"});
    EXPECT_EQ(fine.status, 0) << fine.out;
    EXPECT_NE(fine.out.find("  update:     up to date\n"), std::string::npos) << fine.out;
}

// One "preupdate: error:" line and exit status 1, never an abort.
void ExpectOneErrorLine(const HostTests::ProgramResult& result, const std::string& part)
{
    // The prefix at position 0 together with a single line break means that standard error holds
    // that one line and nothing before or after it. `part` is what the line must name, such as the
    // file or the reason.
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err.rfind("preupdate: error: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find(part), std::string::npos) << result.err;
}

TEST(FailureLinesTest, AContentFileThatCannotBeReadEndsInOneErrorLine)
{
    TestSupport::TempDir folder;
    WriteFile(folder / "content" / "data" / "a.json", "{}");
    WriteFile(folder / "lua" / "scene.lua", "engine.register_scene('gamemain', function(scene) end)\n");
    // Placed beside a readable file, so the build has valid content and fails on this one file
    // alone.
    const fs::path unreadable = folder / "content" / "data" / "secret.bin";
    // Permission bits do not stop root, so taking them away would leave the file readable when the
    // tests run as root, as they often do in containers. Root gets a link to a file whose first
    // bytes belong to no mapped memory, where the read itself fails.
    if (::geteuid() == 0) {
        fs::create_symlink("/proc/self/mem", unreadable); // even root cannot read its start
    } else {
        WriteFile(unreadable, "x");
        fs::permissions(unreadable, fs::perms::none);
    }
    const auto result = RunPreupdate({"release", "build", "--content", (folder / "content").string(), "--modules",
        (folder / "lua").string(), "--out", (folder / "release").string()});
    ExpectOneErrorLine(result, "secret.bin");
    // The failed build must not leave an output folder that could pass for a finished release.
    EXPECT_FALSE(fs::exists(folder / "release"));
}

TEST(FailureLinesTest, AnOutputFolderThatTakesNoFileEndsInOneErrorLine)
{
    TestSupport::TempDir folder;
    WriteFile(folder / "content" / "data" / "a.json", "{}");
    WriteFile(folder / "lua" / "scene.lua", "engine.register_scene('gamemain', function(scene) end)\n");
    fs::create_directories(folder / "locked");
    // Locked only after it was created, and destroyed before `folder`, which holds it.
    const TestSupport::ReadOnlyFolder locked(folder / "locked");
    // Where writes get through in spite of the lock, as they can for root, the build would succeed
    // and the test would prove nothing, so it is skipped.
    if (!locked.refusesWrites())
        GTEST_SKIP() << "this file system lets the process write anywhere";
    const auto result = RunPreupdate({"release", "build", "--content", (folder / "content").string(), "--modules",
        (folder / "lua").string(), "--out", (folder / "locked" / "release").string()});
    // The error has to name the output folder the user asked for, which lies inside the locked
    // one.
    ExpectOneErrorLine(result, (folder / "locked" / "release").string());
}

TEST(FailureLinesTest, ADeviceFolderThatTakesNoFileIsRefusedBeforeTheLaunch)
{
    TestSupport::TempDir folder;
    const ServedRelease served(folder.path());
    // A first, normal launch installs the package and creates phone/files. Without it there would
    // be no folder to lock, and the second run, which names no package, would have nothing to
    // start.
    const auto first = RunPreupdate({"run", "--quiet", "--device", (folder / "phone").string(), "--package",
        served.package, "--update-url", served.address() + "/getPreUpdate.php"});
    ASSERT_EQ(first.status, 0) << first.out;
    const TestSupport::ReadOnlyFolder locked(folder / "phone" / "files");
    if (!locked.refusesWrites())
        GTEST_SKIP() << "this file system lets the process write anywhere";
    const auto result =
        RunPreupdate({"run", "--quiet", "--device", (folder / "phone").string()}, {}, std::chrono::seconds(20));
    ExpectOneErrorLine(result, "takes no new file");
    // Even a --quiet launch prints its summary, so empty output shows that the run was refused
    // before a launch began.
    EXPECT_EQ(result.out, "") << "no launch was started";

    // The name ends in .apk but the content is plain text, so the refusal must come from looking
    // inside the file.
    WriteFile(folder / "not-a-package.apk", "not a zip");
    ExpectOneErrorLine(RunPreupdate({"run", "--device", (folder / "other").string(), "--package",
                                        (folder / "not-a-package.apk").string()},
                           {}, std::chrono::seconds(20)),
        "not an Android package");
}

} // namespace
