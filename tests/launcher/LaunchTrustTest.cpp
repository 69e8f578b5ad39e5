// Launches with the release's public key built in: the server list is taken only as the signed
// manifest describes it, and each file only with the SHA-256 it signed.
#include "LaunchFixture.h"

#include "delta/PatchIndex.h"
#include "delta/PatchMaker.h"
#include "launcher/PreUpdateTypes.h"
#include "storage/ReleaseManifest.h"
#include "tools/PackSigning.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <optional>

using namespace LauncherTests;
using EngineHost::LogLevel;
using GamePreUpdate::PreUpdateType;

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Whole seconds since the epoch, the unit in which this file gives a manifest's expiresAt.
std::int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// `text` with its first byte changed and its last four chosen so that its CRC-32 (and length)
// stay those of `text`: what a content server that wants to pass a CRC-32 check would send.
std::string SameCrcOtherContent(const std::string& text)
{
    const auto crcOf = [](const std::string& bytes) {
        return static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    };
    // The text needs at least five bytes: the first is changed and the last four are given up to
    // the correction, and the two must not overlap.
    std::string forged = text;
    // XOR with a nonzero value cannot give the same byte back, so the result differs from the
    // input whatever the tail becomes; 't' (0x74) becomes 'T' (0x54).
    forged[0] = static_cast<char>(forged[0] ^ 0x20);
    const std::size_t tail = forged.size() - 4;
    // Starting the tail from zero means that the bits found by the solver are the tail itself.
    for (std::size_t i = tail; i < forged.size(); ++i)
        forged[i] = 0;
    // The CRC is affine in the bits of the message: the effect of each of the last 32 bits is a
    // column, and the bits that turn the CRC into the wanted one solve a 32×32 system over GF(2).
    const std::uint32_t base = crcOf(forged);
    std::uint32_t columns[32];
    // Each tail bit is flipped alone and the change in the CRC recorded. Bit 10, for example, is
    // bit 2 of the second tail byte (10 / 8 = 1, 10 % 8 = 2). Because the CRC is affine, the
    // change made by several flips is the XOR of their columns.
    for (int bit = 0; bit < 32; ++bit) {
        std::string flipped = forged;
        flipped[tail + static_cast<std::size_t>(bit / 8)] =
            static_cast<char>(flipped[tail + static_cast<std::size_t>(bit / 8)] ^ (1 << (bit % 8)));
        columns[bit] = crcOf(flipped) ^ base;
    }
    std::uint32_t rows[32]{}; // row r: bit b is column b's bit r; bit 32 of the augmented row kept apart
    std::uint32_t wanted[32]{};
    // The tail bits have to produce exactly this change to move the CRC from that of the zeroed
    // tail to that of the input.
    const std::uint32_t difference = crcOf(text) ^ base;
    for (int r = 0; r < 32; ++r) {
        // This transposes the columns: equation r says which tail bits affect CRC bit r, and
        // wanted[r] says whether that CRC bit has to change.
        for (int b = 0; b < 32; ++b)
            rows[r] |= ((columns[b] >> r) & 1u) << b;
        wanted[r] = (difference >> r) & 1u;
    }
    // Gauss-Jordan elimination over GF(2). Row and column advance together, so column n gets its
    // pivot in row n and the finished matrix is the identity.
    for (int col = 0, row = 0; col < 32; ++col, ++row) {
        int pivot = row;
        // Rows above this one already hold the pivots of earlier columns, so the search starts at
        // the current row.
        while (pivot < 32 && !((rows[pivot] >> col) & 1u))
            ++pivot;
        // Without a pivot the system has no unique solution, and the search index would be one
        // past the end of the arrays.
        if (pivot == 32)
            throw std::logic_error("the last four bytes do not reach every CRC");
        // Both sides of an equation have to move together, or the right-hand side would belong to
        // another row.
        std::swap(rows[pivot], rows[row]);
        std::swap(wanted[pivot], wanted[row]);
        // The column is cleared above the pivot as well as below it, so no back substitution is
        // needed afterwards.
        for (int other = 0; other < 32; ++other)
            if (other != row && ((rows[other] >> col) & 1u)) {
                // Addition in GF(2) is XOR, so adding the pivot row removes this column's bit from
                // the other row.
                rows[other] ^= rows[row];
                wanted[other] ^= wanted[row];
            }
    }
    // With the matrix reduced to the identity, wanted[bit] directly says whether that tail bit is
    // set, using the same bit numbering as the columns.
    for (int bit = 0; bit < 32; ++bit)
        if (wanted[bit])
            forged[tail + static_cast<std::size_t>(bit / 8)] =
                static_cast<char>(forged[tail + static_cast<std::size_t>(bit / 8)] ^ (1 << (bit % 8)));
    // The result is checked against a freshly computed CRC, so a mistake in the solver stops the
    // test here instead of making a later refusal look right for the wrong reason.
    if (crcOf(forged) != crcOf(text) || forged == text)
        throw std::logic_error("the forgery failed");
    return forged;
}

