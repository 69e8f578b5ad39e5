/*
 * Drives the file service through its queue and checks what it delivers, logs and leaves on disk.
 * A request goes in through AddFileOperate, the service's worker thread performs it, and its
 * progress and completion callbacks run when the test calls ProcessMsg. The service is a single
 * shared instance, so the fixture restarts it before each test and stops it afterwards. Most
 * waiting relies on requests being performed in order: a marker read queued last proves that the
 * earlier ones are over.
 */
#include "fileio/FileStreamManager.h"

#include "support/LogCapture.h"
#include "support/ReadOnlyFolder.h"
#include "tools/ScrambledPackWriter.h"
#include "support/TempDir.h"
#include "support/TestZip.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

using EngineHost::LogLevel;
using PreUpdateTools::PackScramble;
using Tessera::GameAssets::AsyncFileOperate;
using Tessera::GameAssets::AsyncFileOperateCallback;
using Tessera::GameAssets::FileStreamManager;
using TestSupport::ZipEntry;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every pack in these tests is written with these same settings. The requests carry no settings of
// their own.
const PackScramble kScramble{.xorLength = 300, .xorKey = 0x6B, .swapLength = 77};

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Goes through a string because WriteFile takes one. The iterator constructor keeps NUL bytes,
// which packs may well contain.
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    TestSupport::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// Records every call a request's callbacks get, in order: "progress 1/3 a.txt=alpha".
struct Calls {
    std::vector<std::string> lines;
    int callbacks = 0;

    // The callbacks hold a pointer to this object, so it has to stay at its address and outlive
    // the delivery. Moving or copying a Calls after Attach would leave them writing to the old
    // one.
    void Attach(AsyncFileOperate& request)
    {
        request.progress = [this](const AsyncFileOperateCallback& r) { lines.push_back("progress " + Describe(r)); };
        request.callback = [this](const AsyncFileOperateCallback& r) {
            lines.push_back("callback " + Describe(r));
            ++callbacks;
        };
    }
    static std::string Describe(const AsyncFileOperateCallback& r)
    {
        return std::to_string(r.curNum) + "/" + std::to_string(r.maxNum) + " " + r.resName + "=" +
            (r.bytes ? Text(*r.bytes) : "<none>");
    }
};

class FileStreamManagerTest : public ::testing::Test {
protected:
    // Other tests may have left requests or a stopped worker in the shared instance; this gives
    // each test an empty queue and a running worker.
    void SetUp() override { service().DiscardAllAndRestart(); }
    // Runs before the fixture's members are destroyed, so the worker is stopped by the time the
    // temporary folder and the log capture go away.
    void TearDown() override { service().OnDestory(); }

    static FileStreamManager& service() { return FileStreamManager::Instance(); }

    // Hands the request back so a test can look at its errorcode and bytes once it is finished.
    std::shared_ptr<AsyncFileOperate> Queue(std::shared_ptr<AsyncFileOperate> request)
    {
        service().AddFileOperate(request);
        return request;
    }
    std::shared_ptr<AsyncFileOperate> PlainRead(const std::string& name, Calls& calls)
    {
        auto request = std::make_shared<AsyncFileOperate>();
        // A plain request needs the separator at the end of its folder, unlike the pack request
        // below. The name may itself contain folders, as in "made/on/write/data.bin".
        request->LoadPath = dir.str() + "/";
        request->resName = name;
        calls.Attach(*request);
        return Queue(request);
    }
    std::shared_ptr<AsyncFileOperate> PackRead(
        const std::string& zipName, bool readAll, const std::string& resName, Calls& calls)
    {
        auto request = std::make_shared<AsyncFileOperate>();
        request->LoadPath = dir.str(); // without a trailing separator: the service adds one
        request->zipName = zipName;
        request->zipReadAll = readAll;
        request->resName = resName;
        calls.Attach(*request);
        return Queue(request);
    }
    // Requests are performed in order: once a marker read queued last has been delivered, every
    // earlier request is finished, failed ones included.
    void DrainThroughMarker()
    {
        // The content is 12 bytes long on purpose: a read of fewer than 8 bytes fails as too
        // short, and a shorter marker would never be delivered. The file stays in dir, so tests
        // that list that folder must not use the marker.
        TestSupport::WriteFile(dir / "marker.txt", "marker-bytes");
        Calls marker;
        PlainRead("marker.txt", marker);
        // An ASSERT in a helper leaves the helper alone; the test that called it goes on, already
        // marked as failed.
        ASSERT_TRUE(TestSupport::WaitUntil([&] {
            service().ProcessMsg();
            return marker.callbacks == 1;
        })) << "the worker did not get through its queue";
    }
    // The count is passed apart from the entries so that a test can state one that does not fit
    // them.
    void WritePack(const std::string& name, const std::vector<ZipEntry>& entries, std::uint16_t count)
    {
        WriteBytes(dir / name, PreUpdateTools::WriteScrambledPack(TestSupport::ZipBytes(entries), count, kScramble));
    }

