/*
 * Runs the preupdate demo command once in a temporary folder and checks its printed report, then a
 * file it must leave behind.
 */
#include "host/ProgramRun.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using HostTests::RunPreupdate;

namespace {

// What `make demo` runs: both launches must reach the game scene, the second fetching only the
// release's changes.
TEST(DemoCommandTest, TwoLaunchesReachTheGameAndTheSecondFetchesOnlyTheChanges)
{
    TestSupport::TempDir folder;
    const auto result = RunPreupdate({"demo", "--dir", (folder / "demo").string()}, {}, std::chrono::seconds(200));

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("preupdate demo: both launches reached the game scene \"gamemain\""), std::string::npos)
        << result.out;
    const auto second = result.out.find("[5/5] second launch");
    // Stops the test if the heading is missing: the later find and substr start from this offset,
    // and substr throws when given npos.
    ASSERT_NE(second, std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  extracted:  302 files"), std::string::npos) << result.out;
    // Searching from the second launch's heading keeps a download line of the first launch from
    // matching.
    EXPECT_NE(result.out.find("  downloaded: 5 files", second), std::string::npos) << result.out.substr(second);
    // The expected text ends after three of the five names, so the other two are not checked.
    EXPECT_NE(result.out.find("5 files changed (android/gcode.pak, data/event_winter.json, data/level_001.json"),
        std::string::npos)
        << result.out;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "demo" / "release" / "device" / "base.apk"))
        << "--dir is kept";
}

} // namespace
