/*
 * Runs the versions command on list files written to a temporary folder and checks its exit
 * status, output and error text. The dump tests cover plain text, JSON with another key, odd bytes
 * and refused files; the diff test compares two lists for one app. Each test builds its bytes with
 * VersionListBytes, stores them through the fixture and passes the returned path as an argument.
 */
#include "host/ProgramRun.h"
#include "host/VersionListBytes.h"

#include "storage/Utility.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

using HostTests::ListEntry;
using HostTests::RunPreupdate;
using HostTests::VersionListBytes;

namespace {

// Entries are XORed one byte at a time, so only the low byte of the key matters to the file image.
constexpr std::uint8_t kBuildKey = GameAsset::Utility::XORKey & 0xFF;

class VersionsCommandTest : public ::testing::Test {
protected:
    // Returns the path as text because it goes straight into the argument list and is also looked
    // for in error messages.
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        const auto path = m_folder / name;
        TestSupport::WriteFile(path, std::string(bytes.begin(), bytes.end()));
        return path.string();
    }

    TestSupport::TempDir m_folder;
};

TEST_F(VersionsCommandTest, DumpPrintsNameCrcAndSizePerEntry)
{
    const auto list = Write("FileVersionAndroid.json",
        VersionListBytes({{"a.png", 1, 2}, {"backgrounds/b.png", 0xDEADBEEF, 123456}}, kBuildKey));

    const auto result = RunPreupdate({"versions", "dump", list});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "a.png 00000001 2\nbackgrounds/b.png deadbeef 123456\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(VersionsCommandTest, DumpAsJsonWithAnotherKey)
{
    // Written with 0x5A while the command is given 0x15A: the two agree because just the low byte
    // counts, 0x15A & 0xFF = 0x5A.
    const auto list = Write("list.json", VersionListBytes({{"code/1.lua", 0x0000ABCD, 7}}, 0x5A));

    const auto result = RunPreupdate({"versions", "dump", "--json", "--xor-key", "0x15A", list});

    ASSERT_EQ(result.status, 0) << result.err;
    const auto document = nlohmann::json::parse(result.out);
    EXPECT_EQ(document["count"], 1);
    EXPECT_EQ(document["entries"][0]["name"], "code/1.lua");
    EXPECT_EQ(document["entries"][0]["crc"], "0000abcd");
    EXPECT_EQ(document["entries"][0]["size"], 7);
}

TEST_F(VersionsCommandTest, DumpEscapesControlCharactersAndNotesAForeignMagic)
{
    // The hex escape ends at '[', which is no hex digit, so the name holds one escape byte
    // followed by [2Jb. Printed raw, it could clear a terminal.
    auto bytes = VersionListBytes({{"a\x1b[2Jb", 3, 4}}, kBuildKey);
    // The magic is not XORed, so changing its first byte leaves the entry readable; the dump still
    // succeeds and adds a note to the error text.
    bytes[0] = 'X';
    const auto list = Write("odd.json", bytes);

    const auto result = RunPreupdate({"versions", "dump", list});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "a\\x1b[2Jb 00000003 4\n");
    EXPECT_NE(result.err.find("does not start with \"GCODEDATA\""), std::string::npos) << result.err;
}

TEST_F(VersionsCommandTest, DumpRefusesWhatIsNotAVersionList)
{
    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    // The third image claims two entries but holds one, so the bytes run out; the fourth is
    // complete but repeats a name.
    const std::vector<Case> cases{
        {"empty", {}, "not a version list"},
        {"header cut short", {'G', 'C', 'O', 'D', 'E', 'D', 'A', 'T', 'A', 1}, "not a version list"},
        {"fewer entries than counted", VersionListBytes({{"a", 1, 1}}, kBuildKey, 2), "not a version list"},
        {"a name twice", VersionListBytes({{"a", 1, 1}, {"a", 2, 2}}, kBuildKey), "not a version list"},
    };
    for (const auto& c : cases) {
        const auto list = Write("bad.json", c.bytes);
        const auto result = RunPreupdate({"versions", "dump", list});
        EXPECT_EQ(result.status, 1) << c.what;
        EXPECT_NE(result.err.find(list + ": " + c.message), std::string::npos) << c.what << ": " << result.err;
        EXPECT_EQ(result.out, "") << c.what;
    }
}

TEST_F(VersionsCommandTest, DiffTellsWhatALaunchFetchesAndWhy)
{
    const auto oldList = Write(
        "old.json", VersionListBytes({{"same.txt", 1, 10}, {"edited.lua", 2, 20}, {"gone.txt", 3, 30}}, kBuildKey));
    const auto newList = Write("new.json",
        VersionListBytes({{"same.txt", 1, 11}, {"edited.lua", 9, 21}, {"added.png", 4, 40},
                             {"backgrounds/author_x_y.png", 5, 50}, {"backgrounds/author_a_b_c.png", 6, 60}},
            kBuildKey));

    // No channel is given, so the skip line below reports channel 0.
    const auto result = RunPreupdate({"versions", "diff", "--all", "--app-id", "a.b.c", oldList, newList});

    EXPECT_EQ(result.status, 0) << result.err;
    // Each line is searched for separately, so their order is not checked. The total of 121 bytes
    // adds the new sizes of the three fetched files: 40 + 60 + 21.
    for (const std::string line : {
             "fetch  added.png  new: not in the old list (crc 00000004, 40 bytes)\n",
             "fetch  backgrounds/author_a_b_c.png  new: not in the old list (crc 00000006, 60 bytes)\n",
             "skip   backgrounds/author_x_y.png  picture of another app or channel (app a.b.c, channel 0)\n",
             "fetch  edited.lua  changed: crc 00000002 -> 00000009, 20 -> 21 bytes\n",
             "keep   same.txt  same crc 00000001 (the size differs, which a launch does not compare)\n",
             "keep   gone.txt  only in the old list: left in the cache\n",
             "3 of 5 files to fetch, 121 bytes; 1 unchanged; 1 pictures of other apps or channels; 1 only in the old "
             "list\n",
         })
        EXPECT_NE(result.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << result.out;

    // Without --all the unchanged and old-only files go unlisted.
    const auto brief = RunPreupdate({"versions", "diff", "--app-id", "a.b.c", oldList, newList});
    EXPECT_EQ(brief.out.find("keep "), std::string::npos) << brief.out;
}

} // namespace