// A test goes from SignedRelease to Publish to Launch, and compares Cache() from before and after
// where a launch must leave no trace. Publish also hands the public key to the fixture, so it has
// to run before Launch.
class LaunchTrustTest : public LaunchFixture {
protected:
    // The prepared files with their code signed (so that a launch that takes the release reaches
    // the game) and one data file changed.
    Files SignedRelease(const std::string& data) const
    {
        Files files = PreparedFiles();
        // The signatures become files of the release themselves, so the server list and the
        // manifest cover them like the code they belong to.
        for (const std::string name : {"android/gcode.pak", "android/scene/gamemain.zip"})
            files[name + ".sig"] = Text(PreUpdateTools::SignDetached(Bytes(files.at(name)), keys.privateKeyPem));
        files["data/old.txt"] = data;
        return files;
    }

    static std::string ManifestOf(const Files& files, std::uint64_t release, std::int64_t expiresAt)
    {
        GameAsset::ReleaseManifest manifest{.releaseNumber = release, .expiresAt = expiresAt, .files = {}};
        // Size and CRC-32 describe the same content as the server list does; the SHA-256 is what
        // later tells apart two bodies that agree in both.
        for (const auto& [name, content] : files)
            manifest.files[name] = {.size = static_cast<std::uint32_t>(content.size()),
                .crc = Crc(content),
                .sha256 = Tessera::Common::Sha256Of(Bytes(content))};
        return GameAsset::EncodeReleaseManifest(manifest);
    }

    // Publishes `files` with their list and a manifest of `signedFiles` (the same by default),
    // signed by `signer` unless it is empty.
    void Publish(const Files& files, std::uint64_t release, std::int64_t expiresAt,
        std::optional<std::string> signer = std::nullopt, std::optional<Files> signedFiles = std::nullopt)
    {
        PublishRelease(files);
        // Passing other signedFiles makes the list and the manifest disagree while the signature
        // itself stays valid.
        const std::string manifest = ManifestOf(signedFiles.value_or(files), release, expiresAt);
        ServeInstead("ManifestAndroid.json", manifest);
        // Leaving the signer out means the test's own key; the cases with a wrong key pass another
        // one.
        const std::string key = signer.value_or(keys.privateKeyPem);
        if (!key.empty())
            ServeInstead("ManifestAndroid.json.sig", Text(PreUpdateTools::SignDetached(Bytes(manifest), key)));
        SetUpdateAnswer(AnswerWithCdn(CdnBase()));
        // The launch is given this test's public key whoever signed, which is what makes a
        // manifest signed by another key fail.
        codePackPublicKeyForLaunch = keys.publicKeyHex;
    }

