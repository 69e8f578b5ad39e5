/*
 * Checks that unpacking an archive on several threads cannot be told from unpacking it on one. A
 * mixed archive is planned together with the fate of each entry, unpacked once on a single thread
 * for reference, then on 2 and 8 threads, and the messages are compared one by one before the
 * files on disk are checked against the plan. A second test stops a job in the middle of a large
 * entry and looks for late messages and leftover temporary files.
 */
#include "extract/EntryPool.h"

#include "ExtractRecorder.h"
#include "extract/ThreadUnCompress.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace Tessera::GameAssets {
namespace {

namespace fs = std::filesystem;
using ExtractTest::ExtractRecorder;
using ExtractTest::SampleText;
using TestSupport::ReadFile;
using TestSupport::ZipEntry;

// Reads `count` bytes, at most 4, as a little-endian number by starting at the highest byte: 34 12
// gives 0x12, then 0x1234. Reading past the end throws from at().
std::uint32_t Little(const std::string& bytes, std::size_t at, int count)
{
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    return value;
}

// Flips bytes in the middle of the stored data of entry `name`, leaving its headers as they were.
void DamageEntry(const fs::path& zip, const std::string& name)
{
    std::string bytes = ReadFile(zip);
    const std::string header("PK\x03\x04", 4);
    for (std::size_t at = bytes.find(header); at != std::string::npos; at = bytes.find(header, at + 1)) {
        // In a local header the compressed size is at 18, the name length at 26, the length of the
        // extra field at 28, and the name itself at 30.
        const std::uint32_t nameLength = Little(bytes, at + 26, 2);
        // Compares the whole name, length included, so a name that merely begins the same way is
        // passed over.
        if (bytes.compare(at + 30, nameLength, name) != 0)
            continue;
        const std::uint32_t stored = Little(bytes, at + 18, 4);
        // With 16 bytes the loop below touches positions 5 to 12, so the damage stays inside this
        // entry's data.
        ASSERT_GE(stored, 16u) << name;
        const std::size_t data = at + 30 + nameLength + Little(bytes, at + 28, 2);
        // XOR with a nonzero value changes each of the eight bytes for certain, while the checksum
        // in the headers still describes the original content.
        for (std::size_t k = stored / 3; k < stored / 3 + 8; ++k)
            bytes[data + k] = static_cast<char>(bytes[data + k] ^ 0x55);
        TestSupport::WriteFile(zip, bytes);
        return;
    }
    FAIL() << "no entry " << name << " in " << zip;
}

class EntryPoolTest : public ExtractTest::ExtractFixture {
protected:
    std::string Out() const { return (temp / "out").string(); }

