// The store of bodies in progress: a body kept with its record is found again only for the same
// URL and save path and only while it is whole as recorded; anything else is removed, and a body
// that is neither kept nor committed leaves nothing behind.
#include "download/ResumeStore.h"

#include "download/TransferErrors.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using GamePreUpdate::FileIoError;
using GamePreUpdate::ResumePoint;
using GamePreUpdate::ResumeStore;

namespace {

namespace fs = std::filesystem;

constexpr const char* kUrl = "http://127.0.0.1:1/content/data/a.bin";

// Each test has its own temporary directory, with the store folder and the save path side by side
// under cache, so a listing of the store never includes the finished file.
class ResumeStoreTest : public ::testing::Test {
protected:
    fs::path Folder() const { return dir.path() / "cache" / ".inprogress"; }
    std::string SavePath() const { return (dir.path() / "cache" / "data" / "a.bin").string(); }

    // A body of `bytes` written for `savePath` and kept against `validator`, as a transfer cut
    // part way leaves it.
    void KeepBody(ResumeStore& store, const std::string& bytes, std::int64_t total,
        const std::string& validator = "\"v1\"", std::uint32_t crc32 = 7)
    {
        // Some tests go on to write the save path themselves, and a file stream does not create
        // missing parent folders.
        fs::create_directories(fs::path(SavePath()).parent_path());
        auto body = store.Open(kUrl, SavePath(), std::nullopt, false, total);
        body->Write(bytes);
        // The body is destroyed when this returns, so callers look at what Keep left on disk and
        // not at a transfer still open.
        body->Keep(validator, crc32);
    }

    std::vector<std::string> FilesInStore() const
    {
        std::vector<std::string> names;
        std::error_code ignored;
        // With an error code the iterator comes out empty when the folder does not exist, so a
        // store that never made its folder lists no files instead of throwing.
        for (const auto& entry : fs::directory_iterator(Folder(), ignored))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Gives an empty path when there is no record. fs::exists is false for that, which lets a test
    // check for a missing record without knowing its name.
    fs::path RecordFile() const
    {
        for (const auto& name : FilesInStore())
            if (name.ends_with(".json"))
                return Folder() / name;
        return {};
    }

    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Replaces the whole content. The temporary stream is closed at the end of the statement, so
    // the next line already sees the new bytes on disk.
    static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    TestSupport::TempDir dir;
};

TEST_F(ResumeStoreTest, AKeptBodyIsFoundWithWhatItWasKeptAgainst)
{
    {
        ResumeStore store(Folder());
        KeepBody(store, "first half", 20, "\"etag-1\"", 0xDEADBEEF);
    }
    // The first store is gone by now, so everything checked below has to come from the files.
    ResumeStore later(Folder()); // as the next launch finds it
    const auto point = later.Find(kUrl, SavePath());
    ASSERT_TRUE(point);
    EXPECT_EQ(point->validator, "\"etag-1\"");
    EXPECT_EQ(point->total, 20);
    // The length is what was received, the 10 bytes of "first half", while the total of 20 is the
    // size the whole body will have.
    EXPECT_EQ(point->length, 10);
    EXPECT_EQ(point->crc32, 0xDEADBEEFu);
    EXPECT_EQ(Read(Folder() / point->body), "first half");
}

TEST_F(ResumeStoreTest, AResumedBodyAppendsToTheKeptBytesAndReplacesTheSavePathOnlyAtCommit)
{
    ResumeStore store(Folder());
    KeepBody(store, "first half", 20);
    const auto point = store.Find(kUrl, SavePath());
    ASSERT_TRUE(point);
    Write(SavePath(), "the old copy");
    // The flag decides what becomes of the kept bytes: true continues after them, so the size
    // starts at 10; false, as in the next test, drops them and starts at 0.
    auto body = store.Open(kUrl, SavePath(), point, true, 20);
    EXPECT_EQ(body->size(), 10);
    EXPECT_FALSE(fs::exists(RecordFile())) << "the kept bytes belong to this transfer from Open on";
    body->Write(std::string("second one"));
    EXPECT_EQ(Read(SavePath()), "the old copy");
    // Commit reports the whole size, the 10 kept bytes plus the 10 of "second one", not just what
    // this transfer wrote.
    EXPECT_EQ(body->Commit(), 20);
    // Released before the folder is listed, so the check also covers what the destruction of a
    // committed body does.
    body.reset();
    EXPECT_EQ(Read(SavePath()), "first halfsecond one");
    EXPECT_TRUE(FilesInStore().empty());
    EXPECT_FALSE(store.Find(kUrl, SavePath()));
}

TEST_F(ResumeStoreTest, StartingOverRemovesTheKeptBody)
{
    ResumeStore store(Folder());
    KeepBody(store, "stale part", 20);
    const auto point = store.Find(kUrl, SavePath());
    ASSERT_TRUE(point);
    auto body = store.Open(kUrl, SavePath(), point, false, 5);
    EXPECT_EQ(body->size(), 0);
    // Checked before the first write: the old part goes when the transfer is opened, not when the
    // new one is committed.
    EXPECT_FALSE(fs::exists(Folder() / point->body));
    body->Write(std::string("fresh"));
    body->Commit();
    body.reset();
    EXPECT_EQ(Read(SavePath()), "fresh");
}

TEST_F(ResumeStoreTest, ABodyThatIsNotKeptLeavesNothing)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t total;
        std::string validator; // empty: Keep is not called
        bool callKeep;
    };
    // Each row lacks one thing that resuming needs. The last one holds 10 of 10 bytes, so no range
    // would be left to ask for.
    const std::vector<Case> cases = {
        {"never kept", "part", 10, "", false},
        {"no validator to resume against", "part", 10, "", true},
        {"nothing received", "", 10, "\"v\"", true},
        {"received whole", "0123456789", 10, "\"v\"", true},
    };
    for (const Case& c : cases) {
        fs::remove_all(Folder());
        {
            // The body is declared after the store and so is destroyed before it; both are gone
            // when the folder is checked.
            ResumeStore store(Folder());
            fs::create_directories(fs::path(SavePath()).parent_path());
            auto body = store.Open(kUrl, SavePath(), std::nullopt, false, c.total);
            body->Write(c.bytes);
            if (c.callKeep)
                body->Keep(c.validator, 1);
        }
        EXPECT_TRUE(FilesInStore().empty()) << c.name;
        EXPECT_FALSE(fs::exists(SavePath())) << c.name;
    }
}

