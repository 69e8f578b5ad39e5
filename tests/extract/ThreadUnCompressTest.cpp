/*
 * Builds small zip archives on the spot, unpacks them, and checks both the files that appear and
 * the events a recorder collects. Archives go in by three routes: DescompressFile takes a path
 * without its .zip ending, DecompressStreamFile takes bytes held in memory, and ExtractFileFromAPK
 * takes one named entry of a package and writes it under a target name. Where a recorder is used,
 * its callbacks go in with the call, PumpUntilFinished follows, and the expectations come last,
 * since they need the complete event list. A bad entry or a bad archive must show up as a recorded
 * failure and still end with "finish".
 */
#include "extract/ThreadUnCompress.h"

#include "ExtractRecorder.h"
#include "engine/Device.h"
#include "storage/Utility.h"
#include "support/LogCapture.h"
#include "support/ReadOnlyFolder.h"
#include "support/ZipEncryption.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

namespace Tessera::GameAssets {
namespace {

namespace fs = std::filesystem;
using ExtractTest::ExtractRecorder;
using ExtractTest::SampleText;
using TestSupport::ReadFile;
using TestSupport::WriteZip;
using TestSupport::ZipBytes;
using TestSupport::ZipEntry;

// GoogleTest builds a fresh fixture object for every test, so the members used here are not shared
// between tests. Loops inside one test do share the folder, which is why they clear Out()
// themselves.
class ThreadUnCompressTest : public ExtractTest::ExtractFixture {
protected:
    // Gives the path only and does not create the folder, so a test can tell from its absence that
    // nothing was written.
    std::string Out() const { return (temp / "out").string(); }

