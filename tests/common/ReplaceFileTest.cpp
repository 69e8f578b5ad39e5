/*
 * Checks how a file's content is replaced through a temporary file in the same folder:
 * ReplacementFile takes the bytes, Commit puts them under the target's name, and a file destroyed
 * without Commit vanishes. WriteFileReplacing does this in one call, while CreateFileWhole only
 * makes files whose name is still free. Most tests compare the folder's full listing as well as
 * the target, so a left-over temporary fails them too. The tests work on real files, and one reads
 * /proc/self/fd, which ties them to Linux.
 */
#include "common/ReplaceFile.h"

#include "support/ReadOnlyFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace Tessera::Common {
namespace {

namespace fs = std::filesystem;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

// The span only points into `text`, so the characters must outlive the call that reads them.
std::span<const std::uint8_t> Bytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class ReplaceFileTest : public ::testing::Test {
protected:
    TestSupport::TempDir temp;
};

TEST_F(ReplaceFileTest, ReplacesTheTargetAndLeavesEveryNeighbourAsItWas)
{
    struct Case {
        Durability durability;
        std::optional<std::string_view> earlier; // the target's content before, if any
    };
    const Case kCases[] = {
        {Durability::None, std::nullopt},
        {Durability::Flushed, "earlier"},
        {Durability::FlushedWithFolder, "earlier"},
        {Durability::Flushed, ""},
    };
    // Names a fixed temporary scheme would have truncated, and one that looks like ours.
    const std::set<std::string> neighbours = {"a.txt.partial", "a.txt.extracting", "a.txt.writing", ".a.txt.tmp"};
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.durability));
        // Every case starts from an empty folder, so the target of the case before cannot pass for
        // this one's result.
        fs::remove_all(temp / "f");
        fs::create_directories(temp / "f");
        for (const auto& name : neighbours)
            WriteFile(temp / "f" / name, "keep " + name);
        if (c.earlier)
            WriteFile(temp / "f" / "a.txt", *c.earlier);

        WriteFileReplacing(temp / "f" / "a.txt", Bytes("new content"), c.durability);

        EXPECT_EQ(ReadFile(temp / "f" / "a.txt"), "new content");
        std::set<std::string> expected = neighbours;
        expected.insert("a.txt");
        EXPECT_EQ(TestSupport::FileNamesIn(temp / "f"), expected) << "nothing is left beside the target";
        for (const auto& name : neighbours)
            EXPECT_EQ(ReadFile(temp / "f" / name), "keep " + name);
    }
}

TEST_F(ReplaceFileTest, NothingChangesUntilCommitAndAnAbandonedFileLeavesNothing)
{
    WriteFile(temp / "a.bin", "earlier");
    {
        // The inner block ends without a Commit, so the destructor alone has to remove the
        // temporary file.
        ReplacementFile file(temp / "a.bin");
        file.Write("part", 4);
        EXPECT_EQ(file.temporaryPath().parent_path(), temp.path()) << "written in the target's own folder";
        EXPECT_NE(file.temporaryPath(), temp / "a.bin");
        EXPECT_EQ(ReadFile(temp / "a.bin"), "earlier");
        // Reading by name already sees the bytes, so Write has passed them to the file before any
        // Commit.
        EXPECT_EQ(ReadFile(file.temporaryPath()), "part");
    }
    EXPECT_EQ(ReadFile(temp / "a.bin"), "earlier");
    EXPECT_EQ(TestSupport::FileNamesIn(temp.path()), std::set<std::string>{"a.bin"});
}

TEST_F(ReplaceFileTest, StaleTemporariesOfAnEndedProcessAreRemovedAndNothingElse)
{
    // What a process killed between writing and committing leaves behind.
    std::string abandoned;
    {
        // The name is taken from a real ReplacementFile, so the test follows the naming scheme.
        // The destructor removes the temporary at the end of the block; the copy renamed to that
        // name afterwards is a file that no live object owns.
        ReplacementFile file(temp / "FileVersionAndroid.json");
        file.Write("half", 4);
        abandoned = file.temporaryPath().filename().string();
        fs::copy_file(file.temporaryPath(), temp / "copy");
    }
    fs::rename(temp / "copy", temp / abandoned);
    // Each name misses the temporary pattern in some way: no leading dot, no hexadecimal part,
    // capital digits, 15 digits instead of 16, or something after the .tmp ending.
    const std::set<std::string> kept{
        "FileVersionAndroid.json.tmp",
        ".a.tmp",
        ".a.0123456789ABCDEF.tmp",
        "a.0123456789abcdef.tmp",
        ".a.0123456789abcdef.tmp.txt",
        ".a.0123456789abcde.tmp",
        "data.bin",
    };
    for (const auto& name : kept)
        WriteFile(temp / name, "keep");
    // This name fits the pattern exactly, but it belongs to a folder, and folders are kept.
    fs::create_directory(temp / ".folder.0123456789abcdef.tmp");

    EXPECT_EQ(RemoveStaleTemporaries(temp.path()), 1u);
    std::set<std::string> expected = kept;
    expected.insert(".folder.0123456789abcdef.tmp");
    EXPECT_EQ(TestSupport::FileNamesIn(temp.path()), expected);
    // A folder that does not exist counts as nothing to remove, not as an error.
    EXPECT_EQ(RemoveStaleTemporaries(temp / "missing"), 0u);
}