    TestSupport::TempDir dir;
    TestSupport::LogCapture log;
};

TEST_F(FileStreamManagerTest, WriteThenReadRoundTrip)
{
    Calls written;
    auto write = std::make_shared<AsyncFileOperate>();
    write->IsRead = false;
    // None of these folders exists yet; the write has to make them.
    write->LoadPath = dir.str() + "/made/on/write/";
    write->resName = "data.bin";
    write->bytes = std::make_shared<Bytes>(Bytes{'p', 'a', 'y', 'l', 'o', 'a', 'd', '!', '!'});
    written.Attach(*write);
    Queue(write);

    Calls read;
    // Queued without waiting for the write. It finds the file only because the service works
    // through its requests in order.
    auto request = PlainRead("made/on/write/data.bin", read);
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        service().ProcessMsg();
        return read.callbacks == 1;
    }));
    // The write reports its own file name, while the plain read below reports an empty one. In
    // both cases the single result counts as 1 of 1 and so brings progress and completion
    // together.
    EXPECT_EQ(written.lines,
        (std::vector<std::string>{"progress 1/1 data.bin=payload!!", "callback 1/1 data.bin=payload!!"}));
    EXPECT_EQ(read.lines, (std::vector<std::string>{"progress 1/1 =payload!!", "callback 1/1 =payload!!"}));
    EXPECT_EQ(request->errorcode, AsyncFileOperate::kOk);
    // The bytes also end up in the request itself, where the caller can fetch them after
    // completion.
    ASSERT_TRUE(request->bytes);
    EXPECT_EQ(Text(*request->bytes), "payload!!");
}

TEST_F(FileStreamManagerTest, WriteReplacesALongerFileWhole)
{
    // The old content has 25 bytes and the new one 3. Writing over the start without cutting the
    // file would leave "new" followed by 22 old characters.
    TestSupport::WriteFile(dir / "old.txt", "a much longer old content");
    auto write = std::make_shared<AsyncFileOperate>();
    write->IsRead = false;
    write->LoadPath = dir.str() + "/";
    write->resName = "old.txt";
    write->bytes = std::make_shared<Bytes>(Bytes{'n', 'e', 'w'});
    Queue(write);
    DrainThroughMarker();
    // Read back directly and not through the service, which refuses files shorter than 8 bytes.
    EXPECT_EQ(TestSupport::ReadFile(dir / "old.txt"), "new");
}