    // Unpacks `entries` as a whole archive, from a file or from memory, into Out().
    void UnpackWhole(bool fromMemory, const std::vector<ZipEntry>& entries, ExtractRecorder& recorder)
    {
        // Both routes must give the same files and events, so one helper serves them. The memory
        // route has no password parameter, while the file route is told std::nullopt.
        if (fromMemory) {
            manager.DecompressStreamFile(
                ZipBytes(entries), "in-memory", Out(), recorder.Finish(), recorder.Overall(), recorder.Failure());
        } else {
            WriteZip(temp / "archive.zip", entries);
            // The path goes in without ".zip" although the file on disk is archive.zip, because
            // DescompressFile adds the ending itself. Passing the full file name here would make
            // it look for a different file.
            manager.DescompressFile((temp / "archive").string(), Out(), std::nullopt, recorder.Finish(),
                recorder.Overall(), recorder.Failure());
        }
        recorder.PumpUntilFinished();
    }
};

TEST_F(ThreadUnCompressTest, WholeArchiveWritesEveryEntryBetweenProgressZeroAndHundredThenFinish)
{
    const std::string big = SampleText(50000);
    // The names cover a folder entry, a large file, a file in a subfolder and a rooted name. The
    // leading slash of "/rooted/c.txt" must not lead to the root of the disk: the file is expected
    // at out/rooted/c.txt.
    const std::vector<ZipEntry> entries = {
        {"empty/", ""},
        {"a.txt", big},
        {"sub/b.txt", "bee"},
        {"/rooted/c.txt", "sea"},
        {"stored.bin", "xyz", true},
    };
    for (const bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "from memory" : "from a file");
        // Without this the second pass could succeed on files that the first pass left behind.
        fs::remove_all(Out());
        ExtractRecorder recorder;
        UnpackWhole(fromMemory, entries, recorder);

        // The streamed message is evaluated only when the expectation fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(recorder.failures.empty()) << recorder.failures.front();
        // Has to be an ASSERT: with fewer than two events, size() - 2 below would wrap around to a
        // huge index.
        ASSERT_GE(recorder.events.size(), 3u);
        EXPECT_EQ(recorder.events.front(), "progress 0.000000");
        EXPECT_EQ(recorder.events[recorder.events.size() - 2], "progress 100.000000");
        EXPECT_EQ(recorder.events.back(), "finish");
        EXPECT_TRUE(recorder.single.empty());
        // Compares neighbours, so it starts at 1. Equal values are allowed, since a small entry
        // may not move the percentage; going backwards or past 100 is not.
        for (std::size_t i = 1; i < recorder.overall.size(); ++i) {
            EXPECT_LE(recorder.overall[i - 1], recorder.overall[i]) << "at " << i;
            EXPECT_LE(recorder.overall[i], 100.0f) << "at " << i;
        }
        // Beside 0 and 100, each of the four file entries reports at its start and at its end.
        EXPECT_GE(recorder.overall.size(), 10u);

        EXPECT_TRUE(fs::is_directory(temp / "out" / "empty"));
        EXPECT_EQ(ReadFile(temp / "out" / "a.txt"), big);
        EXPECT_EQ(ReadFile(temp / "out" / "sub" / "b.txt"), "bee");
        EXPECT_EQ(ReadFile(temp / "out" / "rooted" / "c.txt"), "sea");
        EXPECT_EQ(ReadFile(temp / "out" / "stored.bin"), "xyz");
    }
}

TEST_F(ThreadUnCompressTest, OnlyEmptyFilesReportNoProgressRatherThanNotANumber)
{
    ExtractRecorder recorder;
    // Both entries hold zero bytes, so the total is zero too, and a percentage worked out as done
    // bytes over total bytes would be 0/0, which is NaN for floats.
    UnpackWhole(false, {{"a.txt", ""}, {"b.txt", ""}}, recorder);
    for (const float rate : recorder.overall)
        EXPECT_FALSE(std::isnan(rate));
    // Even with nothing to count, the job has to close with 100, so a progress bar does not stop
    // short.
    EXPECT_EQ(recorder.overall.back(), 100.0f);
    EXPECT_TRUE(fs::is_regular_file(temp / "out" / "b.txt"));
}

TEST_F(ThreadUnCompressTest, SingleEntryFromTheAndroidPackageReportsWholeEntryPercentages)
{
    EngineHost::Device::Use(EngineHost::DeviceProfile::Android(temp.path()));
    GameAsset::Utility::Initialise();
    const std::string picture = SampleText(40000, 2);
    // The package is written to the profile's dataPath, the same path handed to ExtractFileFromAPK
    // below. "1.PNG" stands before "1.png", so a lookup that ignored case would meet it first and
    // deliver "wrong case" instead of the picture.
    WriteZip(EngineHost::Device::Profile().dataPath,
        {
            {"assets/flash/1.PNG", "wrong case"},
            {"assets/flash/1.png", picture},
            {"assets/flash/2.png", "other"},
        });

    ExtractRecorder recorder;
    manager.ExtractFileFromAPK(EngineHost::Device::Profile().dataPath, "assets/flash/1.png",
        GameAsset::Utility::CacheRootPath, "flash/1.png", std::nullopt, recorder.Finish(), recorder.Single(),
        recorder.Failure());
    recorder.PumpUntilFinished();

    const fs::path target = fs::path(GameAsset::Utility::CacheRootPath) / "flash" / "1.png";
    EXPECT_EQ(ReadFile(target), picture);
    // Exactly one file in the folder shows that neither 1.PNG nor 2.png was unpacked along the way
    // and that no temporary file stayed behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(recorder.failures.empty());
    EXPECT_TRUE(recorder.overall.empty()) << "the job's percentage is not passed on in this mode";
    // Three is the least a written entry gives: 0 at the start, 100 when the last bytes are
    // through, and 100 again at the end of the entry.
    ASSERT_GE(recorder.single.size(), 3u);
    EXPECT_EQ(recorder.single.front(), 0.0f);
    EXPECT_EQ(recorder.single.back(), 100.0f);
    for (std::size_t i = 1; i < recorder.single.size(); ++i) {
        const float rate = recorder.single[i];
        // A value equal to its own floor has no fraction: 37 passes, 37.5 would not.
        EXPECT_EQ(rate, std::floor(rate)) << "at " << i;
        EXPECT_LE(rate, 100.0f) << "at " << i;
        EXPECT_LE(recorder.single[i - 1], rate) << "at " << i;
        // Posted only when the whole percentage changes; the end of the entry repeats 100.
        if (i + 1 < recorder.single.size()) {
            EXPECT_NE(recorder.single[i - 1], rate) << "at " << i;
        }
    }
    EXPECT_EQ(recorder.events.back(), "finish");
}

TEST_F(ThreadUnCompressTest, SingleEntryThatIsMissingOnlyFinishes)
{
    // The package itself is sound; it just lacks the picture. It does hold a folder entry, which
    // the second pass asks for by its exact name.
    WriteZip(temp / "base.apk", {{"assets/other.png", "x"}, {"assets/flash/", ""}});
    // A name that is absent and a name that belongs to a folder count the same: there is no file
    // to extract. Neither is a failure, unlike a missing package, which does report one.
    for (const std::string name : {"assets/flash/1.png", "assets/flash/"}) {
        ExtractRecorder recorder;
        manager.ExtractFileFromAPK((temp / "base.apk").string(), name, Out(), "flash/1.png", std::nullopt,
            recorder.Finish(), recorder.Single(), recorder.Failure());
        recorder.PumpUntilFinished();
        EXPECT_EQ(recorder.events, std::vector<std::string>{"finish"}) << name;
        // The target's parent folder must not be made before a matching entry has been found.
        EXPECT_FALSE(fs::exists(temp / "out" / "flash")) << name;
    }
}

TEST_F(ThreadUnCompressTest, PackagedResourceArchiveTakesItsExtraEntriesToTheSameTarget)
{
    // One package and what should be left of it. All matching entries go to the same target, so
    // the order of the entries decides which content survives.
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        const char* expected; // content of the target, or nullptr when none is written
        std::size_t written; // entries written
    };
    // In the first case 3_3.zip is written, then android0.zip replaces it and ends the search, so
    // 5_5.zip is not reached and two entries were written. In the second no entry ends the search,
    // so all three are written and the last stays. In the third nothing matches: 20 lies past the
    // last number 19, 3_4 has two different numbers, "Assets" differs in case, and the trailing
    // slash makes a folder.
    const Case kCases[] = {
        {"extras before the named entry are overwritten by it; later ones are not looked at",
            {{"assets/3_3.zip", "three"}, {"assets/android0.zip", "main"}, {"assets/5_5.zip", "five"}}, "main", 2},
        {"without the named entry the last extra entry remains",
            {{"assets/3_3.zip", "three"}, {"assets/0_0.zip", "zero"}, {"assets/19_19.zip", "nineteen"}}, "nineteen", 3},
        {"names outside the set are not taken",
            {{"assets/20_20.zip", "twenty"}, {"assets/3_4.zip", "mixed"}, {"Assets/android0.zip", "case"},
                {"assets/3_3.zip/", ""}},
            nullptr, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Out());
        WriteZip(temp / "base.apk", c.entries);
        ExtractRecorder recorder;
        manager.ExtractFileFromAPK((temp / "base.apk").string(), "assets/android0.zip", Out(), "android0.zip",
            std::nullopt, recorder.Finish(), recorder.Single(), recorder.Failure());
        recorder.PumpUntilFinished();

        const fs::path target = temp / "out" / "android0.zip";
        // A null expected content means that not even an empty target may exist.
        if (c.expected) {
            EXPECT_EQ(ReadFile(target), c.expected);
        } else {
            EXPECT_FALSE(fs::exists(target));
        }
        // Every entry that is written begins its own percentage at 0, so the number of zeros
        // equals the number of entries written, 2 in the first case. The cast matches the signed
        // result of std::count.
        EXPECT_EQ(std::count(recorder.single.begin(), recorder.single.end(), 0.0f), static_cast<long>(c.written));
        EXPECT_TRUE(recorder.failures.empty());
        EXPECT_EQ(recorder.events.back(), "finish");
    }
}

