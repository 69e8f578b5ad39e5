/*
 * Builds small releases from a two-file content folder and checks the signed manifest written
 * beside the version list. The fixture's description is the shared input: SetUp fills it so that a
 * signed build succeeds, a test then alters the few settings or files it is about, and
 * ReleaseBuilder::Build turns the result into a folder under the temporary directory. Results are
 * read back from disk, so writing and decoding are tested together. Input that cannot be released
 * is expected to end in a ReleaseInputError.
 */
#include "tools/ReleaseBuilder.h"

#include "storage/Utility.h"
#include "support/TempDir.h"
#include "tools/FileOutput.h"
#include "tools/PackSigning.h"
#include "tools/ReleaseInputError.h"

#include <gtest/gtest.h>

#include <filesystem>

using PreUpdateTools::ReleaseBuilder;
using PreUpdateTools::ReleaseDescription;
using PreUpdateTools::ReleaseInputError;
using PreUpdateTools::ReleaseLayout;
using TestSupport::WriteFile;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

class ReleaseManifestWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(content / "data/items.txt", "sword");
        // A file of zero bytes is the edge case here: it must still get a manifest entry, which
        // the first test asserts at its end.
        WriteFile(content / "backgrounds/empty.png", "");
        description.contentFolder = content;
        description.luaModules = {{.source = "return 1", .origin = "main.lua"}};
        description.updateInfo = {.cdn = "http://127.0.0.1:1/content", .loginHost = "login", .chargeHost = "pay"};
        description.launchConfiguration = PreUpdateTools::StandardLaunchConfiguration("127.0.0.1:1");
        description.buildAppPackage = false;
        // The key's presence is what makes the release a signed one. The public half stays in keys
        // for checking the signature.
        description.signingKeyPem = keys.privateKeyPem;
    }

    GameAsset::ReleaseManifest ManifestOf(const ReleaseLayout& layout) const
    {
        return GameAsset::DecodeReleaseManifest(PreUpdateTools::ReadWholeFile(layout.manifest), SIZE_MAX);
    }

    // Keep dir declared before content: members are initialised in order of declaration, and
    // content's path is made from dir.
    TestSupport::TempDir dir;
    fs::path content = dir / "authored";
    ReleaseDescription description;
    PreUpdateTools::SigningKeyPair keys = PreUpdateTools::GenerateSigningKeyPair();
};

} // namespace

TEST_F(ReleaseManifestWriterTest, ASignedReleaseSignsTheSizeCrcAndSha256OfEveryListedFile)
{
    // A fixed build time makes the defaults predictable: the number becomes 1,700,000,000 and the
    // expiry 1,700,000,000 + 2,592,000 = 1,702,592,000.
    description.manifest.buildTime = 1'700'000'000;
    const ReleaseLayout layout = ReleaseBuilder::Build(description, dir / "release");
    EXPECT_EQ(layout.manifest, dir / "release/content/ManifestAndroid.json");
    EXPECT_EQ(layout.manifestSignature, dir / "release/content/ManifestAndroid.json.sig");

    // The signature is checked against the bytes exactly as they lie on disk, not against a
    // decoded and rewritten manifest.
    const Bytes text = PreUpdateTools::ReadWholeFile(layout.manifest);
    EXPECT_TRUE(PreUpdateTools::VerifyDetached(
        text, PreUpdateTools::ReadWholeFile(layout.manifestSignature), keys.publicKeyPem));
    const auto manifest = ManifestOf(layout);
    EXPECT_EQ(manifest.releaseNumber, 1'700'000'000u) << "the build time by default";
    EXPECT_EQ(manifest.expiresAt, 1'700'000'000 + 30 * 86400) << "30 days by default";

    Bytes listBytes = PreUpdateTools::ReadWholeFile(layout.versionList);
    const auto list = GameAsset::Utility::ReadFileVersion(listBytes);
    std::string why;
    EXPECT_TRUE(GameAsset::ListMatchesManifest(list, manifest, why)) << why;
    EXPECT_FALSE(list.contains("ManifestAndroid.json")) << "the list does not name the manifest";
    // Hashes are worked out again from the released files, so an entry that does not fit its file
    // is found whatever the list says.
    for (const auto& [name, entry] : manifest.files)
        EXPECT_EQ(entry.sha256, Tessera::Common::Sha256Of(PreUpdateTools::ReadWholeFile(layout.contentFolder / name)))
            << name;
    // The loop above would also pass over an empty map; this lookup shows that the map is filled.
    EXPECT_TRUE(manifest.files.contains("backgrounds/empty.png"));
}

TEST_F(ReleaseManifestWriterTest, TheReleaseNumberFollowsThePreviousReleaseOrIsGiven)
{
    // A given number wins over the build time, so the release is 41 and not 1000. Two days give an
    // expiry of 1000 + 172,800 = 173,800.
    description.manifest.releaseNumber = 41;
    description.manifest.expiresDays = 2;
    description.manifest.buildTime = 1000;
    const ReleaseLayout first = ReleaseBuilder::Build(description, dir / "r41");
    EXPECT_EQ(ManifestOf(first).releaseNumber, 41u);
    EXPECT_EQ(ManifestOf(first).expiresAt, 1000 + 2 * 86400);

    // With no number given, the previous release decides: 41 + 1 = 42, although the build time is
    // still 1000.
    description.manifest.releaseNumber.reset();
    description.manifest.previousRelease = dir / "r41";
    EXPECT_EQ(ManifestOf(ReleaseBuilder::Build(description, dir / "r42")).releaseNumber, 42u);

    // The first row gives 41 again after release 41, so an equal number is refused and not just a
    // lower one.
    const struct {
        const char* name;
        std::optional<std::uint64_t> number;
        fs::path previous;
        const char* problem;
    } kRefused[] = {
        {"a number not above the previous one", 41, dir / "r41", "the new release must have a higher one"},
        {"a previous release without a manifest", std::nullopt, dir / "nowhere",
            "the previous release has no manifest"},
    };
    for (const auto& c : kRefused) {
        SCOPED_TRACE(c.name);
        description.manifest.releaseNumber = c.number;
        description.manifest.previousRelease = c.previous;
        try {
            ReleaseBuilder::Build(description, dir / "refused");
            ADD_FAILURE() << "built";
        } catch (const ReleaseInputError& error) {
            EXPECT_NE(std::string(error.what()).find(c.problem), std::string::npos) << error.what();
        }
        // The rows share one output folder, so this also ensures that the second row does not
        // start on remains of the first.
        EXPECT_FALSE(fs::exists(dir / "refused"));
    }
}

TEST_F(ReleaseManifestWriterTest, AnUnsignedReleaseHasNoManifest)
{
    // Without a key the build still succeeds; the layout reports an empty manifest path.
    description.signingKeyPem.reset();
    const ReleaseLayout layout = ReleaseBuilder::Build(description, dir / "release");
    EXPECT_TRUE(layout.manifest.empty());
    EXPECT_FALSE(fs::exists(dir / "release/content/ManifestAndroid.json"));
}

TEST_F(ReleaseManifestWriterTest, AuthoredContentMayNotHoldTheManifestsName)
{
    // The release writes its own file of this name into the same content folder, so an authored
    // one would collide with it.
    WriteFile(content / "ManifestAndroid.json", "{}");
    EXPECT_THROW(ReleaseBuilder::Build(description, dir / "release"), ReleaseInputError);
}