TEST_F(FileStreamManagerTest, AFailedWriteKeepsTheEarlierCopy)
{
    const std::string earlier(1000, 'o');
    TestSupport::WriteFile(dir / "save.dat", earlier);
    // The disk "fills up" after 4096 bytes of any one file.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process, including the worker thread, so the old value is kept
    // and has to be put back. By default, passing the limit raises SIGXFSZ and ends the process;
    // with the signal ignored, the write call fails with an error instead.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Lowers the soft limit alone. The hard limit stays, so an ordinary process may raise the soft
    // one again.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    Calls calls;
    auto write = std::make_shared<AsyncFileOperate>();
    write->IsRead = false;
    write->LoadPath = dir.str() + "/";
    write->resName = "save.dat";
    // 100000 bytes against a limit of 4096: the write starts well and fails partway, after a
    // careless version would already have destroyed the 1000 bytes of the earlier copy.
    write->bytes = std::make_shared<Bytes>(100000, 'n');
    calls.Attach(*write);
    Queue(write);
    // Waits for the error line instead of a marker read, because marker.txt would show up in the
    // folder listing at the end. The outcome is stored first and asserted later, so the limit is
    // restored even when the wait times out.
    const bool reported = TestSupport::WaitUntil([&] {
        service().ProcessMsg();
        return !log.Messages(LogLevel::Error).empty();
    });
    setrlimit(RLIMIT_FSIZE, &saved);

    ASSERT_TRUE(reported);
    EXPECT_TRUE(log.Messages(LogLevel::Error)[0].starts_with("FileStreamManager -> 写入失败 "))
        << log.Messages(LogLevel::Error)[0];
    // A failed write gives neither progress nor completion; without a failure callback the log
    // line is the sole sign.
    EXPECT_TRUE(calls.lines.empty());
    EXPECT_EQ(TestSupport::ReadFile(dir / "save.dat"), earlier);
    EXPECT_EQ(TestSupport::FileNamesIn(dir.path()), (std::set<std::string>{"save.dat"}))
        << "no half-written file is left";
}

TEST_F(FileStreamManagerTest, AWriteSparesItsNeighboursAndFailsInAFolderThatRefusesNewFiles)
{
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only folder" : "writable folder");
        // Each pass has a folder of its own, so the locked one cannot be affected by what the
        // writable pass left.
        const std::filesystem::path folder = dir / (readOnly ? "locked" : "open");
        // A file named like a temporary of the target must not be taken for one.
        TestSupport::WriteFile(folder / "save.dat.writing", "a file of its own");
        TestSupport::WriteFile(folder / "save.dat", "earlier");
        // Optional, because only one pass needs the lock, and it must come after the two files are
        // in place. Declared inside the loop, it ends with its pass, before the fixture clears the
        // folder.
        std::optional<TestSupport::ReadOnlyFolder> locked;
        if (readOnly) {
            locked.emplace(folder);
            ASSERT_TRUE(locked->refusesWrites()) << "this machine cannot make a folder read-only";
        }
        // Drops the lines of the previous pass, since the count of errors below must be that of
        // this write.
        log.Clear();
        Calls calls;
        auto write = std::make_shared<AsyncFileOperate>();
        write->IsRead = false;
        write->LoadPath = folder.string() + "/";
        write->resName = "save.dat";
        write->bytes = std::make_shared<Bytes>(Bytes{'n', 'e', 'w'});
        calls.Attach(*write);
        Queue(write);
        // The marker is written to dir, one level above the folder under test, so it neither needs
        // the locked folder nor appears in its listing.
        DrainThroughMarker();

        EXPECT_EQ(TestSupport::ReadFile(folder / "save.dat.writing"), "a file of its own");
        // The same two names are expected in both passes: a successful write and a refused one
        // alike leave no temporary file.
        EXPECT_EQ(TestSupport::FileNamesIn(folder), (std::set<std::string>{"save.dat", "save.dat.writing"}));
        const std::vector<std::string> errors = log.Messages(LogLevel::Error);
        if (readOnly) {
            EXPECT_EQ(TestSupport::ReadFile(folder / "save.dat"), "earlier");
            EXPECT_TRUE(calls.lines.empty());
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_TRUE(errors[0].starts_with("FileStreamManager -> 写入失败 ")) << errors[0];
        } else {
            EXPECT_EQ(TestSupport::ReadFile(folder / "save.dat"), "new");
            EXPECT_EQ(calls.callbacks, 1);
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
    }
}