TEST_F(ResumeStoreTest, AKeptBodyThatDoesNotHoldIsNotFoundAndIsRemoved)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& record, const fs::path& body)> spoil;
        // Rows that give no URL look up the one the body was kept for, so the spoiled file is the
        // only reason for the miss.
        std::string url = kUrl;
    };
    const std::vector<Case> cases = {
        {"asked for by another URL", [](const fs::path&, const fs::path&) {}, "http://127.0.0.1:1/content/other.bin"},
        {"record is not JSON", [](const fs::path& record, const fs::path&) { Write(record, "{not json"); }},
        {"record is not an object", [](const fs::path& record, const fs::path&) { Write(record, "[1,2]"); }},
        {"body shorter than recorded", [](const fs::path&, const fs::path& body) { Write(body, "short"); }},
        {"body missing", [](const fs::path&, const fs::path& body) { fs::remove(body); }},
        {"length out of range",
            [](const fs::path& record, const fs::path&) {
                std::string text = Read(record);
                // The 11 characters are the text "length":10 as the record holds it. 1e30 is still
                // a valid JSON number but far beyond 64 bits. If the record were written with
                // other spacing, find would fail and replace would throw.
                text.replace(text.find("\"length\":10"), 11, "\"length\":1e30");
                Write(record, text);
            }},
        {"another save path in the record",
            [](const fs::path& record, const fs::path&) {
                std::string text = Read(record);
                text.replace(text.find("a.bin"), 5, "b.bin");
                Write(record, text);
            }},
        {"body named outside the store",
            [](const fs::path& record, const fs::path& body) {
                std::string text = Read(record);
                // The new name climbs two folders up, so joining it to the store folder would lead
                // outside the store.
                text.replace(text.find(body.filename().string()), body.filename().string().size(), "../../victim.body");
                Write(record, text);
            }},
    };
    for (const Case& c : cases) {
        fs::remove_all(Folder());
        {
            ResumeStore store(Folder());
            KeepBody(store, "first half", 20);
        }
        // Both paths are taken before the spoiling because they are found by listing the folder,
        // and the checks below need the paths of files that should be gone by then.
        const fs::path record = RecordFile();
        ASSERT_FALSE(record.empty()) << c.name;
        fs::path body;
        for (const auto& name : FilesInStore())
            if (name.ends_with(".body"))
                body = Folder() / name;
        c.spoil(record, body);
        ResumeStore later(Folder());
        EXPECT_FALSE(later.Find(c.url, SavePath())) << c.name;
        EXPECT_FALSE(fs::exists(record)) << c.name;
        // This matters most for the first row: nothing on disk was spoiled there, so the right URL
        // would still find the body had the first lookup not removed it.
        EXPECT_FALSE(later.Find(kUrl, SavePath())) << c.name << ": discarded, not only passed over";
    }
}