TEST(ThreadUnCompressNames, ExtraNamesAreTheArchiveItselfAndTwentyNumberedOnes)
{
    // The set holds the asked name plus 0_0.zip to 19_19.zip in the same folder: 1 + 20 = 21.
    const auto names = ThreadUnCompress::ExtraNamesFor("assets/android0.zip");
    EXPECT_EQ(names.size(), 21u);
    for (const char* name : {"assets/android0.zip", "assets/0_0.zip", "assets/7_7.zip", "assets/19_19.zip"})
        EXPECT_TRUE(names.contains(name)) << name;
    // Names other than the resource archive get an empty set, so their extraction takes the one
    // asked entry. The comparison respects case, hence the empty set for "Android0.zip".
    EXPECT_TRUE(ThreadUnCompress::ExtraNamesFor("assets/flash/1.png").empty());
    EXPECT_TRUE(ThreadUnCompress::ExtraNamesFor("assets/Android0.zip").empty());
}

TEST(ThreadUnCompressNames, NameIsValidNeedsANonEmptyNameWithoutNul)
{
    struct Case {
        std::string_view name;
        bool valid;
    };
    // The last name needs its explicit length of 3: built from the bare literal, the view would
    // end at the NUL and hold just "a", which is valid. A rooted name and a folder name pass this
    // check; where an entry may land is tested separately below.
    constexpr Case kCases[] = {
        {"a.txt", true},
        {"/abs/a.txt", true},
        {"dir/", true},
        {"", false},
        {std::string_view("a\0b", 3), false},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(ThreadUnCompress::NameIsValid(c.name), c.valid) << "name: " << c.name;
}

TEST_F(ThreadUnCompressTest, EntriesLeadingOutsideTheFolderAreRefusedWhileTheOthersAreWritten)
{
    // The target sits two levels deep so that a name climbing out of it would still land inside
    // the temporary folder, where the test can look for it.
    const std::string out = (temp / "out" / "deep").string();
    // A plain file takes the place of the folder that "blocked/x.txt" needs. That entry has a
    // harmless name and fails for a different reason than the others: its folder cannot be made.
    TestSupport::WriteFile(temp / "out" / "deep" / "blocked", "a file where a folder is needed");
    // Good entries stand before, between and after the refused ones. "a/../../evil2.txt" starts
    // with an ordinary folder, so a check of the first part alone would miss it: a leads down, the
    // first \"..\" back to deep, the second out of it.
    WriteZip(temp / "archive.zip",
        {
            {"good.txt", "good"},
            {"../evil.txt", "evil"},
            {"a/../../evil2.txt", "evil"},
            {"C:/drive.txt", "evil"},
            {"..\\back.txt", "evil"},
            {"blocked/x.txt", "cannot be written"},
            {"sub/ok.txt", "ok"},
        });
    ExtractRecorder recorder;
    manager.DescompressFile(
        (temp / "archive").string(), out, std::nullopt, recorder.Finish(), recorder.Overall(), recorder.Failure());
    recorder.PumpUntilFinished();

    EXPECT_EQ(ReadFile(temp / "out" / "deep" / "good.txt"), "good");
    EXPECT_EQ(ReadFile(temp / "out" / "deep" / "sub" / "ok.txt"), "ok");
    // Looks one and two levels above the target, since both "out" and the temporary folder itself
    // are within reach of such names.
    for (const char* escaped : {"evil.txt", "evil2.txt", "back.txt", "drive.txt"}) {
        EXPECT_FALSE(fs::exists(temp / "out" / escaped)) << escaped;
        EXPECT_FALSE(fs::exists(temp / escaped)) << escaped;
    }
    struct Refusal {
        std::string target;
        std::string why;
    };
    // Failures are expected in archive order. The target is the folder, a slash and the entry name
    // exactly as stored, not shortened, so the message still shows the name that was refused.
    const Refusal kExpected[] = {
        {out + "/../evil.txt", "\"..\""},
        {out + "/a/../../evil2.txt", "\"..\""},
        {out + "/C:/drive.txt", "drive"},
        {out + "/..\\back.txt", "backslash"},
        {out + "/blocked/x.txt", "blocked"},
    };
    ASSERT_EQ(recorder.failures.size(), std::size(kExpected)) << ::testing::PrintToString(recorder.failures);
    for (std::size_t i = 0; i < std::size(kExpected); ++i) {
        // rfind with position 0 can match only at the very start, which makes this a test for a
        // prefix. The " | " separates the target from the reason.
        EXPECT_EQ(recorder.failures[i].rfind(kExpected[i].target + " | ", 0), 0u) << recorder.failures[i];
        EXPECT_NE(recorder.failures[i].find(kExpected[i].why), std::string::npos) << recorder.failures[i];
    }
    // Refusals do not cut the job short: "finish" still comes, and comes last.
    EXPECT_EQ(recorder.events.back(), "finish");
}

TEST_F(ThreadUnCompressTest, MemoryArchivesAndSingleEntryTargetsAreCheckedToo)
{
    {
        SCOPED_TRACE("memory archive");
        ExtractRecorder recorder;
        // The in-memory route must refuse the same names as the file route and go on to ok.txt
        // after the refusal.
        manager.DecompressStreamFile(ZipBytes({{"../evil.txt", "evil"}, {"ok.txt", "ok"}}), "", Out(),
            recorder.Finish(), recorder.Overall(), recorder.Failure());
        recorder.PumpUntilFinished();
        ASSERT_EQ(recorder.failures.size(), 1u);
        EXPECT_EQ(recorder.failures[0].rfind(Out() + "/../evil.txt | ", 0), 0u) << recorder.failures[0];
        EXPECT_EQ(ReadFile(temp / "out" / "ok.txt"), "ok");
        EXPECT_FALSE(fs::exists(temp / "evil.txt"));
    }
    {
        SCOPED_TRACE("single-entry target name");
        WriteZip(temp / "base.apk", {{"assets/flash/1.png", "picture"}});
        ExtractRecorder recorder;
        // Here the entry name is harmless and the target name given by the caller leads outside,
        // so checking the names in the archive would not be enough.
        manager.ExtractFileFromAPK((temp / "base.apk").string(), "assets/flash/1.png", Out(), "../escape.png",
            std::nullopt, recorder.Finish(), recorder.Single(), recorder.Failure());
        recorder.PumpUntilFinished();
        ASSERT_EQ(recorder.failures.size(), 1u);
        EXPECT_EQ(recorder.failures[0].rfind(Out() + "/../escape.png | ", 0), 0u) << recorder.failures[0];
        EXPECT_FALSE(fs::exists(temp / "escape.png"));
        EXPECT_EQ(recorder.events.back(), "finish");
    }
}

TEST_F(ThreadUnCompressTest, ArchiveThatCannotBeReadEndsWithAnErrorLineFileFailAndFinish)
{
    WriteZip(temp / "valid.zip", {{"a.txt", SampleText(30000)}, {"b.txt", SampleText(30000, 3)}});
    const std::string valid = ReadFile(temp / "valid.zip");
    // The first name has to be assets/android0.zip, because the single-entry case asks for it. A
    // package without it would simply finish, with no failure to see.
    std::vector<std::string> names = {"assets/android0.zip"};
    for (int i = 0; i < 7; ++i)
        names.push_back("copy" + std::to_string(i) + ".bin");
    // Eight names, one plus seven copies, share one megabyte of data. Unpacked, they would write 8
    // MiB from a single stored entry.
    const std::vector<std::uint8_t> overlappingBytes =
        TestSupport::OverlappingZipBytes({"assets/android0.zip", std::string(1 << 20, 'z')}, names);
    const std::string overlapping(overlappingBytes.begin(), overlappingBytes.end());
    // The bytes are kept as a string whatever the route; mode picks which of the three entry
    // points receives them.
    struct Case {
        const char* what;
        std::string bytes;
        enum { Whole, Memory, SingleEntry } mode;
    };
    // The cuts differ in what is lost. Half the file ends in the middle of the entries. Dropping
    // 30 bytes takes the closing record, which is 22 bytes when there is no archive comment, plus
    // the tail of the directory, while the entry data stays complete.
    const Case kCases[] = {
        {"garbage file", "this is not a zip archive at all", Case::Whole},
        {"empty file", "", Case::Whole},
        {"truncated file", valid.substr(0, valid.size() / 2), Case::Whole},
        {"directory cut short", valid.substr(0, valid.size() - 30), Case::Whole},
        {"garbage in memory", "PK\x03\x04 but nothing after", Case::Memory},
        {"truncated in memory", valid.substr(0, valid.size() / 2), Case::Memory},
        {"garbage package", "not a package", Case::SingleEntry},
        // Entries that share their data would write the same bytes again and again.
        {"overlapping entries", overlapping, Case::Whole},
        {"overlapping entries in memory", overlapping, Case::Memory},
        {"overlapping entries in a package", overlapping, Case::SingleEntry},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Out());
        TestSupport::LogCapture log;
        const fs::path archive = temp / "broken.zip";
        TestSupport::WriteFile(archive, c.bytes);
        ExtractRecorder recorder;
        // The name expected in the failure: the path on disk for the file routes, the caller's
        // label for the memory route. It is the full path with ".zip", even where the call passes
        // the path without it.
        std::string name = archive.string();
        switch (c.mode) {
        case Case::Whole:
            manager.DescompressFile((temp / "broken").string(), Out(), std::nullopt, recorder.Finish(),
                recorder.Overall(), recorder.Failure());
            break;
        case Case::Memory:
            name = "broken in memory";
            manager.DecompressStreamFile(std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end()), name, Out(),
                recorder.Finish(), recorder.Overall(), recorder.Failure());
            break;
        case Case::SingleEntry:
            manager.ExtractFileFromAPK(archive.string(), "assets/android0.zip", Out(), "android0.zip", std::nullopt,
                recorder.Finish(), recorder.Single(), recorder.Failure());
            break;
        }
        recorder.PumpUntilFinished();
        // Exactly two events also means that no progress was reported: the archive is refused as a
        // whole before the first entry starts.
        ASSERT_EQ(recorder.events.size(), 2u) << ::testing::PrintToString(recorder.events);
        EXPECT_EQ(recorder.events[0].rfind("fail " + name + " | EngineHost::ZipArchiveError: ", 0), 0u)
            << recorder.events[0];
        EXPECT_EQ(recorder.events[1], "finish");
        EXPECT_TRUE(log.Contains(EngineHost::LogLevel::Error, "the zip archive cannot be read: " + name));
        // Not even the target folder may appear. It was removed at the start of the pass, so
        // finding it would mean the job had begun to write.
        EXPECT_FALSE(fs::exists(Out())) << "nothing is written";
    }
}