    // Runs a whole-archive job on `threads` threads on this thread and returns every message it
    // posted, Complete included, as the pump hands them on.
    std::vector<std::string> Unpack(const fs::path& archiveWithoutZip, int threads)
    {
        // Files left by an earlier run would otherwise be counted as output of this one.
        fs::remove_all(Out());
        ExtractRecorder recorder;
        auto job = std::make_shared<ThreadUnCompress>();
        job->manager = &manager;
        job->filePath = archiveWithoutZip.string();
        job->outPath = Out();
        job->extractThreads = threads;
        job->onFinish = recorder.Finish();
        job->onProgress = recorder.Overall();
        job->onFailure = recorder.Failure();
        job->onComplete = [&recorder](const std::string& name) { recorder.events.push_back("complete " + name); };
        // A default stop_token has no stop source, so no stop can ever be requested. The call
        // returns with the messages queued, and a single pump then delivers them all while
        // `recorder`, which the callbacks refer to, is still alive.
        job->unCompress(std::stop_token());
        manager.ProcessMsg();
        EXPECT_TRUE(recorder.finished);
        return recorder.events;
    }
};

TEST_F(EntryPoolTest, AJobOnManyThreadsPostsExactlyTheMessagesOfOneThread)
{
    // Written means that the entry's content is what remains on disk. Overwritten entries also
    // complete, but a later entry replaces their file. Refused, Damaged and Blocked entries each
    // report a failure and leave no file.
    struct Planned {
        ZipEntry entry;
        enum { Written, Refused, Damaged, Overwritten, Blocked, Folder } fate;
    };
    std::vector<Planned> planned;
    // Four spellings of one target. The first four entries of case 7 (i = 7, 17, 27 and 37) use
    // them as they are, so only the last one's content survives; later ones append their number,
    // as in "dup.txt47", and stand alone.
    const char* kSameTarget[] = {"dup.txt", "/dup.txt", "./dup.txt", "/./dup.txt"};
    int sameTarget = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        // Spreads the sizes between 0 and 89999 without any randomness: i = 11 gives 87109 and i =
        // 21 gives 76299.
        const auto size = static_cast<std::size_t>(i * 7919 % 90000);
        switch (i % 10) {
        case 0:
            planned.push_back({{"empty/e" + n + ".txt", ""}, Planned::Written});
            break;
        case 1:
            planned.push_back({{"stored/s" + n + ".bin", SampleText(size, i), true}, Planned::Written});
            break;
        case 2:
            // i % 5 is 2 for each i that gets here, so the size is 3 * 4096 = 12288, an exact
            // multiple of the reporting piece.
            planned.push_back({{"d" + n + ".txt", SampleText(4096 * (i % 5 + 1), i)}, Planned::Written});
            break;
        case 3:
            planned.push_back({{"dir" + n + "/", ""}, Planned::Folder});
            break;
        case 4:
            planned.push_back({{"../up" + n + ".txt", "escape"}, Planned::Refused});
            break;
        case 5:
            planned.push_back(
                {{"n/" + std::to_string(i % 7) + "/f" + n + ".txt", SampleText(size, i)}, Planned::Written});
            break;
        case 6:
            // The added 5000 bytes keep the data long enough for DamageEntry. Entries 16, 36 and
            // so on are stored and the others deflated, so damage is met in both forms.
            planned.push_back({{"bad/" + n + ".txt", SampleText(size + 5000, i), i % 20 == 16}, Planned::Damaged});
            break;
        case 7:
            planned.push_back(
                {{kSameTarget[sameTarget % 4] + std::string(sameTarget < 4 ? "" : n), SampleText(size, i)},
                    sameTarget < 3 ? Planned::Overwritten : Planned::Written});
            ++sameTarget;
            break;
        default:
            planned.push_back({{"/rooted/r" + n + ".txt", SampleText(size / 3, i)}, Planned::Written});
            break;
        }
        if (i == 100) {
            // Larger than what is inflated in memory: streamed by its thread while others go on.
            planned.push_back({{"big.txt", SampleText(EntryWriter::kWholeEntryLimit + 100000, 7)}, Planned::Written});
            // A file where a later entry needs a folder: that one fails, whichever runs first.
            planned.push_back({{"clash", "a file"}, Planned::Written});
            planned.push_back({{"clash/inner.txt", "cannot be written"}, Planned::Blocked});
        }
    }
    std::vector<ZipEntry> entries;
    for (const Planned& p : planned)
        entries.push_back(p.entry);
    TestSupport::WriteZip(temp / "mixed.zip", entries);
    // Damage comes after writing, so that the archive's checksums are those of the intact content.
    for (const Planned& p : planned) {
        if (p.fate == Planned::Damaged)
            DamageEntry(temp / "mixed.zip", p.entry.name);
    }

