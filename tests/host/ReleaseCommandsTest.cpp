/*
 * Drives the release, versions and codepack commands from outside, as separate processes, and
 * judges them by exit status, printed text and the files they leave. The fixture lays out a small
 * content folder and a Lua folder in a temporary directory. Each test turns these into argument
 * lists, runs them and reads the result back, often through a second command such as versions dump
 * or codepack list. Keys and releases made by one run are fed into the next, so the order of runs
 * within a test matters.
 */
#include "host/ProgramRun.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using HostTests::RunPreupdate;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace {

namespace fs = std::filesystem;

class ReleaseCommandsTest : public ::testing::Test {
protected:
    // The tests rely on the counts here: two content files and two Lua modules. notes.txt lies
    // among the modules to show that it is left out. This method writes files and deletes nothing,
    // which matters where a test calls it again.
    void SetUp() override
    {
        WriteFile(m_folder / "content" / "data" / "a.json", R"({"a":1})");
        WriteFile(m_folder / "content" / "backgrounds" / "b.png", "not really a picture");
        WriteFile(m_folder / "lua" / "1-main.lua", "engine.register_component('Main', {})\n");
        WriteFile(m_folder / "lua" / "2-scene.lua", "engine.register_scene('gamemain', function(scene) end)\n");
        WriteFile(m_folder / "lua" / "notes.txt", "not a module");
    }