TEST_F(ThreadUnCompressTest, MissingPackageEndsWithFileFailAndFinish)
{
    ExtractRecorder recorder;
    const std::string package = (temp / "missing.apk").string();
    // The single-entry progress callback is left empty here, and the job must cope with that. As
    // the package could not be opened, the failure names the package and not the target file.
    manager.ExtractFileFromAPK(
        package, "assets/flash/1.png", Out(), "flash/1.png", std::nullopt, recorder.Finish(), {}, recorder.Failure());
    recorder.PumpUntilFinished();
    ASSERT_EQ(recorder.failures.size(), 1u);
    EXPECT_EQ(recorder.failures[0].rfind(package + " | ", 0), 0u) << recorder.failures[0];
    EXPECT_EQ(recorder.events.back(), "finish");
}

TEST_F(ThreadUnCompressTest, PasswordOpensEncryptedEntries)
{
    const std::string secret = SampleText(20000, 4);
    struct Case {
        std::optional<std::string> password;
        bool opened;
    };
    // Right, wrong and absent passwords each run through both routes, which makes six runs.
    const Case kCases[] = {{"secret", true}, {"wrong", false}, {std::nullopt, false}};
    WriteZip(temp / "archive.zip", {{"open.txt", "plain"}, {"locked.txt", secret}});
    // Just locked.txt is encrypted, so open.txt shows that one locked entry does not stop the
    // readable ones, even with a wrong password or none.
    TestSupport::EncryptZipEntries(temp / "archive.zip", {"locked.txt"}, "secret");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.password.value_or("no password"));
        for (const bool singleEntry : {false, true}) {
            SCOPED_TRACE(singleEntry ? "single entry" : "whole archive");
            fs::remove_all(Out());
            // A failed entry must not cost the player the copy already in the cache.
            if (c.password)
                TestSupport::WriteFile(temp / "out" / "locked.txt", "earlier copy");
            ExtractRecorder recorder;
            if (singleEntry)
                manager.ExtractFileFromAPK((temp / "archive.zip").string(), "locked.txt", Out(), "locked.txt",
                    c.password, recorder.Finish(), recorder.Single(), recorder.Failure());
            else
                manager.DescompressFile((temp / "archive").string(), Out(), c.password, recorder.Finish(),
                    recorder.Overall(), recorder.Failure());
            recorder.PumpUntilFinished();

            if (!singleEntry) {
                EXPECT_EQ(ReadFile(temp / "out" / "open.txt"), "plain");
            }
            if (c.opened) {
                EXPECT_TRUE(recorder.failures.empty()) << recorder.failures.front();
                EXPECT_EQ(ReadFile(temp / "out" / "locked.txt"), secret);
            } else {
                // The failure names the file that would have been written, so the caller learns
                // which one is stale or absent.
                ASSERT_EQ(recorder.failures.size(), 1u);
                EXPECT_EQ(recorder.failures[0].rfind(Out() + "/locked.txt | ", 0), 0u) << recorder.failures[0];
                // An earlier copy exists only in the runs with a password. With the wrong one it
                // must survive; without any, the folder started empty and must not gain an empty
                // locked.txt.
                if (c.password)
                    EXPECT_EQ(ReadFile(temp / "out" / "locked.txt"), "earlier copy");
                else
                    EXPECT_FALSE(fs::exists(temp / "out" / "locked.txt")) << "no empty file is left";
            }
            // A single-entry run does not touch open.txt, so nothing besides locked.txt may be
            // there.
            const std::set<std::string> expected =
                singleEntry ? std::set<std::string>{} : std::set<std::string>{"open.txt"};
            std::set<std::string> left = TestSupport::FileNamesIn(temp / "out");
            // locked.txt has been judged above and may or may not exist. Taking it out leaves the
            // other names, among which a forgotten temporary file would show.
            left.erase("locked.txt");
            EXPECT_EQ(left, expected) << "no half-written file is left";
            EXPECT_EQ(recorder.events.back(), "finish");
        }
    }
}