TEST_F(FileStreamManagerTest, FailedRequestsOnlySetTheirCode)
{
    TestSupport::WriteFile(dir / "eight.bin", "12345678");
    TestSupport::WriteFile(dir / "seven.bin", "1234567");
    TestSupport::WriteFile(dir / "blocker", "a file where a folder should be");
    struct Case {
        std::string name;
        bool isRead;
        std::string resName;
        std::uint8_t expectedCode;
        int expectedCallbacks;
    };
    // Eight bytes is the shortest plain file that is delivered, seven the longest that is refused.
    // The last case needs a folder where a plain file already stands.
    const Case cases[] = {
        {"8-byte file is delivered", true, "eight.bin", AsyncFileOperate::kOk, 1},
        {"7-byte file is too short", true, "seven.bin", AsyncFileOperate::kTooShort, 0},
        {"missing file", true, "absent.bin", AsyncFileOperate::kMissingFile, 0},
        {"folder cannot be made", false, "blocker/inside.bin", AsyncFileOperate::kFolderNotMade, 0},
    };
    std::vector<std::shared_ptr<AsyncFileOperate>> requests;
    // Sized before the loop because Attach stores the address of each element; a vector that grew
    // in the loop could move them and leave the callbacks pointing at freed memory.
    std::vector<Calls> calls(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto request = std::make_shared<AsyncFileOperate>();
        request->IsRead = cases[i].isRead;
        request->LoadPath = dir.str() + "/";
        request->resName = cases[i].resName;
        // A write needs content to reach the folder step: one with an empty buffer does nothing
        // and stays at kOk, which would hide the failure this case wants.
        if (!cases[i].isRead)
            request->bytes = std::make_shared<Bytes>(Bytes{1, 2, 3});
        calls[i].Attach(*request);
        requests.push_back(Queue(request));
    }
    // The codes are read after this, when the marker has shown that every request is over.
    DrainThroughMarker();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(requests[i]->errorcode, cases[i].expectedCode) << cases[i].name;
        EXPECT_EQ(calls[i].callbacks, cases[i].expectedCallbacks) << cases[i].name;
        if (cases[i].expectedCallbacks == 0) {
            EXPECT_TRUE(calls[i].lines.empty()) << cases[i].name;
        }
    }
    // Plain failures are left to the code on the request. Packs that cannot be read and writes
    // that break off do log an error.
    EXPECT_TRUE(log.Messages(LogLevel::Error).empty()) << "these failures are silent";
}

