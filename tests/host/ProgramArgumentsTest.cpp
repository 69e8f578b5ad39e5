/*
 * Runs the preupdate program as a user would and checks its command line from outside, by exit
 * status, stdout and stderr. Two tests walk tables, one of bad argument lists with a piece of the
 * expected error and one of commands asked for help; the third takes away the display and asks for
 * a window. Bad arguments must give status 1 with the reason on stderr, while help must give
 * status 0 with its text on stdout.
 */
#include "host/ProgramRun.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

using HostTests::RunPreupdate;

namespace {

// The cases share one folder and run in table order, so a case that left files behind would be
// seen by those after it.
TEST(ProgramArgumentsTest, EveryKindOfBadArgumentEndsWithStatusOneAndSaysWhat)
{
    TestSupport::TempDir folder;
    // The length is given because the text holds zero bytes: 9 letters and 2 zeros make 11, where
    // a plain C string would end after the 9. The file gives the cases a path that exists, so they
    // fail for the reason under test and not for a missing file.
    TestSupport::WriteFile(folder / "list.json", std::string("GCODEDATA\0\0", 11));
    const std::string list = (folder / "list.json").string();
    // `message` is a part of stderr, not the whole, so it can leave out the temporary folder's
    // changing path.
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Numbers sit just past or well past a limit: 4294967296 is 2^32, one more than 32 bits can
    // hold, and 70000 is above the highest port, 65535. Port 0 passes the range check, so that
    // last case gets as far as the folder's contents. Paths named "missing" are not created here,
    // and `list` also serves as a file where a folder is wanted.
    const std::vector<Case> cases{
        {{}, "a command is required"},
        {{"launch"}, "unknown command 'launch' (commands:"},
        {{"versions", "show", list}, "unknown command 'show' for 'preupdate versions' (commands: dump, diff"},
        {{"versions", "dump", "--colour", list}, "--colour"},
        {{"versions", "dump"}, "FILE is required"},
        {{"versions", "dump", list, list}, "not expected"},
        {{"versions", "dump", "--xor-key", "0xZZ", list}, "--xor-key: '0xZZ' is not a 32-bit number"},
        {{"versions", "dump", "--xor-key", "4294967296", list}, "--xor-key: '4294967296' is not a 32-bit number"},
        {{"versions", "dump", (folder / "missing.json").string()}, "missing.json: no such file"},
        {{"versions", "dump", folder.str()}, ": not a regular file"},
        {{"versions", "diff", "--channel", "twelve", list, list}, "--channel"},
        {{"codepack", "list"}, "FILE is required"},
        {{"serve"}, "--release is required"},
        {{"run"}, "--device is required"},
        {{"release"}, "A subcommand is required"},
        {{"release", "build", "--content", folder.str(), "--modules", folder.str()}, "--out is required"},
        {{"release", "build", "--content", folder.str(), "--modules", folder.str(), "--out", (folder / "o").string(),
             "--platform", "wp8"},
            "--platform: wp8 not in"},
        {{"release", "build", "--content", folder.str(), "--modules", folder.str(), "--out", (folder / "o").string(),
             "--cdn", "127.0.0.1/content"},
            "--cdn 127.0.0.1/content: not an http:// or https:// address"},
        {{"versions", "build", (folder / "missing").string(), "-o", list}, "missing: not a folder"},
        {{"codepack", "build", "-o", (folder / "p.pak").string(), (folder / "missing").string()},
            "missing: no such file"},
        {{"run", "--device", folder.str(), "--code-pack-key", "abc"}, "must be 64 hexadecimal digits"},
        {{"run", "--device", folder.str(), "--platform", "symbian"}, "--platform: symbian not in"},
        // No release is built for a desktop platform, so no launch is offered for one.
        {{"run", "--device", folder.str(), "--platform", "windows"}, "--platform: windows not in"},
        {{"run", "--device", folder.str(), "--network", "wifi"}, "--network: wifi not in"},
        {{"run", "--device", folder.str(), "--fps", "0"}, "--fps: Value 0 not in range"},
        {{"run", "--device", list}, "cannot use it as the device's folder"},
        {{"run", "--device", (folder / "phone").string(), "--package", (folder / "missing.apk").string()},
            "missing.apk: not a file"},
        {{"run", "--device", (folder / "phone").string()}, "no app package installed"},
        {{"run", "--device", (folder / "phone").string(), "--ca-file", (folder / "ca.pem").string()},
            "ca.pem: no such file"},
        {{"serve", "--release", folder.str(), "--port", "70000"}, "--port: Value 70000 not in range"},
        {{"serve", "--release", (folder / "missing").string()}, "missing: not a folder"},
        {{"serve", "--release", folder.str(), "--port", "0"}, "not a release folder"},
    };
    // EXPECT is used rather than ASSERT so that one failing case does not hide the rest; `shown`
    // names the case in the failure text.
    for (const auto& c : cases) {
        const auto result = RunPreupdate(c.arguments);
        std::string shown;
        for (const auto& argument : c.arguments)
            shown += argument + " ";
        EXPECT_EQ(result.status, 1) << shown;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << shown << "\nstderr: " << result.err;
        // Nothing may reach stdout, where a caller reading the results would take an error for
        // output.
        EXPECT_EQ(result.out, "") << shown;
    }
}

TEST(ProgramArgumentsTest, AWindowWithoutADisplayIsRefusedNamingDisplay)
{
    TestSupport::TempDir folder;
    // Both variables are emptied, so the result is the same when the tests run inside an X11 or
    // Wayland desktop session. The expected message shows that an empty DISPLAY counts as not set.
    const auto result = HostTests::RunPreupdateWithEnvironment(
        {"run", "--window", "--device", (folder / "phone").string()}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
        "preupdate: error: --window: no display to open a window on (DISPLAY is not set); --screenshots draws the "
        "screen without one\n");
}

TEST(ProgramArgumentsTest, EveryCommandExplainsItselfWithExamples)
{
    // The empty entry is the program itself, without a command.
    const std::vector<std::vector<std::string>> commands{
        {},
        {"versions", "dump"},
        {"versions", "diff"},
        {"codepack", "list"},
        {"serve"},
        {"run"},
        {"demo"},
        {"release", "build"},
        {"release", "keygen"},
        {"versions", "build"},
        {"codepack", "build"},
    };
    // Copied, not referenced, because the table is const and --help is appended to the list.
    for (auto arguments : commands) {
        arguments.push_back("--help");
        const auto result = RunPreupdate(arguments);
        // Help must win over missing required options: "serve" alone ends with status 1 for want
        // of --release, but with --help it must succeed.
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.out.find("Example"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("Usage: preupdate"), std::string::npos) << result.out;
    }
}

} // namespace