// An unpacker that wrote x through a fixed neighbour such as x.extracting and then renamed it
// would swallow the entry of that name. The order matters for this: x.extracting is already on
// disk when x is written.
TEST_F(ThreadUnCompressTest, EntriesNamedLikeTemporaryFilesAreWrittenLikeAnyOther)
{
    // Every entry lands whole, whatever its name and whichever files were there before.
    const std::vector<ZipEntry> entries = {{"x.extracting", "first"}, {"x", "second"}, {".x.tmp", "third"}};
    for (const bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "from memory" : "from a file");
        fs::remove_all(Out());
        // The entry x also has to replace a file that was there before the job.
        TestSupport::WriteFile(temp / "out" / "x", "earlier");
        ExtractRecorder recorder;
        UnpackWhole(fromMemory, entries, recorder);

        EXPECT_TRUE(recorder.failures.empty()) << recorder.failures.front();
        // Compares the complete set of names, so a lost entry and a leftover temporary file are
        // both caught.
        EXPECT_EQ(TestSupport::FileNamesIn(temp / "out"), (std::set<std::string>{"x.extracting", "x", ".x.tmp"}));
        EXPECT_EQ(ReadFile(temp / "out" / "x.extracting"), "first");
        EXPECT_EQ(ReadFile(temp / "out" / "x"), "second");
        EXPECT_EQ(ReadFile(temp / "out" / ".x.tmp"), "third");
    }
}