TEST_F(FileStreamManagerTest, AFailureCallbackIsToldEveryWayARequestEndsWithoutCompleting)
{
    TestSupport::WriteFile(dir / "seven.bin", "1234567");
    TestSupport::WriteFile(dir / "blocker", "a file where a folder should be");
    WriteBytes(dir / "garbage.pak", Bytes(200, 0xC3));
    // Four packs hold the same four files and differ in the stated count alone, so the different
    // outcomes come from that number.
    const std::vector<ZipEntry> entries = {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}};
    WritePack("count0.pak", entries, 0);
    WritePack("count9.pak", entries, 9);
    WritePack("count4.pak", entries, 4);
    WritePack("count2.pak", entries, 2);
    // Each case makes its request when its turn comes, which leaves room to set the failure
    // callback before the request is queued.
    struct Case {
        std::string name;
        std::function<std::shared_ptr<AsyncFileOperate>()> request; // filled in, not yet queued
        std::uint8_t code; // kOk: no failure
        std::string reason;
    };
    // Returns a lambda that builds the request later. The name is captured by copy, because the
    // parameter refers to a temporary string that is gone by the time the inner lambda runs.
    const auto plain = [&](const std::string& name, bool isRead) {
        return [&, name, isRead] {
            auto request = std::make_shared<AsyncFileOperate>();
            request->IsRead = isRead;
            request->LoadPath = dir.str() + "/";
            request->resName = name;
            if (!isRead)
                request->bytes = std::make_shared<Bytes>(Bytes{1, 2, 3});
            return request;
        };
    };
    // Works like plain above, with the same copies. The folder has no trailing separator, and an
    // empty resName goes with reading all files.
    const auto pack = [&](const std::string& name, bool readAll, const std::string& resName) {
        return [&, name, readAll, resName] {
            auto request = std::make_shared<AsyncFileOperate>();
            request->LoadPath = dir.str();
            request->zipName = name;
            request->zipReadAll = readAll;
            request->resName = resName;
            return request;
        };
    };
    // A count of 0 or 9 cannot be met by four files, so the request ends incomplete although every
    // file could be read. A count of 2 is met by the second file and therefore counts as complete,
    // as does a single file found by name.
    const Case cases[] = {
        {"short plain file", plain("seven.bin", true), AsyncFileOperate::kTooShort,
            "seven.bin has 7 bytes, fewer than 8"},
        {"missing file", plain("absent.bin", true), AsyncFileOperate::kMissingFile,
            "there is no file " + (dir / "absent.bin").string()},
        {"folder not made", plain("blocker/inside.bin", false), AsyncFileOperate::kFolderNotMade, "cannot be made"},
        {"not a pack", pack("garbage.pak", true, ""), AsyncFileOperate::kUnreadable, "cannot be opened"},
        {"entry count 0", pack("count0.pak", true, ""), AsyncFileOperate::kIncomplete,
            "entry count as 0, which the 4 files"},
        {"entry count beyond the files", pack("count9.pak", true, ""), AsyncFileOperate::kIncomplete,
            "entry count as 9, which the 4 files"},
        {"no file of that name", pack("count4.pak", false, "zz"), AsyncFileOperate::kIncomplete,
            "holds no file whose name ends with zz"},
        {"complete pack", pack("count4.pak", true, ""), AsyncFileOperate::kOk, ""},
        {"count below the files", pack("count2.pak", true, ""), AsyncFileOperate::kOk, ""},
        {"one file of a pack", pack("count4.pak", false, "c"), AsyncFileOperate::kOk, ""},
    };
    for (const Case& c : cases) {
        auto request = c.request();
        std::vector<std::string> failures;
        // Keeps a plain pointer for the comparison. Capturing the shared pointer would make the
        // request own itself through its own callback, and it would never be freed.
        request->failure = [&failures, target = request.get()](
                               const Tessera::GameAssets::AsyncFileOperateFailure& failed) {
            EXPECT_EQ(failed.target.get(), target);
            failures.push_back(std::to_string(failed.errorcode) + " " + failed.reason);
        };
        Queue(request);
        DrainThroughMarker();
        // A completed request must not report a failure, and there is no reason text to compare,
        // so the pass ends here.
        if (c.code == AsyncFileOperate::kOk) {
            EXPECT_TRUE(failures.empty()) << c.name << ": " << (failures.empty() ? "" : failures[0]);
            continue;
        }
        ASSERT_EQ(failures.size(), 1u) << c.name;
        // to_string turns the small integer code into digits, and the space after it keeps a code
        // such as 1 from matching 10.
        EXPECT_TRUE(failures[0].starts_with(std::to_string(c.code) + " ")) << c.name << ": " << failures[0];
        EXPECT_NE(failures[0].find(c.reason), std::string::npos) << c.name << ": " << failures[0];
        EXPECT_EQ(request->errorcode, c.code) << c.name;
    }
}

TEST_F(FileStreamManagerTest, WriteWithoutBytesDoesNothing)
{
    Calls calls;
    auto write = std::make_shared<AsyncFileOperate>();
    write->IsRead = false;
    write->LoadPath = dir.str() + "/";
    write->resName = "never.bin";
    // The buffer exists but is empty. The request counts as neither done nor failed: no callback,
    // the code stays kOk, and no empty file is created.
    write->bytes = std::make_shared<Bytes>();
    calls.Attach(*write);
    Queue(write);
    DrainThroughMarker();
    EXPECT_TRUE(calls.lines.empty());
    EXPECT_EQ(write->errorcode, AsyncFileOperate::kOk);
    EXPECT_FALSE(std::filesystem::exists(dir / "never.bin"));
}

