/*
 * Builds chains of releases from an authored folder that changes between builds, and checks which
 * patches the newest one offers and that applying them yields the current file. Release takes a
 * snapshot of the folder, ListOf and IndexOf read a snapshot's version list and patch index, and
 * Applied joins them to play the part of a phone that updates. Order matters throughout: a file
 * has to be written before the Release call that should contain it. Random text with fixed seeds
 * makes the sizes and differences repeatable.
 */
#include "tools/ReleasePatches.h"

#include "delta/PatchApplier.h"
#include "delta/PatchError.h"
#include "storage/Utility.h"
#include "support/RandomText.h"
#include "support/TempDir.h"
#include "tools/FileOutput.h"
#include "tools/ReleaseBuilder.h"
#include "tools/ReleaseInputError.h"
#include "tools/VersionListWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using GameAsset::VersionDictionary;
using PreUpdateTools::ReleaseBuilder;
using PreUpdateTools::ReleaseDescription;
using PreUpdateTools::ReleaseInputError;
using Tessera::Delta::PatchIndex;
using TestSupport::RandomText;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

VersionDictionary ListOf(const fs::path& release)
{
    auto bytes = PreUpdateTools::ReadWholeFile(release / "content" / "FileVersionAndroid.json");
    return GameAsset::Utility::ReadFileVersion(bytes);
}

// Use this only for a release built with earlier ones; a release without them has no
// PatchesAndroid.json to read.
PatchIndex IndexOf(const fs::path& release)
{
    const auto bytes = PreUpdateTools::ReadWholeFile(release / "content" / "PatchesAndroid.json");
    return Tessera::Delta::ParsePatchIndex(bytes);
}

class ReleasePatchesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_description.contentFolder = m_content;
        m_description.buildAppPackage = false;
        m_description.metadataImages = {{'i', 'm', 'g'}};
        m_description.luaModules = {{.source = "return 1", .origin = "main.lua"}};
        m_description.updateInfo = {.cdn = "http://127.0.0.1:1/content", .loginHost = "login", .chargeHost = "pay"};
        m_description.launchConfiguration = PreUpdateTools::StandardLaunchConfiguration("127.0.0.1:1");
    }

    // The release `name` of the authored content as it stands, patched from `previous`.
    fs::path Release(const std::string& name, std::vector<fs::path> previous = {})
    {
        // Assigned on each call, so a call without earlier releases also clears those left in the
        // shared description by the call before.
        m_description.patches.previousReleases = std::move(previous);
        ReleaseBuilder::Build(m_description, m_folder / name);
        return m_folder / name;
    }

    // What a phone holding `release`'s files gets by applying `newer`'s patch for `name`.
    std::string Applied(const fs::path& release, const fs::path& newer, const std::string& name)
    {
        const VersionDictionary newList = ListOf(newer);
        // The choice rests on three things: the new list entry, the entry the phone holds now, and
        // the newer release's index. An empty patch means that the whole file has to be fetched.
        const auto fetched = PreUpdateTools::FetchOf(newList.at(name), ListOf(release).at(name), IndexOf(newer));
        if (!fetched.patch)
            return "no patch";
        const fs::path out = m_folder / "applied";
        // Tests call this more than once with the same output path, so a file left by an earlier
        // call must not pass for this one's result.
        fs::remove(out);
        // The old bytes come from the phone's release and the patch from the newer one, while the
        // expected size and checksum are those of the new list.
        Tessera::Delta::ApplyPatchFile(release / "content" / name, std::nullopt,
            newer / "content" / fetched.patch->patch, {newList.at(name).size, newList.at(name).crc}, {}, out);
        return ReadFile(out);
    }

    // Keep m_folder declared before m_content, whose path is made from it.
    TestSupport::TempDir m_folder;
    fs::path m_content = m_folder / "authored";
    ReleaseDescription m_description;
};

TEST_F(ReleasePatchesTest, APhoneAtEitherEarlierReleaseGetsAPatchAndOneAtAnUnknownReleaseWholeFiles)
{
    // Twenty thousand characters shared by all versions of the file keep a patch far smaller than
    // the file itself.
    const std::string level = RandomText(20000, 1);
    WriteFile(m_content / "data/level.txt", level);
    WriteFile(m_content / "data/kept.txt", "kept");
    const fs::path oldest = Release("r0");
    WriteFile(m_content / "data/level.txt", level + "0");
    const fs::path first = Release("r1");
    WriteFile(m_content / "data/level.txt", level + "01");
    const fs::path second = Release("r2");
    // The leading "2" moves the whole shared block by one character, so a patch that compared only
    // equal positions would find almost nothing to reuse.
    const std::string current = "2" + level + "012";
    WriteFile(m_content / "data/level.txt", current);
    WriteFile(m_content / "data/replaced.bin", RandomText(5000, 2));
    // r0 is left out on purpose, to get a phone whose version the index does not know. The new
    // replaced.bin has no earlier version at all.
    const fs::path third = Release("r3", {second, first});

    EXPECT_EQ(Applied(second, third, "data/level.txt"), current);
    // One patch leads from r1 straight to r3; a phone two releases behind does not have to go
    // through r2.
    EXPECT_EQ(Applied(first, third, "data/level.txt"), current);
    EXPECT_EQ(Applied(oldest, third, "data/level.txt"), "no patch") << "r0 was not given as an earlier release";
    EXPECT_EQ(IndexOf(third).count("data/kept.txt"), 0u) << "an unchanged file needs no patch";

    // Patches are neither listed for download nor part of the index's own name space.
    for (const auto& [name, entry] : ListOf(third))
        EXPECT_FALSE(name.starts_with("patches/") || name == "PatchesAndroid.json") << name;
}