TEST_F(ThreadUnCompressTest, AFolderThatRefusesNewFilesFailsEachEntryAndKeepsTheEarlierCopies)
{
    fs::create_directories(temp / "out");
    // Must be written before the folder is locked, or the test could not create it.
    TestSupport::WriteFile(temp / "out" / "a.txt", "earlier");
    TestSupport::ReadOnlyFolder locked(temp / "out");
    // Permission bits do not bind every account, root for example. There the entries would be
    // written and the expectations below would fail for a reason unrelated to the unpacker.
    ASSERT_TRUE(locked.refusesWrites()) << "this machine cannot make a folder read-only";
    ExtractRecorder recorder;
    UnpackWhole(false, {{"a.txt", "new a"}, {"b.txt", "new b"}}, recorder);

    // Two failures, one for each entry: the first refusal does not end the job.
    ASSERT_EQ(recorder.failures.size(), 2u);
    EXPECT_EQ(recorder.failures[0].rfind(Out() + "/a.txt | ", 0), 0u) << recorder.failures[0];
    EXPECT_EQ(recorder.failures[1].rfind(Out() + "/b.txt | ", 0), 0u) << recorder.failures[1];
    EXPECT_EQ(recorder.events.back(), "finish");
    EXPECT_EQ(ReadFile(temp / "out" / "a.txt"), "earlier");
    // b.txt was not created, and no temporary file stands beside the earlier a.txt.
    EXPECT_EQ(TestSupport::FileNamesIn(temp / "out"), std::set<std::string>{"a.txt"});
}