TEST_F(FileStreamManagerTest, ReadAllDeliversEveryFileAndCompletesWithTheLast)
{
    // Four entries but a count of 3, because the folder entry "sub/" is not a file: it is not
    // delivered and does not use up a number. The files come in pack order, not sorted by name.
    WritePack("gcode.pak", {{"1", "alpha"}, {"sub/", ""}, {"sub/2", "beta"}, {"100", "gamma"}}, 3);
    Calls calls;
    PackRead("gcode.pak", true, "", calls);
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        service().ProcessMsg();
        return calls.callbacks == 1;
    }));
    // Each file gives a progress line, and the file that reaches the count gives the completion as
    // well, with its own name and bytes.
    EXPECT_EQ(calls.lines,
        (std::vector<std::string>{
            "progress 1/3 1=alpha",
            "progress 2/3 sub/2=beta",
            "progress 3/3 100=gamma",
            "callback 3/3 100=gamma",
        }));
}

TEST_F(FileStreamManagerTest, EntryCountDecidesWhichResultsComplete)
{
    struct Case {
        std::uint16_t count;
        int expectedCallbacks; // of 4 files
    };
    // Completion fires for every file from the stated one on. With 2 of four files it fires at the
    // second, third and fourth, so 3 times; with 4 once; with 1 four times. A count of 0 fires for
    // none, and 9 is not reached.
    const Case cases[] = {{4, 1}, {2, 3}, {1, 4}, {0, 0}, {9, 0}};
    const std::vector<ZipEntry> entries = {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}};
    for (const auto& c : cases) {
        const std::string name = "count" + std::to_string(c.count) + ".pak";
        WritePack(name, entries, c.count);
        Calls calls;
        PackRead(name, true, "", calls);
        DrainThroughMarker();
        EXPECT_EQ(calls.callbacks, c.expectedCallbacks) << "count " << c.count;
        // Four progress lines come whatever the count says, and the completions are added to them:
        // for a count of 2 that is 4 + 3 = 7.
        EXPECT_EQ(calls.lines.size(), 4u + c.expectedCallbacks) << "count " << c.count;
    }
}

TEST_F(FileStreamManagerTest, SingleFileModeDeliversTheFirstNameEndingAsAsked)
{
    // "x/ab.dll" ends with "b.dll" and stands first, so it wins over the later entry whose whole
    // name is "b.dll". The folder entry before it is passed over.
    WritePack("mods.pak", {{"x/", ""}, {"x/ab.dll", "first"}, {"b.dll", "second"}, {"c.txt", "third"}}, 7);
    Calls matched;
    PackRead("mods.pak", false, "b.dll", matched);
    Calls unmatched;
    PackRead("mods.pak", false, "zz.dll", unmatched);
    DrainThroughMarker();
    // Both numbers are the pack's stated count of 7, not the position of the file, so the single
    // result is complete at once.
    EXPECT_EQ(matched.lines, (std::vector<std::string>{"progress 7/7 x/ab.dll=first", "callback 7/7 x/ab.dll=first"}));
    EXPECT_TRUE(unmatched.lines.empty());
}

// Sets the declared uncompressed size of every entry, in the local and the central headers.
void DeclareEntrySize(Bytes& zip, std::uint32_t size)
{
    // Writes the four bytes with the lowest first, as zip headers store them: 1000000 is
    // 0x000F4240 and becomes 40 42 0F 00.
    const auto put = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i)
            zip[at + i] = static_cast<std::uint8_t>(size >> (8 * i));
    };
    // Finds the headers by their signatures: the size lies 22 bytes into a local header and 24
    // into a central one. Both have to agree, or a reader could notice the mismatch instead of the
    // size. The bound is written as i + 4 because size() - 4 would wrap around for a tiny buffer.
    for (std::size_t i = 0; i + 4 <= zip.size(); ++i) {
        if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 3 && zip[i + 3] == 4)
            put(i + 22);
        if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2)
            put(i + 24);
    }
}

// Where the first entry's data begins: after its local header, name and extra field.
std::size_t FirstEntryDataOffset(const Bytes& zip)
{
    // Both lengths are two-byte numbers, lowest byte first. For an entry named "1" without an
    // extra field this gives 30 + 1 + 0 = 31. The archive has to begin with its first local
    // header.
    const std::size_t nameLength = zip[26] + 256 * zip[27];
    const std::size_t extraLength = zip[28] + 256 * zip[29];
    return 30 + nameLength + extraLength;
}