    const std::vector<std::string> alone = Unpack(temp / "mixed", 1);
    // rfind with position 0 looks at the start of the string only, which makes it a prefix test.
    const auto count = [&](const std::string& prefix) {
        return std::count_if(alone.begin(), alone.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    };
    const auto fates = [&](std::initializer_list<int> wanted) {
        return std::count_if(planned.begin(), planned.end(),
            [&](const Planned& p) { return std::find(wanted.begin(), wanted.end(), p.fate) != wanted.end(); });
    };
    // 30 refused, 30 damaged and 1 blocked entry make 61 failures. Folders count neither as
    // failures nor as completions.
    EXPECT_EQ(count("fail "), fates({Planned::Refused, Planned::Damaged, Planned::Blocked}));
    EXPECT_EQ(count("complete "), fates({Planned::Written, Planned::Overwritten}));
    EXPECT_GT(count("progress "), 2000) << "a report per piece of 4096 bytes";

    for (const int threads : {2, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::vector<std::string> together = Unpack(temp / "mixed", threads);
        // Compares up to the shorter length before the sizes, so a failure names the first message
        // that differs rather than just two totals.
        for (std::size_t i = 0; i < std::min(alone.size(), together.size()); ++i)
            ASSERT_EQ(together[i], alone[i]) << "message " << i;
        ASSERT_EQ(together.size(), alone.size());

        for (const Planned& p : planned) {
            // Without relative_path(), a name such as "/rooted/r8.txt" would replace the left side
            // of the join and point outside the output folder.
            const fs::path target = temp / "out" / fs::path(p.entry.name).relative_path();
            if (p.fate == Planned::Written) {
                EXPECT_TRUE(ReadFile(target) == p.entry.content) << p.entry.name << ": the last of its target";
            } else if (p.fate != Planned::Folder && p.fate != Planned::Overwritten) {
                // For "clash/inner.txt" the parent is a regular file; exists() answers false there
                // instead of throwing.
                EXPECT_FALSE(fs::exists(target)) << p.entry.name;
            }
        }
        EXPECT_TRUE(fs::is_directory(temp / "out" / "dir3"));
        std::size_t files = 0;
        for (const auto& item : fs::recursive_directory_iterator(temp / "out")) {
            EXPECT_NE(item.path().extension(), ".tmp") << item.path();
            files += item.is_regular_file() ? 1 : 0;
        }
        // The four spellings of dup.txt leave one file, which is why only the Written entries are
        // counted.
        EXPECT_EQ(files, static_cast<std::size_t>(fates({Planned::Written})));
        EXPECT_FALSE(fs::exists(temp / "up4.txt"));
    }
}

TEST_F(EntryPoolTest, StopAllJobsStopsEveryThreadOfAJobMidwayAndLeavesNoTemporaryFile)
{
    // A large entry of zeros that takes a while, and small ones for the other threads.
    TestSupport::WriteZipOfZeros(temp / "zeros.zip", "zeros.bin", std::uint64_t{512} * 1024 * 1024);
    {
        int code = 0;
        zip_t* archive = zip_open((temp / "zeros.zip").c_str(), 0, &code);
        ASSERT_NE(archive, nullptr);
        const std::string small = SampleText(30000);
        for (int i = 0; i < 20; ++i) {
            // The final 0 leaves the buffer with the caller. libzip reads it during zip_close, so
            // `small` has to live until then.
            zip_source_t* source = zip_source_buffer(archive, small.data(), small.size(), 0);
            ASSERT_GE(zip_file_add(archive, ("small" + std::to_string(i) + ".txt").c_str(), source, 0), 0);
        }
        ASSERT_EQ(zip_close(archive), 0);
    }
    manager.SetExtractThreads(4);
    ExtractRecorder recorder;
    manager.DescompressFile(
        (temp / "zeros").string(), Out(), std::nullopt, recorder.Finish(), recorder.Overall(), recorder.Failure());
    // At 4096 bytes per report the zeros alone are good for 131072 reports, so three of them mean
    // the job is under way and far from its end.
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        manager.ProcessMsg();
        return recorder.overall.size() > 2;
    })) << "the large entry never got going";
    manager.StopAllJobs();
    // Taken after the stop, so the pump that follows would reveal any message still queued.
    const std::size_t seen = recorder.events.size();
    manager.ProcessMsg();
    EXPECT_EQ(recorder.events.size(), seen) << "nothing is reported after the stop";
    EXPECT_FALSE(recorder.finished);
    // Small entries may have been finished before the stop, so whole files are allowed here and
    // only temporary names are not.
    for (const std::string& name : TestSupport::FileNamesIn(temp / "out"))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    EXPECT_FALSE(fs::exists(temp / "out" / "zeros.bin"));
}

} // namespace
} // namespace Tessera::GameAssets