    // Every file of the cache's common area, by name.
    Files Cache() const
    {
        // Comparing two of these maps shows an added, removed or changed file alike. The common
        // folder has to exist, as the directory iterator throws otherwise, so a device is prepared
        // first.
        Files files;
        const fs::path common = deviceRoot() / "files" / "Bundles" / "common";
        for (const auto& entry : fs::recursive_directory_iterator(common))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), common).generic_string()] = TestSupport::ReadFile(entry.path());
        return files;
    }

    // Only the list, the manifest and its signature were asked for: no file of the release.
    bool NoContentRequested()
    {
        // The names are matched by substring: "Manifest" covers both ManifestAndroid.json and its
        // .sig, and any other request counts as content.
        for (const std::string& request : CdnRequests())
            if (request.find("FileVersion") == std::string::npos && request.find("Manifest") == std::string::npos)
                return false;
        return true;
    }

    // GoogleTest builds a new fixture object for each test, so each test signs with a fresh key
    // pair.
    PreUpdateTools::SigningKeyPair keys = PreUpdateTools::GenerateSigningKeyPair();
    // One day ahead (24 * 3600 = 86400 seconds), computed once for each test so that the accepted
    // manifest's expiry can be compared for equality.
    const std::int64_t kLater = Now() + 24 * 3600;
};

} // namespace

TEST_F(LaunchTrustTest, ASignedManifestIsAcceptedAndItsReleaseNumberKept)
{
    PreparedAndroid();
    const Files release = SignedRelease("new content");
    Publish(release, 7, kLater);
    Launch();
    // The launch is stopped here because the manifest is looked at before the switch to the game
    // scene.
    ASSERT_TRUE(StepUntilMessage(PreUpdateType::LoadAssembly));
    // Once the update is over its entries go to a worker with the lists; what is shown stays.
    ASSERT_NE(driver().AcceptedManifest(), nullptr);
    EXPECT_EQ(driver().AcceptedManifest()->releaseNumber, 7u);
    EXPECT_EQ(driver().AcceptedManifest()->expiresAt, kLater);
    EXPECT_TRUE(driver().AcceptedManifest()->files.empty()) << "the scene switch would free them in one frame";
    ASSERT_TRUE(StepUntilGameStarted());
    EXPECT_TRUE(log.Messages(LogLevel::Error).empty()) << log.Messages(LogLevel::Error).front();
    // The text is matched only up to the expiry time, which differs from run to run.
    EXPECT_EQ(CountLines(LogLevel::Info, "release 7 signed, expires "), 1);
    EXPECT_EQ(CachedFile("common/data/old.txt"), "new content");
    EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), VersionListOf(release));
    // The number is kept as text in the common cache, where it remains after the launch ends; a
    // later launch is measured against it.
    EXPECT_EQ(CachedFile("common/AcceptedReleaseAndroid.txt"), "7\n");
    EXPECT_FALSE(AlertShown());
}

