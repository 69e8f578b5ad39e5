// Whatever a server sends and whatever the device's cache holds, a launch never leaves wrong
// bytes in the cache, never loses the last good copy, repairs what was lost, and never reads,
// writes or deletes anything outside the writable folder.
#include "launcher/LaunchFixture.h"

#include "support/Gzip.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using EngineHost::LogLevel;
using GamePreUpdate::PreUpdateType;
using LauncherTests::VersionListOf;

// Every file below `folder`, by relative path, with its content ("->target" for a link).
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // Links are tested first because is_regular_file follows them and would record the
        // target's content. Folders get a trailing slash, so even an empty one that appears or
        // vanishes changes the snapshot.
        if (entry.is_symlink())
            files[name] = "->" + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[name] = TestSupport::ReadFile(entry.path());
        else
            files[name + "/"] = "";
    }
    return files;
}

class CacheRepairTest : public LauncherTests::LaunchFixture {
protected:
    fs::path Common() const { return deviceRoot() / "files" / "Bundles" / "common"; }

    // Every file of `release` is in the cache as released, and the local list is the release's.
    void ExpectCacheIs(const std::map<std::string, std::string>& release)
    {
        // Looks up the release's files and does not search for extra ones. The list below is
        // compared as a whole, so an entry left from an earlier release would fail there.
        for (const auto& [name, content] : release)
            EXPECT_EQ(CachedFile("common/" + name), content) << name;
        EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), VersionListOf(release));
    }
};

TEST_F(CacheRepairTest, WrongBytesLeaveTheEarlierCopyAndACorrectServerLaterRepairsEverything)
{
    using Answer = std::function<void(const std::string& published, const httplib::Request&, httplib::Response&)>;
    // Each answer receives the bytes the server would rightly send and spoils them in one way, so
    // a single check in the download has to catch it.
    struct Case {
        const char* name;
        Answer answer;
    };
    const Case cases[] = {
        {"another CRC-32",
            [](const std::string& published, const httplib::Request&, httplib::Response& response) {
                std::string changed = published;
                // One flipped bit keeps the length, so only the checksum can tell this body from
                // the right one.
                changed[0] ^= 0x01;
                response.set_content(changed, "application/octet-stream");
            }},
        {"a part with another total",
            [](const std::string& published, const httplib::Request& request, httplib::Response& response) {
                // httplib cuts a body to the request's parsed ranges after the handler returns.
                // Clearing them lets this handler's own 206 go out as written.
                const_cast<httplib::Request&>(request).ranges.clear();
                response.status = 206;
                // The range covers the whole body but the total is 7 too large: the 11 bytes of
                // "new content" are announced as "bytes 0-10/18".
                response.set_header("Content-Range",
                    "bytes 0-" + std::to_string(published.size() - 1) + "/" + std::to_string(published.size() + 7));
                response.set_content(published, "application/octet-stream");
            }},
        {"an encoded body",
            [](const std::string& published, const httplib::Request&, httplib::Response& response) {
                response.set_header("Content-Encoding", "gzip");
                response.set_content(TestSupport::GzipOf(published), "application/octet-stream");
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so each must start without the files the previous one
        // repaired.
        ResetDevice();
        log.Clear();
        PreparedAndroid();
        auto release = PreparedFiles();
        // One file that replaces a cached copy and one that has none, so both the kept copy and
        // the absence of a wrong new file can be checked.
        release["data/old.txt"] = "the changed content of the old file";
        release["data/new.txt"] = "new content";
        PublishRelease(release);
        SetUpdateAnswer(AnswerWithCdn(CdnBase()));
        AnswerCdnWith([&c](const std::string& name, const std::string& published, const httplib::Request& request,
                          httplib::Response& response) {
            // Returning false leaves the request to the normal answer, so only files under data/
            // are spoiled and the launch gets as far as downloading them.
            if (!name.starts_with("data/"))
                return false;
            c.answer(published, request, response);
            return true;
        });
        Launch();
        ASSERT_TRUE(StepUntilMessage(PreUpdateType::DownloadError));
        EXPECT_EQ(CachedFile("common/data/old.txt"), "old content") << "the earlier copy, byte for byte";
        EXPECT_FALSE(Cached("common/data/new.txt"));
        // The local list must not move ahead of the files: it still describes the earlier copies
        // that are in the cache.
        EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), PreparedList());

        AnswerCdnWith(nullptr);
        log.Clear(); // the next launch's lines only
        Launch();
        ASSERT_TRUE(StepUntilGameStarted());
        ExpectCacheIs(release);
        EndLaunch();
    }
}