TEST_F(ThreadUnCompressTest, CallbackFieldsThatAreNotSetDropTheirMessages)
{
    // The job is not started. Its message handler is called by hand, so each kind of message can
    // be tried against callbacks that are not set.
    auto job = std::make_shared<ThreadUnCompress>();
    int finished = 0;
    // Only this field is set. Calling an empty std::function throws std::bad_function_call, so the
    // handler has to test each of the others before it calls them.
    job->onFinish = [&] { ++finished; };
    const Common::Arguments percent{50.0f};
    job->ThreadCallBack(ThreadMsgType::Progress, percent);
    job->ThreadCallBack(ThreadMsgType::SingleProgress, percent);
    job->ThreadCallBack(ThreadMsgType::Complete, Common::Arguments{"a.txt"});
    job->ThreadCallBack(
        ThreadMsgType::FileFail, Common::Arguments{"a.txt", std::make_exception_ptr(std::runtime_error("x"))});
    // A message kind cast from a bare number, without arguments, must be ignored and must not be
    // mistaken for Finish.
    job->ThreadCallBack(static_cast<ThreadMsgType>(99), std::nullopt);
    // Checked before the real Finish is sent, so a count of 1 afterwards can come from that
    // message alone.
    EXPECT_EQ(finished, 0);
    job->ThreadCallBack(ThreadMsgType::Finish, std::nullopt);
    EXPECT_EQ(finished, 1);
}

} // namespace
} // namespace Tessera::GameAssets