TEST_F(LaunchTrustTest, EachRefusedManifestEndsInTheNetworkAlertWithTheCacheAsItWas)
{
    const Files release = SignedRelease("new content");
    // The same names with one content changed: published while `release` is signed, this gives a
    // list whose entry the manifest contradicts.
    Files changed = release;
    changed["data/old.txt"] = "changed after signing";
    const auto other = PreUpdateTools::GenerateSigningKeyPair();
    const struct {
        const char* name;
        std::function<void()> publish;
        // Reasons that end in a colon and a space, or in "at ", leave off the rest of the line,
        // which holds an address, an error or a time.
        const char* reason;
    } kCases[] = {
        {"signed by another key", [&] { Publish(release, 7, kLater, other.privateKeyPem); },
            "its signature is not the release key's"},
        {"no signature", [&] { Publish(release, 7, kLater, std::string()); }, "its signature could not be fetched: "},
        {"a cut signature",
            [&] {
                Publish(release, 7, kLater);
                // This replaces the valid signature that Publish has just put up, so it has to
                // come second. "short" has the 5 bytes named in the expected reason.
                ServeInstead("ManifestAndroid.json.sig", "short");
            },
            "its signature has 5 bytes instead of 64"},
        {"a list entry changed", [&] { Publish(changed, 7, kLater, std::nullopt, release); },
            "the server list does not match it: \"data/old.txt\" differs from the manifest"},
        {"a file added to the list",
            [&] {
                // The extra file goes into the served list but not into the signed set, so names
                // missing from the manifest are covered as well as entries that differ.
                Files added = release;
                added["data/extra.txt"] = "x";
                Publish(added, 7, kLater, std::nullopt, release);
            },
            "the server list does not match it: \"data/extra.txt\" is in the server list but not in the manifest"},
        {"expired", [&] { Publish(release, 7, Now() - 60); }, "it expired at "},
        {"no manifest",
            [&] {
                Publish(release, 7, kLater);
                AnswerCdnWith([](const std::string& name, const std::string&, const httplib::Request&,
                                  httplib::Response& response) {
                    // Returning false leaves the request to the normal content, so the list and
                    // the signature are still served and only the manifest is missing.
                    if (name != "ManifestAndroid.json")
                        return false;
                    response.status = 404;
                    return true;
                });
            },
            "it could not be fetched: "},
    };
    // Each case prepares its own device and resets it at the end, so a cache changed by one case
    // cannot affect the next.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        PreparedAndroid();
        c.publish();
        // Taken after the device is prepared and before the launch, so a difference later can come
        // only from the launch.
        const Files before = Cache();
        log.Clear();
        Launch();
        ASSERT_TRUE(StepUntilMessage(PreUpdateType::NetWorkError));
        EXPECT_EQ(CountLines(LogLevel::Error, std::string("the release manifest is refused: ") + c.reason), 1);
        EXPECT_TRUE(AlertShown());
        EXPECT_EQ(AlertText(), "网络错误,请检查网络");
        // The count of zero shows that the refusal comes before the files are compared, and so
        // before anything is downloaded.
        EXPECT_EQ(Count("PreCheckUpdate"), 0);
        EXPECT_EQ(Count("LoadAssembly"), 0);
        EXPECT_TRUE(NoContentRequested());
        EXPECT_EQ(Cache(), before);
        EndLaunch();
        ResetDevice();
    }
}

TEST_F(LaunchTrustTest, AnOlderReleaseAfterANewerOneIsRefused)
{
    PreparedAndroid();
    // This launch is accepted and leaves 9 as the number that later manifests are measured
    // against.
    Publish(SignedRelease("release nine"), 9, kLater);
    Launch();
    ASSERT_TRUE(StepUntilGameStarted());
    EndLaunch();
    const Files afterNine = Cache();
    EXPECT_EQ(afterNine.at("data/old.txt"), "release nine");

    // The same release again is taken; an older one, validly signed, is not.
    log.Clear();
    // An equal number has to pass, or a device could not start twice on one release; the limit is
    // therefore "older than 9" and not "9 or older".
    Launch();
    ASSERT_TRUE(StepUntilGameStarted());
    EndLaunch();
    // Release 8 has a valid signature, a matching list and an expiry in the future, so its number
    // is the one reason left to refuse it. Its data file differs too, so taking it would show in
    // the cache.
    Publish(SignedRelease("release eight"), 8, kLater);
    log.Clear();
    Launch();
    ASSERT_TRUE(StepUntilMessage(PreUpdateType::NetWorkError));
    EXPECT_EQ(
        CountLines(LogLevel::Error,
            "the release manifest is refused: its release 8 is older than the release 9 this device already accepted"),
        1);
    EXPECT_TRUE(AlertShown());
    // The comparison includes AcceptedReleaseAndroid.txt, so it also shows that the refused launch
    // did not lower the remembered number from 9 to 8.
    EXPECT_EQ(Cache(), afterNine);
}