TEST_F(ReleasePatchesTest, KeepsOnlyPatchesSmallerThanTheFraction)
{
    WriteFile(m_content / "data/edited.txt", RandomText(10000, 3));
    WriteFile(m_content / "data/redrawn.bin", RandomText(10000, 4));
    const fs::path first = Release("r1");
    // The same length and seed give the same text again, so this file only grows by one character,
    // from 10,000 to 10,001. The other file changes its seed from 4 to 5 and shares no useful
    // content with its old version.
    WriteFile(m_content / "data/edited.txt", RandomText(10000, 3) + "!");
    WriteFile(m_content / "data/redrawn.bin", RandomText(10000, 5));
    const fs::path second = Release("r2", {first});
    const PatchIndex index = IndexOf(second);
    EXPECT_EQ(index.count("data/edited.txt"), 1u);
    EXPECT_EQ(index.count("data/redrawn.bin"), 0u) << "a wholly new file costs more as a patch than whole";
    // A patch's path is made from the file's name and its old and new checksums. Looking for it on
    // disk shows that the rejected patch was not left behind without an index entry.
    EXPECT_FALSE(fs::exists(second / "content" /
        Tessera::Delta::PatchPath(
            "data/redrawn.bin", ListOf(first).at("data/redrawn.bin").crc, ListOf(second).at("data/redrawn.bin").crc)));
}

TEST_F(ReleasePatchesTest, WithoutEarlierReleasesTheReleaseIsAsBefore)
{
    WriteFile(m_content / "data/a.txt", "a");
    const fs::path release = Release("r1");
    EXPECT_FALSE(fs::exists(release / "content" / "PatchesAndroid.json"));
    EXPECT_FALSE(fs::exists(release / "content" / "patches"));
}

TEST_F(ReleasePatchesTest, RefusesEarlierReleasesThatDoNotHoldWhatTheirListSays)
{
    WriteFile(m_content / "data/a.txt", RandomText(4000, 6));
    const fs::path first = Release("r1");
    WriteFile(m_content / "data/a.txt", RandomText(4000, 6) + "b");
    // Written into the finished release, so its version list still describes the old bytes.
    WriteFile(first / "content" / "data/a.txt", "changed after the release was built");
    // Gives the refusal's message, or "built" when nothing was thrown, so that an unexpected
    // success fails the text searches below.
    const auto refusal = [&](std::vector<fs::path> previous) -> std::string {
        try {
            Release("r2", std::move(previous));
        } catch (const ReleaseInputError& refused) {
            return refused.what();
        }
        return "built";
    };
    EXPECT_NE(refusal({first}).find("data/a.txt: the file is not the one its release's version list describes"),
        std::string::npos);
    EXPECT_FALSE(fs::exists(m_folder / "r2"));
    // The authored folder is no release and holds none either, so it cannot serve as an earlier
    // one.
    EXPECT_NE(refusal({m_content}).find("neither a release"), std::string::npos);
    // The parent folder still contains the altered r1, yet the expected message is about the
    // authored "patches" folder. That name therefore has to be checked before the earlier
    // releases' files are.
    WriteFile(m_content / "patches/mine.txt", "authored");
    EXPECT_NE(refusal({m_folder.path()}).find("patches: a release with patches writes this itself"), std::string::npos);
}

TEST_F(ReleasePatchesTest, AFolderOfReleasesGivesEachOfThem)
{
    WriteFile(m_content / "data/a.txt", RandomText(4000, 7));
    Release("history/1");
    WriteFile(m_content / "data/a.txt", RandomText(4000, 7) + "x");
    Release("history/2");
    // The parent folder stands for the releases inside it. The order of the result is part of the
    // contract: "2" comes before "1".
    const auto found = PreUpdateTools::FindPreviousReleases({m_folder / "history"}, EngineHost::Platform::Android);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].root.filename(), "2") << "newest name first";
    WriteFile(m_content / "data/a.txt", RandomText(4000, 7) + "xy");
    // The index keeps one patch for each earlier version of a file. The old versions have 4000 and
    // 4001 characters and the new one 4002, so two patches are expected.
    EXPECT_EQ(IndexOf(Release("r3", {m_folder / "history"})).at("data/a.txt").size(), 2u);
}

} // namespace