TEST_F(CacheRepairTest, ACachedFileThatIsMissingOrOfAnotherSizeIsFetchedAgain)
{
    PreparedAndroid();
    PublishRelease(PreparedFiles()); // nothing changed on the server
    SetUpdateAnswer(AnswerWithCdn(CdnBase()));
    fs::remove(Common() / "data" / "old.txt");
    const std::string code = PreparedFiles().at("android/gcode.pak");
    // Half the content under the right name: the file exists, so only its size gives it away.
    TestSupport::WriteFile(Common() / "android" / "gcode.pak", code.substr(0, code.size() / 2));
    Launch();
    ASSERT_TRUE(StepUntilGameStarted());
    // One missing and one shortened file make 2. The lists agree, so this count can come only from
    // looking at the files themselves.
    EXPECT_TRUE(log.Contains(LogLevel::Info, "needDown 2"));
    ExpectCacheIs(PreparedFiles());
}

TEST_F(CacheRepairTest, AFileWhereTheFolderOfDownloadsInProgressShouldBeIsReplaced)
{
    PreparedAndroid();
    PublishRelease(StandardRelease());
    SetUpdateAnswer(AnswerWithCdn(CdnBase()));
    // Sits beside the common folder, not inside it, so emptying or checking common does not touch
    // it.
    const fs::path resumeFolder = Common().parent_path() / ".partial-downloads";
    TestSupport::WriteFile(resumeFolder, "a file in the folder's place");
    Launch();
    ASSERT_TRUE(StepUntilGameStarted());
    ExpectCacheIs(StandardRelease());
    // symlink_status does not follow links, so this holds for a real folder and not for a link to
    // one.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(resumeFolder)));
    EXPECT_EQ(CountLines(LogLevel::Error, "the folder for downloads in progress"), 1);
}

TEST_F(CacheRepairTest, ALinkWhereACacheFolderShouldBeIsReplacedAndNothingOutsideChanges)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& outside)> plant;
    };
    const Case cases[] = {
        // The first run of this app version empties the common folder and extracts into it.
        {"common, at the first run",
            [this](const fs::path& outside) {
                AndroidPackage(false);
                // The parent has to exist before the link can be made; common itself must not, or
                // making the link would fail.
                fs::create_directories(Common().parent_path());
                fs::create_directory_symlink(outside, Common());
            }},
        // The downloads write into data/.
        {"common/data, on a prepared device",
            [this](const fs::path& outside) {
                PreparedAndroid();
                // The real folder goes first, since a link cannot be created over an existing
                // name.
                fs::remove_all(Common() / "data");
                fs::create_directory_symlink(outside, Common() / "data");
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetDevice();
        log.Clear();
        TestSupport::TempDir outside;
        // The same name is placed at two depths so that either link leads to a file that could be
        // hit: through common, data/old.txt is the outside data/old.txt; through common/data it is
        // the outside old.txt.
        TestSupport::WriteFile(outside.path() / "old.txt", "someone else's old.txt");
        TestSupport::WriteFile(outside.path() / "data" / "old.txt", "someone else's data/old.txt");
        TestSupport::WriteFile(outside.path() / "notes.txt", "someone else's notes");
        // Taken before the link is planted, so whatever the planting or the launch does outside
        // shows up in the comparison.
        const auto before = Snapshot(outside.path());
        c.plant(outside.path());
        PublishRelease(StandardRelease());
        SetUpdateAnswer(AnswerWithCdn(CdnBase()));
        Launch();
        ASSERT_TRUE(StepUntilGameStarted());
        EXPECT_EQ(Snapshot(outside.path()), before) << "the outside folder is untouched, byte for byte";
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(Common())));
        // Checked in both cases: a link left here would let the content checks below pass while
        // reading from outside.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(Common() / "data")));
        ExpectCacheIs(StandardRelease());
        EXPECT_GE(CountLines(LogLevel::Error, "a link was where the cache folder"), 1);
        EndLaunch();
    }
}

} // namespace