TEST_F(LaunchTrustTest, ABodyWithTheListedCrcButAnotherSha256NeverReplacesTheCachedCopy)
{
    PreparedAndroid();
    const Files release = SignedRelease("the signed new content of the data file");
    Publish(release, 7, kLater);
    const std::string forged = SameCrcOtherContent(release.at("data/old.txt"));
    // Only the served body is swapped. The list and the signed manifest still describe the
    // release's own content.
    ServeInstead("data/old.txt", forged);
    // This secures the premise of the test: with the same CRC-32 and length, the SHA-256 is the
    // check left to tell the bodies apart.
    ASSERT_EQ(Crc(forged), Crc(release.at("data/old.txt")));
    Launch();
    ASSERT_TRUE(StepUntilMessage(PreUpdateType::DownloadError));
    // The server sends the same body every time, so it is refused ten times before DownloadError
    // is reported.
    EXPECT_EQ(CountLines(LogLevel::Error, "the body's SHA-256 is not the one the release manifest signed"), 10);
    EXPECT_TRUE(AlertShown());
    EXPECT_EQ(CachedFile("common/data/old.txt"), "old content") << "the earlier copy stays";
    // The list stays the prepared one as well, so it still describes the copy that is in the
    // cache.
    EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), PreparedList());
}

// A patched file must meet the signed SHA-256 as a downloaded one does: a patch whose result has
// the listed size and CRC-32 but other bytes falls back to the whole file.
TEST_F(LaunchTrustTest, APatchedFileIsTakenOnlyWithTheSignedSha256)
{
    // Each line ends with the offset at which it starts (the first says 0, the next 48), so no two
    // lines are the same.
    std::string data;
    while (data.size() < 4000)
        data += "the signed new content of the data file, line " + std::to_string(data.size()) + "\n";
    const auto patchTo = [](const std::string& target) {
        // The patch is made against exactly these bytes, so they have to equal the cached file;
        // the entry below states their CRC-32 and their size of 11.
        const std::string base = "old content"; // the prepared device's cached copy
        const auto patch = Tessera::Delta::MakePatch({reinterpret_cast<const std::uint8_t*>(base.data()), base.size()},
            {reinterpret_cast<const std::uint8_t*>(target.data()), target.size()});
        return std::string(patch.begin(), patch.end());
    };
    // The honest patch runs first and shows that patching works in this setup, so the fallback in
    // the second case is due to the forged result.
    for (const bool forged : {false, true}) {
        SCOPED_TRACE(forged ? "a result with the listed CRC-32 and other bytes" : "the signed result");
        PreparedAndroid();
        const Files release = SignedRelease(data);
        Publish(release, 7, kLater);
        // The forged patch is well formed and really produces the other text. Its own size and
        // CRC-32 and the target CRC-32 in the entry all hold, so nothing before the SHA-256 of the
        // result gives it away.
        const std::string patch = patchTo(forged ? SameCrcOtherContent(data) : data);
        const Tessera::Delta::PatchEntry entry{.baseCrc32 = Crc("old content"),
            .baseSize = 11,
            .patch = Tessera::Delta::PatchPath("data/old.txt", Crc("old content"), Crc(data)),
            .patchSize = patch.size(),
            .patchCrc32 = Crc(patch),
            .targetCrc32 = Crc(data)};
        // The manifest was made in Publish from the release's files alone, so it names neither
        // this index nor the patch. The signed SHA-256 of the finished file is what ties a patch
        // to the release.
        ServeInstead("PatchesAndroid.json", Tessera::Delta::PatchIndexText({{"data/old.txt", {entry}}}));
        ServeInstead(entry.patch, patch);
        log.Clear();
        Launch();
        ASSERT_TRUE(StepUntilMessage(PreUpdateType::LoadAssembly));
        // A patch whose result is refused does not count as a patched file.
        EXPECT_EQ(driver().filesPatched, forged ? 0 : 1);
        EXPECT_EQ(CountLines(LogLevel::Warning, "the result's SHA-256 is not the signed one"), forged ? 1 : 0);
        ASSERT_TRUE(StepUntilGameStarted());
        // Both cases end with the same content: once from the patch, once from the whole file that
        // Publish serves.
        EXPECT_EQ(CachedFile("common/data/old.txt"), data);
        EndLaunch();
        ResetDevice();
    }
}

