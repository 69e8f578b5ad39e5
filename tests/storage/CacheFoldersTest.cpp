/*
 * Checks that cache folders are created, removed and locked without following a symbolic link out
 * of the writable folder. The fixture sets up a device folder and a separate outside folder; tests
 * plant links from the first to the second, run one operation, then confirm that the outside
 * folder is unchanged.
 */
#include "DeviceProfileFixture.h"

#include "storage/CacheFolders.h"
#include "storage/CacheLock.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using EngineHost::LogLevel;

class CacheFoldersTest : public StorageTest::DeviceProfileFixture {
protected:
    CacheFoldersTest()
    {
        // The base class saved the earlier profile while it was constructed, so switching in this
        // constructor is still undone by its TearDown.
        UseDevice(EngineHost::DeviceProfile::Android(device.path()));
        writable = EngineHost::Device::Profile().writableFolder;
        fs::create_directories(writable);
        TestSupport::WriteFile(outside.path() / "kept.txt", "outside");
    }
    // The outside folder holds what it held.
    void ExpectOutsideUntouched() const
    {
        EXPECT_EQ(TestSupport::ReadFile(outside.path() / "kept.txt"), "outside");
        // Exactly one entry: a folder or file created through a link would raise the count even
        // though kept.txt still reads the same.
        EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
    }

    TestSupport::TempDir device;
    TestSupport::TempDir outside;
    TestSupport::LogCapture log;
    fs::path writable;
};

TEST_F(CacheFoldersTest, ALinkOnTheWayIsReplacedByARealFolder)
{
    struct Case {
        const char* name;
        const char* link; // below the writable folder
        const char* folder; // made below the writable folder (a trailing "/" as the paths have)
    };
    const Case cases[] = {
        {"the folder itself", "Bundles/common", "Bundles/common/"},
        {"a folder above it", "Bundles", "Bundles/common/data"},
        {"the last of several", "Bundles/common/data", "Bundles/common/data/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(writable / "Bundles");
        // Makes only the folders above the link, as the link needs its own name free.
        fs::create_directories((writable / c.link).parent_path());
        fs::create_directory_symlink(outside.path(), writable / c.link);
        // Otherwise an earlier case's message could satisfy this case's check.
        log.Clear();
        GameAsset::CreateFoldersWithoutLinks(writable / c.folder);
        // symlink_status examines the entry itself; a plain is_directory would follow a surviving
        // link and pass.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(writable / c.link)));
        // For "Bundles/common/" the parent path is the folder itself without its separator; for
        // "Bundles/common/data" it is the folder above.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(fs::path(writable / c.folder).parent_path())));
        // The message names the link that was replaced, not the folder asked for: Bundles in the
        // second case.
        EXPECT_TRUE(log.Contains(
            LogLevel::Error, "a link was where the cache folder " + (writable / c.link).string() + " should be"));
        ExpectOutsideUntouched();
    }
}

// Only links are replaced. A regular file in the way raises and keeps its content.
TEST_F(CacheFoldersTest, AFileWhereAFolderShouldBeIsAnError)
{
    TestSupport::WriteFile(writable / "Bundles", "a file");
    EXPECT_THROW(GameAsset::CreateFoldersWithoutLinks(writable / "Bundles" / "common"), fs::filesystem_error);
    EXPECT_EQ(TestSupport::ReadFile(writable / "Bundles"), "a file");
}

TEST_F(CacheFoldersTest, RemovingTakesALinkForWhatItIs)
{
    struct Case {
        const char* name;
        const char* link;
        const char* removed;
    };
    // A trailing separator makes the system resolve a link to its target, so the first case would
    // reach the outside folder if the path were used as given.
    const Case cases[] = {
        {"a link at the path, named with a trailing separator", "Bundles/common", "Bundles/common/"},
        {"a link above the path", "Bundles", "Bundles/common"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(writable / "Bundles");
        fs::create_directories((writable / c.link).parent_path());
        fs::create_directory_symlink(outside.path(), writable / c.link);
        std::error_code error;
        GameAsset::RemoveWithoutFollowing(writable / c.removed, error);
        EXPECT_FALSE(error) << error.message();
        EXPECT_FALSE(fs::exists(fs::symlink_status(writable / c.link))) << "the link itself is gone";
        ExpectOutsideUntouched();
    }
    // A real folder goes with its content.
    TestSupport::WriteFile(writable / "Bundles" / "common" / "a.txt", "a");
    std::error_code error;
    GameAsset::RemoveWithoutFollowing(writable / "Bundles" / "common/", error);
    EXPECT_FALSE(fs::exists(writable / "Bundles" / "common"));
}

TEST_F(CacheFoldersTest, OneLockPerWritableFolder)
{
    // Optional, so that the holder can be released in the middle of the test.
    std::optional<GameAsset::CacheLock> first;
    // With no waiting time, a second attempt fails at once instead of holding up the test.
    first.emplace(writable, std::chrono::milliseconds(0));
    EXPECT_THROW(GameAsset::CacheLock(writable, std::chrono::milliseconds(0)), GameAsset::CacheLockBusy);
    first.reset();
    EXPECT_NO_THROW(GameAsset::CacheLock(writable, std::chrono::milliseconds(0))) << "free once the holder is gone";

    // A link in the lock file's place is not opened.
    fs::remove(writable / GameAsset::CacheLock::kFileName);
    fs::create_symlink(outside.path() / "kept.txt", writable / GameAsset::CacheLock::kFileName);
    EXPECT_THROW(GameAsset::CacheLock(writable, std::chrono::milliseconds(0)), std::system_error);
    ExpectOutsideUntouched();
}

} // namespace