    // Gives the arguments without running them, so a test can check a failing build as easily as a
    // good one. The entries of `more` go last, and `out` is a name below the temporary folder.
    std::vector<std::string> Build(const std::string& out, std::vector<std::string> more = {}) const
    {
        std::vector<std::string> arguments{"release", "build", "--content", (m_folder / "content").string(),
            "--modules", (m_folder / "lua").string(), "--out", (m_folder / out).string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    TestSupport::TempDir m_folder;
};

TEST_F(ReleaseCommandsTest, CdnGivenTwiceNamesTheFallbackHost)
{
    const auto result =
        RunPreupdate(Build("release", {"--cdn", "http://a.test/content", "--cdn", "https://b.test/game/content"}));
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string answer = ReadFile(m_folder / "release" / "getPreUpdate.php");
    // The quotes are escaped because the inner object travels as a string inside the JSON answer.
    // The first --cdn becomes cdn, the second goes into cdnlist.
    EXPECT_NE(answer.find(R"(\"cdn\":\"http://a.test/content\",\"cdnlist\":[\"https://b.test/game/content\"])"),
        std::string::npos)
        << answer;

    // Just the second host ends in a slash, so this shows that the check covers the fallback hosts
    // as well as the first.
    const auto refused =
        RunPreupdate(Build("refused", {"--cdn", "http://a.test/content", "--cdn", "http://b.test/content/"}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--cdn http://b.test/content/: leave out the trailing \"/\""), std::string::npos)
        << refused.err;
}

TEST_F(ReleaseCommandsTest, BuildsAReleaseAStaticServerCanPublish)
{
    const auto result =
        RunPreupdate(Build("release", {"--cdn", "http://127.0.0.1:9999/game/content", "--app-id", "com.example.game"}));
    ASSERT_EQ(result.status, 0) << result.err;
    const fs::path release = m_folder / "release";

    const std::string answer = ReadFile(release / "getPreUpdate.php");
    EXPECT_NE(answer.find(R"(\"cdn\":\"http://127.0.0.1:9999/game/content\")"), std::string::npos) << answer;
    // With --app-id the answer is also written below apps, byte for byte the same as the default
    // one.
    EXPECT_EQ(ReadFile(release / "apps" / "com.example.game" / "getPreUpdate.php"), answer);
    EXPECT_TRUE(fs::is_regular_file(release / "device" / "base.apk"));

    // The list and the pack are checked through the program's own readers, so builder and reader
    // have to agree on the format.
    const auto list = RunPreupdate({"versions", "dump", (release / "content" / "FileVersionAndroid.json").string()});
    EXPECT_NE(list.out.find("data/a.json "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("backgrounds/b.png "), std::string::npos) << list.out;

    const auto pack = RunPreupdate({"codepack", "list", (release / "content" / "android" / "gcode.pak").string()});
    // Three metadata images and the two .lua files make 5. Were notes.txt packed too, the count
    // would be 6 and a number 102 would appear.
    EXPECT_NE(pack.out.find("entry count: 5 (5 file entries in the archive)"), std::string::npos) << pack.out;
    // The spaces on both sides keep a digit such as 1 from matching inside a longer number such as
    // 101.
    for (const std::string entry : {"  1  ", "  2  ", "  3  "})
        EXPECT_NE(pack.out.find(entry), std::string::npos) << "metadata image" << entry << pack.out;
    EXPECT_NE(pack.out.find("  101  "), std::string::npos) << pack.out;
    EXPECT_EQ(pack.out.find("  102  "), std::string::npos) << "notes.txt is no module: " << pack.out;
}

TEST_F(ReleaseCommandsTest, BadInputIsRefusedWithItsPathAndLeavesTheOutputAsItWas)
{
    ASSERT_EQ(RunPreupdate(Build("release")).status, 0);
    // This first good build is the reference: each refused build below aims at the same folder and
    // must leave this answer unchanged.
    const std::string before = ReadFile(m_folder / "release" / "getPreUpdate.php");

    // `spoil` damages the input just before the build, `more` holds bad arguments, and `message`
    // is the text standard error has to contain. `what` is a label for failure output.
    struct Case {
        std::string what;
        std::function<void()> spoil;
        std::vector<std::string> more;
        std::string message;
    };
    const std::vector<Case> cases{
        {"a module that does not compile", [&] { WriteFile(m_folder / "lua" / "3-broken.lua", "local x = \n"); }, {},
            "3-broken.lua"},
        {"a file name the list cannot hold", [&] { WriteFile(m_folder / "content" / "caf\xc3\xa9.txt", "x"); }, {},
            "caf"},
        {"a missing content folder", [&] { fs::rename(m_folder / "content", m_folder / "gone"); }, {}, "content"},
        {"a cdn with a trailing slash", [] {}, {"--cdn", "http://127.0.0.1/content/"},
            "--cdn http://127.0.0.1/content/"},
        {"a missing signing key", [] {}, {"--sign-key", (m_folder / "missing.pem").string()},
            "missing.pem: no such file"},
    };
    for (const auto& c : cases) {
        // Each case has to start from good input, or the damage of an earlier one could cause the
        // refusal. SetUp writes the standard files back, even after the content folder was renamed
        // away, but leaves added files alone, so the removals below take those out. The error_code
        // overloads keep a failed removal from throwing.
        SetUp();
        std::error_code ignored;
        fs::remove(m_folder / "lua" / "3-broken.lua", ignored);
        fs::remove(m_folder / "content" / "caf\xc3\xa9.txt", ignored);
        fs::remove_all(m_folder / "gone", ignored);
        c.spoil();
        const auto result = RunPreupdate(Build("release", c.more));
        EXPECT_EQ(result.status, 1) << c.what;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
        EXPECT_EQ(ReadFile(m_folder / "release" / "getPreUpdate.php"), before) << c.what;
    }
}

TEST_F(ReleaseCommandsTest, KeygenMakesAKeyThatSignsTheCodePackAndNeverOverwritesUnasked)
{
    const std::string key = (m_folder / "keys" / "pack.pem").string();
    fs::create_directories(m_folder / "keys");
    const auto made = RunPreupdate({"release", "keygen", "-o", key});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(ReadFile(key).find("PRIVATE KEY"), std::string::npos);
    EXPECT_NE(ReadFile(key + ".pub").find("PUBLIC KEY"), std::string::npos);
    // The mask keeps the group and other bits, and none of them may be set: the private key is
    // readable by its owner alone.
    EXPECT_EQ(fs::status(key).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    EXPECT_NE(made.out.find("--code-pack-key "), std::string::npos) << made.out;

    // The same path again without --force: the key exists by now, so the second keygen must stop
    // instead of replacing it.
    const auto again = RunPreupdate({"release", "keygen", "-o", key});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already exists; give --force"), std::string::npos) << again.err;

    ASSERT_EQ(RunPreupdate(Build("signed", {"--sign-key", key})).status, 0);
    EXPECT_EQ(fs::file_size(m_folder / "signed" / "content" / "android" / "gcode.pak.sig"), 64u);
}

TEST_F(ReleaseCommandsTest, ASignedReleaseHasANumberedManifestThatVersionsDumpShows)
{
    const std::string key = (m_folder / "pack.pem").string();
    ASSERT_EQ(RunPreupdate({"release", "keygen", "-o", key}).status, 0);
    const auto built = RunPreupdate(Build("r41",
        {"--sign-key", key, "--release-number", "41", "--expires-days", "7", "--cdn", "http://a.test/content", "--cdn",
            "http://b.test/content"}));
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.out.find("ManifestAndroid.json (signed): release 41, expires "), std::string::npos) << built.out;
    EXPECT_EQ(fs::file_size(m_folder / "r41" / "content" / "ManifestAndroid.json.sig"), 64u);
    EXPECT_NE(ReadFile(m_folder / "r41" / "getPreUpdate.php").find(R"(\"cdnlist\":[\"http://b.test/content\"])"),
        std::string::npos)
        << "one release for both hosts: the manifest names no host";

    const std::string list = (m_folder / "r41" / "content" / "FileVersionAndroid.json").string();
    const auto dumped = RunPreupdate({"versions", "dump", list});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    // rfind with position 0 can match only at the very start, so the release line must open the
    // dump. The command is given just the path of the list, not the number.
    EXPECT_EQ(dumped.out.rfind("# release 41, expires ", 0), 0u) << dumped.out;
    EXPECT_NE(dumped.out.find("data/a.json "), std::string::npos) << dumped.out;
    const auto json = RunPreupdate({"versions", "dump", "--json", list});
    EXPECT_NE(json.out.find("\"release\": 41"), std::string::npos) << json.out;

    // No number is given here: with --previous pointing at release 41, the new one becomes 41 + 1
    // = 42.
    const auto next = RunPreupdate(Build("r42", {"--sign-key", key, "--previous", (m_folder / "r41").string()}));
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.out.find("release 42, expires "), std::string::npos) << next.out;

    // In turn: a number without a key, a lifetime of zero days, and a number equal to that of the
    // previous release. 42 after 42 is refused because the new number must be strictly higher.
    const struct {
        std::vector<std::string> more;
        const char* message;
    } kRefused[] = {
        {{"--release-number", "3"}, "give --sign-key too"},
        {{"--sign-key", key, "--expires-days", "0"}, "--expires-days"},
        {{"--sign-key", key, "--previous", (m_folder / "r42").string(), "--release-number", "42"},
            "must have a higher one"},
    };
    // The cases share one output name, so a folder left behind by one of them would also fail
    // those after it.
    for (const auto& c : kRefused) {
        const auto refused = RunPreupdate(Build("refused", c.more));
        EXPECT_NE(refused.status, 0);
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(m_folder / "refused"));
    }
}

TEST_F(ReleaseCommandsTest, ListAndPackBuiltByTheirCommandsReadBack)
{
    // The list is written into the very folder it describes, hence the check below that its own
    // name is absent.
    const std::string list = (m_folder / "content" / "FileVersionAndroid.json").string();
    const auto built = RunPreupdate({"versions", "build", (m_folder / "content").string(), "-o", list});
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_NE(built.out.find("2 entries"), std::string::npos) << built.out;
    const auto dumped = RunPreupdate({"versions", "dump", list});
    // The 18 characters are "backgrounds/b.png" plus one space. They show that backgrounds comes
    // ahead of data, although SetUp writes the data file first.
    EXPECT_EQ(dumped.out.substr(0, dumped.out.find('\n')).substr(0, 18), "backgrounds/b.png ");
    EXPECT_EQ(dumped.out.find("FileVersionAndroid.json"), std::string::npos)
        << "the list leaves itself out: " << dumped.out;

    WriteFile(m_folder / "meta", "metadata");
    const std::string pack = (m_folder / "gcode.pak").string();
    const auto packed = RunPreupdate({"codepack", "build", "-o", pack, "--count", "7", "--xor-key", "0x21",
        "1=" + (m_folder / "meta").string(), "100=" + (m_folder / "lua" / "1-main.lua").string()});
    ASSERT_EQ(packed.status, 0) << packed.err;
    const auto listed = RunPreupdate({"codepack", "list", pack});
    EXPECT_NE(listed.out.find("xor key 0x21"), std::string::npos) << listed.out;
    // The entry count follows --count: 7 is reported though just two entries, 1 and 100, were
    // given files. Entry 1 shows 8 bytes, the length of the word "metadata".
    EXPECT_NE(listed.out.find("entry count: 7 (2 file entries in the archive)"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("  1  8 bytes"), std::string::npos) << listed.out;

    const auto refused =
        RunPreupdate({"codepack", "build", "-o", pack, "100=" + (m_folder / "lua" / "notes.txt").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("notes.txt"), std::string::npos) << refused.err;
}

} // namespace