namespace {

// A second content host beside the fixture's: the update answer names the fixture's first and
// this one in "cdnlist"; what the first answers is chosen per case.
class LaunchTrustTwoHostsTest : public LaunchTrustTest {
protected:
    // The second server gets the same content handlers as the fixture's and has to have them
    // before it starts.
    LaunchTrustTwoHostsTest()
    {
        ServeContentOn(second.server());
        second.Start();
    }
    // The launch ends first so that nothing is still asking the second host when it stops. This
    // cannot be left to the base class, because `second` is destroyed before the base destructor
    // runs.
    ~LaunchTrustTwoHostsTest() override
    {
        EndLaunch();
        AnswerCdnWith(nullptr);
        second.Stop();
    }
    // Publishes the signed release on both hosts; `first` answers in the first host's place
    // the requests it takes (name, the published content, the response), `onSecond` in the
    // second's.
    using HostAnswer = std::function<bool(const std::string&, const std::string&, httplib::Response&)>;
    void PublishOnBoth(const Files& release, HostAnswer first, HostAnswer onSecond = nullptr)
    {
        Publish(release, 7, kLater);
        // Publish has already set an answer with one host, so this one has to come after it to
        // replace it.
        SetUpdateAnswer(AnswerWithCdn(CdnBase(), R"(,"cdnlist":[")" + second.Url("/cdn") + R"("])"));
        // Both servers share one handler, which tells them apart by the request's Host header. The
        // address is the same for both, so the port is what differs.
        const std::string firstHost = "127.0.0.1:" + std::to_string(server.port());
        // The handler copies both answers and the host name, since it is still called after this
        // function has returned.
        AnswerCdnWith([=](const std::string& name, const std::string& published, const httplib::Request& request,
                          httplib::Response& response) {
            const HostAnswer& answer = request.get_header_value("Host") == firstHost ? first : onSecond;
            // An empty answer, as `onSecond` is by default, or one that returns false lets the
            // published content through.
            return answer && answer(name, published, response);
        });
    }
    static HostAnswer Unavailable(bool everything)
    {
        return [everything](const std::string& name, const std::string&, httplib::Response& response) {
            // The prefix matches the manifest and its .sig. With `everything` false the list and
            // the files stay available, so the launch fails on this host only at the manifest.
            if (!everything && !name.starts_with("ManifestAndroid.json"))
                return false;
            response.status = 503;
            return true;
        };
    }
    HostAnswer SignedByAnotherKey() const
    {
        // The stranger signs a manifest built from the same values the tests publish, release 7
        // and kLater, so the key is what is wrong with the signature.
        const std::string forged = Text(PreUpdateTools::SignDetached(
            Bytes(ManifestOf(SignedRelease("new content"), 7, kLater)), stranger.privateKeyPem));
        return [forged](const std::string& name, const std::string&, httplib::Response& response) {
            if (name != "ManifestAndroid.json.sig")
                return false;
            response.set_content(forged, "application/octet-stream");
            return true;
        };
    }
    // The log names a host by its base address with a closing slash, so both helpers add one.
    std::string FirstBase() const { return CdnBase() + "/"; }
    std::string SecondBase() const { return second.Url("/cdn/"); }

    const PreUpdateTools::SigningKeyPair stranger = PreUpdateTools::GenerateSigningKeyPair();
    TestSupport::LoopbackServer second;
};

} // namespace