TEST_F(FileStreamManagerTest, UnreadablePacksEndWithAnErrorLine)
{
    const Bytes zip = TestSupport::ZipBytes({{"1", "alpha alpha alpha"}, {"2", "beta beta beta beta"}});
    const Bytes pack = PreUpdateTools::WriteScrambledPack(zip, 2, kScramble);
    // Each fault is put into the plain zip before it is scrambled, so the pack around it is well
    // formed and the fault appears only once the service has restored the zip.
    Bytes damagedEntry = zip;
    // Flips one byte of the compressed data and leaves the headers alone, so the pack opens and
    // the failure comes from reading the entry.
    damagedEntry[FirstEntryDataOffset(zip)] ^= 0xFF;
    Bytes oversized = zip;
    // 0x7FFFFFFF is 2147483647 bytes, past the service's limit, so the entry is refused for what
    // it declares. The 1000000 below is within the limit, and there the error comes from data that
    // ends too early.
    DeclareEntrySize(oversized, 0x7FFFFFFF);
    Bytes overstated = zip;
    DeclareEntrySize(overstated, 1'000'000);
    struct Case {
        std::string name;
        Bytes file;
        std::string expectedError;
    };
    const Case cases[] = {
        {"shorter than the layout", Bytes{1, 2, 3, 4, 5, 6, 7}, "truncated"},
        {"cut in half", Bytes(pack.begin(), pack.begin() + pack.size() / 2), "cannot be opened"},
        {"garbage", Bytes(200, 0xC3), "cannot be opened"},
        {"damaged entry", PreUpdateTools::WriteScrambledPack(damagedEntry, 2, kScramble), "pack entry 1"},
        {"entry past the size limit", PreUpdateTools::WriteScrambledPack(oversized, 2, kScramble),
            "pack entry 1 declares"},
        {"entry shorter than declared", PreUpdateTools::WriteScrambledPack(overstated, 2, kScramble), "pack entry 1"},
    };
    // The same file name serves every case. Draining the queue at the end of each pass makes sure
    // the service is done with the file before the next pass overwrites it.
    for (const auto& c : cases) {
        log.Clear();
        WriteBytes(dir / "bad.pak", c.file);
        Calls calls;
        PackRead("bad.pak", true, "", calls);
        DrainThroughMarker();
        // The fault must be noticed before anything is delivered, so there is not even a progress
        // line.
        EXPECT_TRUE(calls.lines.empty()) << c.name;
        const auto errors = log.Messages(LogLevel::Error);
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_TRUE(errors[0].starts_with("FileStreamManager -> 读取失败 " + (dir / "bad.pak").string()))
            << c.name << ": " << errors[0];
        EXPECT_NE(errors[0].find(c.expectedError), std::string::npos) << c.name << ": " << errors[0];
    }
}

TEST_F(FileStreamManagerTest, PackWithoutFolderIsRefused)
{
    Calls calls;
    // LoadPath is left unset. The request is refused before any file is opened, and since there is
    // no path to show, the reason names the pack.
    auto request = std::make_shared<AsyncFileOperate>();
    request->zipName = "gcode.pak";
    request->zipReadAll = true;
    calls.Attach(*request);
    Queue(request);
    DrainThroughMarker();
    EXPECT_TRUE(calls.lines.empty());
    EXPECT_TRUE(log.Contains(LogLevel::Error,
        "FileStreamManager -> 读取失败 : std::invalid_argument: pack gcode.pak requested without a folder"));
}

TEST_F(FileStreamManagerTest, CallbacksMayQueueFurtherRequests)
{
    TestSupport::WriteFile(dir / "first.txt", "first-content");
    TestSupport::WriteFile(dir / "second.txt", "second-content");
    Calls second;
    Calls first;
    auto request = PlainRead("first.txt", first);
    // Queues the second read from inside ProcessMsg. A service that held a non-recursive lock
    // while calling back would deadlock here, as AddFileOperate has to reach the queue.
    request->callback = [&](const AsyncFileOperateCallback&) { PlainRead("second.txt", second); };
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        service().ProcessMsg();
        return second.callbacks == 1;
    }));
    EXPECT_EQ(second.lines.back(), "callback 1/1 =second-content");
}