TEST_F(ReplaceFileTest, TwoWritersOfOneTargetHaveTheirOwnFilesAndTheLastCommitWins)
{
    ReplacementFile first(temp / "a");
    ReplacementFile second(temp / "a");
    EXPECT_NE(first.temporaryPath(), second.temporaryPath());
    first.Write("first", 5);
    second.Write("second", 6);
    // Commits run in the opposite order to the constructors, so "first" at the end shows that the
    // order of commits decides.
    second.Commit(Durability::None);
    first.Commit(Durability::None);
    EXPECT_EQ(ReadFile(temp / "a"), "first");
    EXPECT_EQ(TestSupport::FileNamesIn(temp.path()), std::set<std::string>{"a"});
}

TEST_F(ReplaceFileTest, AFolderThatRefusesNewFilesFailsTheWriteAndKeepsTheTarget)
{
    fs::create_directories(temp / "locked");
    WriteFile(temp / "locked" / "a.txt", "earlier");
    {
        // The guard lasts to the end of this block, so the write and the checks after it all run
        // while the folder refuses new files.
        TestSupport::ReadOnlyFolder readOnly(temp / "locked");
        ASSERT_TRUE(readOnly.refusesWrites()) << "this machine cannot make a folder read-only";
        try {
            WriteFileReplacing(temp / "locked" / "a.txt", Bytes("new"));
            ADD_FAILURE() << "the write was reported as done";
        } catch (const std::system_error& error) {
            // The message has to name the target the caller asked for; the name of the temporary
            // file alone would not help them.
            EXPECT_NE(std::string(error.what()).find((temp / "locked" / "a.txt").string()), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(ReadFile(temp / "locked" / "a.txt"), "earlier");
        EXPECT_EQ(TestSupport::FileNamesIn(temp / "locked"), std::set<std::string>{"a.txt"});
    }
}

TEST_F(ReplaceFileTest, FailuresRaiseAndLeaveNoTemporaryFile)
{
    // The inner folder makes the target a folder with content, and the last check shows that the
    // failed replacement did not clear it away.
    fs::create_directories(temp / "folder" / "inside");
    struct Case {
        std::string_view label;
        fs::path target;
        fs::path folder; // where a left-over would show
    };
    // Appending an empty name gives a path that ends in a slash and has no file name part. The
    // third field is the folder in which each failure could have left a temporary.
    const Case kCases[] = {
        {"a folder in the way", temp / "folder", temp.path()},
        {"a missing folder", temp / "missing" / "a.txt", temp.path()},
        {"no file name", temp / "folder" / "", temp / "folder"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const std::set<std::string> before = TestSupport::FileNamesIn(c.folder);
        EXPECT_THROW(WriteFileReplacing(c.target, Bytes("x")), std::system_error);
        EXPECT_EQ(TestSupport::FileNamesIn(c.folder), before);
    }
    EXPECT_TRUE(fs::is_directory(temp / "folder" / "inside"));
}

TEST_F(ReplaceFileTest, CommitHappensOnceAndTheOpenFileIsNotInheritedByNewPrograms)
{
    ReplacementFile file(temp / "a");
    bool found = false;
    // The descriptor is found by the path its link points to, which must be done before Commit,
    // while the file still bears its temporary name.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) != file.temporaryPath())
            continue;
        found = true;
        const int descriptor = std::stoi(entry.path().filename().string());
        EXPECT_TRUE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC);
    }
    EXPECT_TRUE(found);
    file.Commit();
    EXPECT_THROW(file.Commit(), std::system_error);
    EXPECT_THROW(file.Write("x", 1), std::system_error);
    // Nothing was written before the first Commit, so the target is empty, and the refused Write
    // after it added nothing.
    EXPECT_EQ(ReadFile(temp / "a"), "");
}

TEST_F(ReplaceFileTest, AFileMovedOverTheTemporaryNameIsNeverCommittedInItsPlace)
{
    WriteFile(temp / "a", "earlier");
    ReplacementFile file(temp / "a");
    file.Write("ours", 4);
    WriteFile(temp / "intruder", "not ours");
    // The rename takes over the directory entry, while `file` still holds its own file open, now
    // without a name. Renaming by path alone would put "not ours" at the target, so Commit has to
    // notice that the name no longer leads to its file.
    fs::rename(temp / "intruder", file.temporaryPath());
    EXPECT_THROW(file.Commit(), std::system_error);
    EXPECT_EQ(ReadFile(temp / "a"), "earlier");
    EXPECT_EQ(ReadFile(file.temporaryPath()), "not ours") << "what is not ours is not removed either";
}

TEST_F(ReplaceFileTest, ALongestAllowedNameStillGetsATemporaryName)
{
    // 255 bytes is the usual Linux limit for one name. A temporary name made by adding to the
    // whole target name would be too long to create, so it has to be shortened.
    const std::string name(255, 'n');
    WriteFileReplacing(temp / name, Bytes("long"));
    EXPECT_EQ(ReadFile(temp / name), "long");
}

TEST_F(ReplaceFileTest, SyncingAMissingPathRaises)
{
    WriteFile(temp / "a", "x");
    EXPECT_NO_THROW(SyncFile(temp / "a"));
    EXPECT_NO_THROW(SyncFolder(temp.path()));
    EXPECT_THROW(SyncFile(temp / "missing"), std::system_error);
    EXPECT_THROW(SyncFolder(temp / "missing"), std::system_error);
    // SyncFileSystem is given a path inside the file system it flushes, so a missing path is an
    // error here too.
    EXPECT_NO_THROW(SyncFileSystem(temp.path()));
    EXPECT_THROW(SyncFileSystem(temp / "missing"), std::system_error);
}

TEST_F(ReplaceFileTest, EveryDurabilityPutsTheWholeContentInPlace)
{
    for (const Durability durability :
        {Durability::None, Durability::WriteBackStarted, Durability::Flushed, Durability::FlushedWithFolder}) {
        // A different letter for each durability keeps one round's content from passing for
        // another's. 100000 bytes make a partly written file show.
        const std::string content(100000, static_cast<char>('a' + static_cast<int>(durability)));
        WriteFile(temp / "target", "earlier");
        WriteFileReplacing(temp / "target", Bytes(content), durability);
        EXPECT_EQ(ReadFile(temp / "target"), content) << static_cast<int>(durability);
        // Counts the folder's entries: only the target may remain.
        EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
    }
}

TEST_F(ReplaceFileTest, ANewTargetIsCreatedWholeAndAnExistingNameIsLeftToTheCaller)
{
    WriteFile(temp / "neighbour", "keep");
    WriteFileReplacing(temp / "made-the-usual-way", Bytes("x"));
    for (const Durability durability :
        {Durability::None, Durability::WriteBackStarted, Durability::Flushed, Durability::FlushedWithFolder}) {
        const std::string name = "new-" + std::to_string(static_cast<int>(durability));
        const std::string content(100000, static_cast<char>('a' + static_cast<int>(durability)));
        // True means the file was created. The assertion stops the test where the file system
        // cannot make unnamed files, because the later checks need the file.
        ASSERT_TRUE(CreateFileWhole(temp / name, Bytes(content), durability)) << "no unnamed files here";
        EXPECT_EQ(ReadFile(temp / name), content);
        // Compared with a file made by WriteFileReplacing and not with fixed bits, so the check
        // holds under any umask.
        EXPECT_EQ(fs::status(temp / name).permissions(), fs::status(temp / "made-the-usual-way").permissions());
    }
    EXPECT_EQ(TestSupport::FileNamesIn(temp.path()),
        (std::set<std::string>{"neighbour", "made-the-usual-way", "new-0", "new-1", "new-2", "new-3"}))
        << "nothing else appears in the folder";

    // A name that is taken, whatever holds it, is not touched; nor is a folder that is missing.
    fs::create_directories(temp / "folder");
    // The link leads to an existing file. Following it would change "neighbour", whose content is
    // checked after the loop.
    fs::create_symlink(temp / "neighbour", temp / "link");
    for (const char* taken : {"neighbour", "folder", "link", "missing/a.txt"}) {
        SCOPED_TRACE(taken);
        // A taken name or a missing folder is reported by false, not by an exception, so the
        // caller can choose another way.
        EXPECT_FALSE(CreateFileWhole(temp / taken, Bytes("new")));
    }
    EXPECT_EQ(ReadFile(temp / "neighbour"), "keep");
    EXPECT_TRUE(fs::is_empty(temp / "folder"));
    EXPECT_FALSE(fs::exists(temp / "missing"));
}

} // namespace
} // namespace Tessera::Common