TEST_F(LaunchTrustTwoHostsTest, AManifestTheFirstHostFailsIsTakenWithItsListFromTheSecond)
{
    const Files release = SignedRelease("new content");
    const struct {
        const char* name;
        HostAnswer first;
        // A manifest that cannot be fetched is logged as a warning and a wrong signature as an
        // error, even though the second host saves the launch in both cases.
        LogLevel level;
        std::string reason;
    } kCases[] = {
        {"503 for the manifest", Unavailable(false), LogLevel::Warning, "it could not be fetched: "},
        {"503 for everything", Unavailable(true), LogLevel::Warning, ""}, // the list already goes to the second
        {"signed by another key", SignedByAnotherKey(), LogLevel::Error, "its signature is not the release key's"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        PreparedAndroid();
        PublishOnBoth(release, c.first);
        log.Clear();
        Launch();
        ASSERT_TRUE(StepUntilGameStarted());
        // This wording, without a host's address, is the final refusal that ends a launch, so it
        // must not appear while another host can still be asked.
        EXPECT_EQ(CountLines(LogLevel::Error, "the release manifest is refused: "), 0);
        const std::string refusedOnFirst = "the release manifest from " + FirstBase() + " is refused: ";
        if (c.reason.empty()) {
            // The line would be wrong at either level, so the two counts are added and the sum has
            // to be zero.
            EXPECT_EQ(CountLines(LogLevel::Warning, refusedOnFirst) + CountLines(LogLevel::Error, refusedOnFirst), 0)
                << "the manifest is asked of the host the list came from";
        } else {
            EXPECT_EQ(CountLines(c.level, refusedOnFirst + c.reason), 1);
            EXPECT_EQ(CountLines(c.level, "; the release is asked of " + SecondBase()), 1);
        }
        // Whatever the first host did, the rest has to look like a launch from a single good host:
        // one accepted manifest, the release's list and its number kept.
        EXPECT_EQ(CountLines(LogLevel::Info, "release 7 signed, expires "), 1);
        EXPECT_EQ(CachedFile("common/data/old.txt"), "new content");
        EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), VersionListOf(release));
        EXPECT_EQ(CachedFile("common/AcceptedReleaseAndroid.txt"), "7\n");
        EXPECT_FALSE(AlertShown());
        EndLaunch();
        ResetDevice();
    }
}

TEST_F(LaunchTrustTwoHostsTest, AManifestNoHostServesEndsInTheNetworkAlert)
{
    const Files release = SignedRelease("new content");
    const struct {
        const char* name;
        // The same answer is used for both hosts, so moving on to the second one does not help.
        HostAnswer host;
        std::string reason;
    } kCases[] = {
        {"503 on both", Unavailable(false), "it could not be fetched: " + SecondBase()},
        {"signed by another key on both", SignedByAnotherKey(), "its signature is not the release key's"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        PreparedAndroid();
        PublishOnBoth(release, c.host, c.host);
        const Files before = Cache();
        log.Clear();
        Launch();
        ASSERT_TRUE(StepUntilMessage(PreUpdateType::NetWorkError));
        // The first case's reason contains the second host's address, which shows that the final
        // error reports the failure of the last host asked.
        EXPECT_EQ(CountLines(LogLevel::Error, "the release manifest is refused: " + c.reason), 1);
        // The wording with "from" and an address belongs to a host that has another after it; the
        // second has none, so its failure appears once and not twice.
        EXPECT_EQ(CountLines(LogLevel::Error, "the release manifest from " + SecondBase()), 0) << "the last says it";
        EXPECT_TRUE(AlertShown());
        EXPECT_EQ(AlertText(), "网络错误,请检查网络");
        EXPECT_EQ(Count("PreCheckUpdate"), 0);
        EXPECT_TRUE(NoContentRequested());
        EXPECT_EQ(Cache(), before);
        EndLaunch();
        ResetDevice();
    }
}