TEST_F(FileStreamManagerTest, StoppedWorkerLeavesRequestsQueued)
{
    EXPECT_TRUE(service().thread());
    // The fixture's TearDown calls OnDestory again afterwards, so a second call on a stopped
    // service has to be harmless.
    service().OnDestory();
    EXPECT_FALSE(service().thread());
    Calls calls;
    // The file exists and is long enough, so the stopped worker is the only reason why nothing is
    // delivered.
    TestSupport::WriteFile(dir / "waiting.txt", "still waiting");
    auto request = PlainRead("waiting.txt", calls);
    service().ProcessMsg();
    // The request is neither dropped nor failed; the very same object waits at the front of the
    // queue.
    ASSERT_EQ(service().queue().size(), 1u);
    EXPECT_EQ(service().queue().front(), request);
    EXPECT_TRUE(calls.lines.empty());
}

TEST_F(FileStreamManagerTest, TheBacklogHoldsARequestUntilItsResultsArePostedAndThoseUntilHandedOver)
{
    using Counts = std::pair<std::size_t, std::size_t>;
    // Takes both numbers from one snapshot, so they belong to the same moment.
    const auto counts = [] {
        const FileStreamManager::Backlog backlog = service().backlog();
        return Counts(backlog.requests, backlog.results);
    };
    // The worker is stopped first so that the request stays countable; a running one could take it
    // before the check.
    service().OnDestory();
    Calls waiting;
    PlainRead("never-read.txt", waiting);
    EXPECT_EQ(counts(), Counts(1, 0)) << "a stopped worker leaves it queued";
    service().DiscardAllAndRestart();
    EXPECT_EQ(counts(), Counts(0, 0)) << "forgotten with the queue";

    WritePack("gcode.pak", {{"1", "alpha"}, {"2", "beta"}, {"100", "gamma"}}, 3);
    TestSupport::WriteFile(dir / "plain.txt", "plain-content");
    Calls pack, plain, missing, silent;
    PackRead("gcode.pak", true, "", pack);
    PlainRead("plain.txt", plain);
    // This read and the next both fail, but only this one has a failure callback, so only this one
    // leaves a result to hand over.
    PlainRead("not-there.txt", missing)->failure = [&missing](const auto&) { missing.lines.push_back("failure"); };
    PlainRead("not-there-either.txt", silent); // fails without posting anything
    // Waits without calling ProcessMsg, so the results pile up and can be counted. Once no request
    // is left, no further result can be posted.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return service().backlog().requests == 0; }));
    // 3 + 1 + 1 = 5. If a request were taken off the count before its results were posted, the
    // wait could end early and find fewer.
    EXPECT_EQ(service().backlog().results, 5u)
        << "three pack entries, one file, one failure: all posted before the request ends";
    EXPECT_TRUE(pack.lines.empty() && plain.lines.empty() && missing.lines.empty())
        << "nothing is handed over before ProcessMsg";
    // One call hands over everything that was waiting, whichever request it belongs to.
    service().ProcessMsg();
    EXPECT_EQ(counts(), Counts(0, 0));
    EXPECT_EQ(pack.callbacks, 1);
    EXPECT_EQ(plain.callbacks, 1);
    EXPECT_EQ(missing.lines, std::vector<std::string>{"failure"});
    EXPECT_TRUE(silent.lines.empty());
}

TEST_F(FileStreamManagerTest, TheEngineShutdownStopsAndJoinsTheWorker)
{
    {
        // The engine lives just for this block; its destructor at the closing brace must stop the
        // service without the test calling OnDestory.
        EngineHost::Engine engine;
        EXPECT_TRUE(service().thread());
    }
    // An empty thread handle means that the worker was joined and not left running on its own.
    EXPECT_FALSE(service().thread());
}

} // namespace