TEST_F(ResumeStoreTest, BodiesThatNoRecordNamesGoAtTheFirstLookAndTwoTransfersNeverShareAFile)
{
    {
        ResumeStore store(Folder());
        KeepBody(store, "kept", 20);
        // A process that ended while writing leaves a body without a record.
        fs::create_directories(fs::path(SavePath()).parent_path());
        // Both transfers have the same URL and save path and are open at once, so a file name
        // derived from those two alone would make them collide.
        auto first = store.Open(kUrl, (dir.path() / "cache" / "b.bin").string(), std::nullopt, false, 1 << 20);
        auto second = store.Open(kUrl, (dir.path() / "cache" / "b.bin").string(), std::nullopt, false, 1 << 20);
        // 600 KiB is also less than the announced 1 MiB, so neither body is complete.
        const std::string big(600 * 1024, 'x'); // past the write buffer: both reach their files
        first->Write(big);
        second->Write(big);
        EXPECT_EQ(FilesInStore().size(), 4u) << "a record and three bodies, each its own file";
        const fs::path orphan = Folder() / "0123456789abcdef.0123456789abcdef.body";
        Write(orphan, "left by a process that ended");
        // Unnamed bodies are swept at a store's first lookup, so the orphan has to be on disk
        // before this instance calls Find.
        ResumeStore later(Folder());
        EXPECT_TRUE(later.Find(kUrl, SavePath()));
        EXPECT_FALSE(fs::exists(orphan));
    }
    // The two open bodies were destroyed without Keep or Commit and took their files with them,
    // and the orphan was swept, which leaves the pair made by KeepBody.
    const auto names = FilesInStore();
    EXPECT_EQ(names.size(), 2u) << "the kept body and its record stay";
}

TEST_F(ResumeStoreTest, DiscardRemovesTheBodyAndItsRecord)
{
    ResumeStore store(Folder());
    KeepBody(store, "first half", 20);
    ASSERT_EQ(FilesInStore().size(), 2u);
    // The save path alone selects what is discarded; no URL is needed.
    store.Discard(SavePath());
    EXPECT_TRUE(FilesInStore().empty());
    store.Discard(SavePath()); // nothing kept: nothing to do
}

TEST_F(ResumeStoreTest, AFileInPlaceOfTheFolderIsReplacedAndAFolderThatCannotBeMadeThrows)
{
    fs::create_directories(Folder().parent_path());
    Write(Folder(), "not a folder");
    {
        ResumeStore store(Folder());
        KeepBody(store, "part", 20);
    }
    EXPECT_TRUE(fs::is_directory(Folder()));
    // A body and its record show that keeping worked once the plain file had made way for a
    // folder.
    EXPECT_EQ(FilesInStore().size(), 2u);

    const fs::path blocked = dir.path() / "blocked";
    Write(blocked, "a file where a parent folder should be");
    // Here the file stands one level higher, in place of the parent. The store is constructed
    // outside the EXPECT_THROW, so the failure has to come from Open; a throwing constructor would
    // fail the test.
    ResumeStore store(blocked / ".inprogress");
    EXPECT_THROW(store.Open(kUrl, SavePath(), std::nullopt, false, 10), FileIoError);
}

} // namespace
