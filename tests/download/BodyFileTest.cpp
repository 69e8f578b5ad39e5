// A body on its way to its save path: reads gathered into writes of the buffer, full buffers
// written behind, the save path replaced only by Commit, and every failure a FileIoError.
#include "download/BodyFile.h"

#include "download/CommitPool.h"
#include "download/DownloadTransfer.h"
#include "download/TransferErrors.h"
#include "DownloadFixture.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using DownloadTest::PatternBytes;
using GamePreUpdate::BodyFile;
using GamePreUpdate::CommitPool;
using GamePreUpdate::FileIoError;
using GamePreUpdate::ReplacingBodyFile;
using GamePreUpdate::WriteBehind;

namespace {

constexpr std::size_t kBuffer = 512 * 1024; // the largest write buffer
constexpr std::size_t kRead = 16 * 1024; // one network read

// Records what the body writes and moves, and on which thread; a write fails when asked.
class RecordingBody final : public BodyFile {
public:
    struct Written {
        std::string bytes;
        std::thread::id thread;
    };

    RecordingBody(const std::string& savePath, std::int64_t expectedSize, std::int64_t alreadyWritten)
        : BodyFile(savePath, expectedSize, alreadyWritten)
    {
    }
    // The wait has to be in this class: once this destructor is done, the lock, the list and this
    // WriteOut are gone, and a write still running on another thread would use them.
    ~RecordingBody() override { WaitForWriteBehind(); }

    // Returns a copy made under the lock, so a test can look at it while another thread is still
    // writing.
    std::vector<Written> writes()
    {
        std::lock_guard lock(m_lock);
        return m_writes;
    }
    std::vector<std::size_t> writeSizes()
    {
        std::vector<std::size_t> sizes;
        for (const Written& written : writes())
            sizes.push_back(written.bytes.size());
        return sizes;
    }
    std::string written()
    {
        std::string all;
        for (const Written& written : writes())
            all += written.bytes;
        return all;
    }
    int moves() const { return m_moves; }
    // May be switched between writes; WriteOut reads the flag under the same lock.
    void FailWrites(bool fail)
    {
        std::lock_guard lock(m_lock);
        m_failWrites = fail;
    }

private:
    // Runs on whichever thread does the write, the test's own or a pool's, hence the lock and the
    // recorded thread id. A failing write throws before it is recorded, so writes() lists only
    // those that succeeded.
    void WriteOut(const char* data, std::size_t size) override
    {
        std::lock_guard lock(m_lock);
        if (m_failWrites)
            throw FileIoError("no space left on the device");
        m_writes.push_back({std::string(data, size), std::this_thread::get_id()});
    }
    // Only counts. The save path is left alone, so a test can tell a move from a file that the
    // base class created itself.
    void MoveOverSavePath() override { ++m_moves; }

    std::mutex m_lock;
    std::vector<Written> m_writes; // guarded by m_lock
    bool m_failWrites = false; // guarded by m_lock
    int m_moves = 0; // the committing thread only
};

// A write-behind that keeps the work handed over until the test runs it.
struct HeldWrites {
    std::vector<std::function<void()>> held;

    WriteBehind Behind()
    {
        // The function keeps a pointer to this object, so the object must outlive the body that
        // uses it. The tests declare it before the body for that reason.
        return [this](std::function<void()> work) { held.push_back(std::move(work)); };
    }
    void RunAll()
    {
        // The list is emptied before the work runs, so anything handed over meanwhile lands in a
        // new list and does not disturb this loop.
        for (auto& work : std::exchange(held, {}))
            work();
    }
};

// Whether the folder's file system makes unnamed files; without them a new small body takes the
// way of any other.
bool MakesUnnamedFiles(const std::filesystem::path& folder)
{
    // O_TMPFILE opens a file that has no name in the folder, and closing it without linking it
    // makes it disappear, so the probe leaves nothing behind. Any failure to open counts as no
    // support.
    const int descriptor = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}

void WriteInReads(BodyFile& body, std::string_view bytes, std::size_t read = kRead)
{
    // The last read is as short as it has to be: kBuffer + 1 bytes make 32 reads of 16 KiB and one
    // of a single byte. Empty input makes no call to Write.
    for (std::size_t at = 0; at < bytes.size(); at += read)
        body.Write(std::span<const char>(bytes.data() + at, std::min(read, bytes.size() - at)));
}

class BodyFileTest : public ::testing::Test {
protected:
    TestSupport::TempDir dir;
};

TEST_F(BodyFileTest, ReadsAreGatheredIntoWritesOfTheBufferAndAFullOneIsWrittenOnlyWhenMoreComes)
{
    struct Case {
        std::string name;
        std::int64_t expected, already;
        std::size_t length; // of what this transfer writes
        bool existing; // the save path holds an earlier copy
        // The sizes of all writes so far, at two moments: atCommit includes those of beforeCommit.
        std::vector<std::size_t> beforeCommit, atCommit;
        int moves;
    };
    // Decides what the last case expects, as only a file system with unnamed files lets a small
    // new body skip WriteOut and the move.
    const bool unnamed = MakesUnnamedFiles(dir.path());
    // In the first case 1,200,000 bytes make two full writes of 524,288, and Commit writes the
    // remaining 151,424. A body of exactly one buffer is not written before Commit, because no
    // further byte forces it out. The resumed body has 40,000 bytes already, so only the other
    // 60,000 are gathered and written, in one go.
    const Case kCases[] = {
        {"larger than the buffer", 1'200'000, 0, 1'200'000, false, {kBuffer, kBuffer},
            {kBuffer, kBuffer, 1'200'000 - 2 * kBuffer}, 1},
        {"exactly the buffer", static_cast<std::int64_t>(kBuffer), 0, kBuffer, true, {}, {kBuffer}, 1},
        {"the rest of a resumed body fills its buffer", 100'000, 40'000, 60'000, false, {}, {60'000}, 1},
        {"smaller than announced", 300'000, 0, 1000, true, {}, {1000}, 1},
        // A new file that never left the buffer is created in one piece, without a file of its own.
        {"small and new", 5000, 0, 5000, false, {},
            unnamed ? std::vector<std::size_t>{} : std::vector<std::size_t>{5000}, unnamed ? 0 : 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path savePath = dir / "save.bin";
        std::filesystem::remove(savePath);
        if (c.existing)
            TestSupport::WriteFile(savePath, "earlier");
        const std::string body = PatternBytes(c.length);
        RecordingBody file(savePath.string(), c.expected, c.already);
        WriteInReads(file, body);
        EXPECT_EQ(file.writeSizes(), c.beforeCommit);
        // Both size() and Commit count the bytes an earlier transfer left, not just those written
        // here: 40,000 + 60,000 in the resumed case.
        EXPECT_EQ(file.size(), c.already + static_cast<std::int64_t>(c.length));
        EXPECT_EQ(file.Commit(), c.already + static_cast<std::int64_t>(c.length));
        EXPECT_EQ(file.writeSizes(), c.atCommit);
        EXPECT_EQ(file.moves(), c.moves);
        // No move means the body created the save path itself, so the bytes are checked on disk.
        // Otherwise they are in the recorded writes.
        if (c.moves == 0) {
            EXPECT_EQ(TestSupport::ReadFile(savePath), body);
        } else {
            EXPECT_EQ(file.written(), body);
            if (c.existing) {
                EXPECT_EQ(TestSupport::ReadFile(savePath), "earlier") << "only the subclass's move replaces it";
            }
        }
    }
}

TEST_F(BodyFileTest, AFullBufferIsHandedToTheWriteBehindWhileTheNextOneFills)
{
    const std::string body = PatternBytes(2 * kBuffer + 12345);
    HeldWrites behind;
    RecordingBody file((dir / "save.bin").string(), static_cast<std::int64_t>(body.size()), 0);
    file.WriteBehindWith(behind.Behind());

    // The one extra byte is what pushes the full buffer out. Exactly kBuffer bytes would stay in
    // memory.
    WriteInReads(file, std::string_view(body).substr(0, kBuffer + 1));
    ASSERT_EQ(behind.held.size(), 1u) << "the first full buffer is handed over";
    EXPECT_TRUE(file.writes().empty()) << "and not written here";
    behind.RunAll();
    EXPECT_EQ(file.writeSizes(), std::vector<std::size_t>{kBuffer});

    // One byte already waits in the second buffer, so kBuffer more overfill it by one and cause
    // the second hand-over.
    WriteInReads(file, std::string_view(body).substr(kBuffer + 1, kBuffer));
    ASSERT_EQ(behind.held.size(), 1u) << "the second one, in the other buffer";
    // Run before the Commit, since nothing else would run the held write and it has to come before
    // the last piece.
    behind.RunAll();
    // 12,344 bytes are left; with the one already in the buffer they make the last write of
    // 12,345.
    WriteInReads(file, std::string_view(body).substr(2 * kBuffer + 1));
    EXPECT_EQ(file.Commit(), static_cast<std::int64_t>(body.size()));
    EXPECT_TRUE(behind.held.empty()) << "the last piece is written by the committing thread";
    EXPECT_EQ(file.writeSizes(), (std::vector<std::size_t>{kBuffer, kBuffer, 12345}));
    EXPECT_EQ(file.written(), body) << "the buffers take turns without losing or repeating a byte";
    EXPECT_EQ(file.moves(), 1);
}

TEST_F(BodyFileTest, ItSaysWhenAWriteWouldWaitForTheBuffersOnTheirWay)
{
    // No hash, one passed in through HashWith, or one the body makes itself after
    // HashFromTheStart.
    enum class Hashing { None, Given, MadeWhereFed };
    const struct {
        const char* name;
        Hashing hashing;
        // How many full buffers may be handed over and still unwritten before the next hand-over
        // has to wait.
        std::size_t buffersBehind;
    } kCases[] = {
        {"plain: one buffer on its way", Hashing::None, 1},
        {"hashed: two, the hash taking longer there", Hashing::Given, 2},
        {"hashed from the start: two as well", Hashing::MadeWhereFed, 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string body = PatternBytes(4 * kBuffer);
        HeldWrites behind;
        RecordingBody file((dir / "save.bin").string(), static_cast<std::int64_t>(body.size()), 0);
        file.WriteBehindWith(behind.Behind());
        if (c.hashing == Hashing::MadeWhereFed)
            file.HashFromTheStart();
        else if (c.hashing == Hashing::Given)
            file.HashWith(std::make_unique<Tessera::Common::Sha256>());
        std::size_t at = 0;
        for (std::size_t handedOver = 0; handedOver < c.buffersBehind; ++handedOver) {
            // Must be asked before each write: the work is held on this same thread, so a write
            // that had to wait would never return.
            EXPECT_TRUE(file.TakesWithoutWaiting(kBuffer));
            // The first round writes one byte more to force its buffer out. That byte stays in the
            // next buffer, so later rounds need only kBuffer bytes for a hand-over each.
            WriteInReads(file, std::string_view(body).substr(at, kBuffer + (handedOver == 0 ? 1 : 0)));
            at += kBuffer + (handedOver == 0 ? 1 : 0);
        }
        ASSERT_EQ(behind.held.size(), c.buffersBehind);
        // One byte is in the current buffer, so kBuffer - 1 more just fill it, while kBuffer would
        // overflow it and need a further hand-over.
        EXPECT_TRUE(file.TakesWithoutWaiting(kBuffer - 1)) << "what fits the buffer waits for nothing";
        EXPECT_FALSE(file.TakesWithoutWaiting(kBuffer)) << "another hand-over would wait";
        behind.RunAll();
        EXPECT_TRUE(file.TakesWithoutWaiting(kBuffer));
        // Starts at kBuffer + 1 without a hash and at 2 * kBuffer + 1 with one. Each piece causes
        // at most one hand-over, which is run at once so the next cannot block; substr cuts the
        // last piece to the kBuffer - 1 bytes that are left.
        for (; at < body.size(); at += kBuffer) {
            WriteInReads(file, std::string_view(body).substr(at, kBuffer));
            behind.RunAll();
        }
        if (c.hashing != Hashing::None) {
            // The digest is taken before Commit, while the last full buffer is still in memory,
            // and must cover that one too.
            EXPECT_EQ(file.Digest(), Tessera::Common::Sha256Of(std::vector<std::uint8_t>(body.begin(), body.end())));
        }
        EXPECT_EQ(file.Commit(), static_cast<std::int64_t>(body.size()));
        EXPECT_EQ(file.written(), body);
    }
}

TEST_F(BodyFileTest, WritesBehindOnTheCommitPoolComeInOrderBeforeTheCommit)
{
    const std::string body = PatternBytes(5 * kBuffer + 777);
    const std::string savePath = (dir / "save.bin").string();
    // Declared before the body, so it is destroyed after it: the body's destructor may still wait
    // for work the pool has to finish.
    CommitPool pool(
        3, [](auto) {}, [] {});
    RecordingBody file(savePath, static_cast<std::int64_t>(body.size()), 0);
    // Every piece goes to the pool under the same save path, which is what keeps the pieces of one
    // body in order.
    file.WriteBehindWith([&](std::function<void()> work) { pool.Run(savePath, std::move(work)); });
    WriteInReads(file, body);
    EXPECT_EQ(file.Commit(), static_cast<std::int64_t>(body.size()));

    const auto writes = file.writes();
    // Five full buffers and the last 777 bytes.
    ASSERT_EQ(writes.size(), 6u);
    EXPECT_EQ(file.written(), body);
    // Whichever file threads took them, the writes came one after another in order: the bytes
    // written are the body's.
    for (std::size_t index = 0; index + 1 < writes.size(); ++index)
        EXPECT_NE(writes[index].thread, std::this_thread::get_id()) << "full buffers are written behind";
    // The last 777 bytes never filled a buffer, so Commit writes them on its own thread. The loop
    // above stops before this write.
    EXPECT_EQ(writes.back().thread, std::this_thread::get_id());
    EXPECT_EQ(file.moves(), 1);
}

TEST_F(BodyFileTest, TheHashTakesEveryByteInOrderWhereverItIsWritten)
{
    const struct {
        const char* name;
        std::size_t size;
        bool behind;
    } kCases[] = {
        {"in memory only", 1000, true},
        {"written behind on the pool, the rest at the digest", 5 * kBuffer + 777, true},
        {"written by the writer", 3 * kBuffer + 1, false},
        {"exactly full buffers", 2 * kBuffer, true},
    };
    // One pool serves all cases. It is declared outside the loops and so outlives each of their
    // bodies.
    CommitPool pool(
        3, [](auto) {}, [] {});
    // Runs each case with both ways of hashing, which must agree with a hash of the whole body
    // computed at once.
    for (const bool madeWhereFed : {false, true})
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + (madeWhereFed ? ", the hash made where fed" : ", the hash given"));
            const std::string body = PatternBytes(c.size);
            const std::string savePath = (dir / (std::string(c.name) + ".bin")).string();
            RecordingBody file(savePath, static_cast<std::int64_t>(body.size()), 0);
            if (c.behind)
                file.WriteBehindWith([&](std::function<void()> work) { pool.Run(savePath, std::move(work)); });
            if (madeWhereFed)
                file.HashFromTheStart();
            else
                file.HashWith(std::make_unique<Tessera::Common::Sha256>());
            WriteInReads(file, body);
            // Asked for before Commit, so bytes still in the buffer have to be hashed too. With 2
            // * kBuffer bytes, the first buffer has been handed over and the second is still
            // waiting, full.
            EXPECT_EQ(file.Digest(), Tessera::Common::Sha256Of(std::vector<std::uint8_t>(body.begin(), body.end())));
            EXPECT_EQ(file.Commit(), static_cast<std::int64_t>(body.size()));
            // A body that fits the buffer may be created at its save path without a call to
            // WriteOut, and written() would then be empty.
            if (c.size > kBuffer) {
                EXPECT_EQ(file.written(), body) << "the digest changes nothing of what is written";
            }
        }
}

TEST_F(BodyFileTest, AWriteBehindThatFailsFailsTheNextHandOverOrTheCommit)
{
    for (const bool atCommit : {false, true}) {
        SCOPED_TRACE(atCommit ? "found by the commit" : "found by the next hand-over");
        const std::string body = PatternBytes(3 * kBuffer);
        HeldWrites behind;
        RecordingBody file((dir / "save.bin").string(), static_cast<std::int64_t>(body.size()), 0);
        file.WriteBehindWith(behind.Behind());
        WriteInReads(file, std::string_view(body).substr(0, kBuffer + 1));
        // Writes fail only while the held work runs. An error seen afterwards must be the one
        // remembered from the write behind, as a new write would succeed.
        file.FailWrites(true);
        behind.RunAll(); // the write behind fails; the failure waits for the body's thread
        file.FailWrites(false);
        if (atCommit) {
            // Commit has only one byte left to write, and that write would work; it throws because
            // of the earlier failure.
            EXPECT_THROW(file.Commit(), FileIoError);
        } else {
            // Up to the next hand-over.
            EXPECT_THROW(WriteInReads(file, std::string_view(body).substr(kBuffer + 1, kBuffer)), FileIoError);
        }
        EXPECT_EQ(file.moves(), 0) << "a body with a failed write is not put in place";
        // The failed write was not recorded, and no later piece was written after the gap it left.
        EXPECT_TRUE(file.writes().empty());
        EXPECT_TRUE(behind.held.empty()) << "nothing more was handed over";
        behind.RunAll(); // else the body would wait for it for ever
    }
}

TEST_F(BodyFileTest, AWriteBehindThatRefusesTheWorkFailsTheWriteAndLeavesNothingToWaitFor)
{
    const std::string body = PatternBytes(kBuffer + 1);
    RecordingBody file((dir / "save.bin").string(), static_cast<std::int64_t>(body.size()), 0);
    // Throws instead of taking the work. The write that needs the hand-over, the one with byte
    // kBuffer + 1, must pass the exception on to its caller.
    file.WriteBehindWith([](std::function<void()>) { throw std::runtime_error("the pool is gone"); });
    EXPECT_THROW(WriteInReads(file, body), std::runtime_error);
    // Destruction waits for a write handed over: there is none, so it returns.
}

// ---- a body written beside its save path

using Bodies = std::function<std::unique_ptr<ReplacingBodyFile>(const std::string& savePath, std::int64_t expected)>;

// Runs the real ReplacingBodyFile on disk, so these tests check files and folder listings where
// those above check recorded writes.
class ReplacingBodyFileTest : public BodyFileTest {
protected:
    // The write-behinds a body may use: none, or the commit pool's thread for its save path.
    std::vector<std::pair<std::string, Bodies>> WaysToWrite()
    {
        return {
            {"written here",
                [](const std::string& savePath, std::int64_t expected) {
                    return std::make_unique<ReplacingBodyFile>(savePath, expected);
                }},
            {"written behind",
                [this](const std::string& savePath, std::int64_t expected) {
                    auto body = std::make_unique<ReplacingBodyFile>(savePath, expected);
                    // The path is captured by value, because the parameter is gone by the time the
                    // body hands over its first buffer.
                    body->WriteBehindWith(
                        [this, savePath](std::function<void()> work) { pool.Run(savePath, std::move(work)); });
                    return body;
                }},
        };
    }
    std::set<std::string> Names() const { return TestSupport::FileNamesIn(dir.path()); }

    // A fixture member, so it outlives the bodies that the tests hold as locals. It is destroyed
    // before `dir`, which belongs to the base class, so the folder still exists while the pool
    // shuts down.
    CommitPool pool{2, [](auto) {}, [] {}};
};

TEST_F(ReplacingBodyFileTest, TheSavePathKeepsWhatItHeldUntilTheCommitPutsTheWholeBodyThere)
{
    struct Case {
        std::string name;
        std::size_t length;
        std::optional<std::string> earlier;
    };
    // 3000 bytes stay in the buffer until Commit, while 3 * kBuffer + 5 cause three hand-overs
    // before it. Each size runs with a free save path and with a taken one.
    const Case kCases[] = {
        {"small, new", 3000, std::nullopt},
        {"small, over an earlier copy", 3000, "earlier copy"},
        {"large, new", 3 * kBuffer + 5, std::nullopt},
        {"large, over an earlier copy", 3 * kBuffer + 5, "earlier copy"},
    };
    for (const auto& [way, make] : WaysToWrite()) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(way + ", " + c.name);
            const std::filesystem::path savePath = dir / "save.bin";
            std::filesystem::remove(savePath);
            if (c.earlier)
                TestSupport::WriteFile(savePath, *c.earlier);
            const std::string body = PatternBytes(c.length, 'k');
            auto file = make(savePath.string(), static_cast<std::int64_t>(body.size()));
            WriteInReads(*file, body);
            // The whole body has been passed to Write here, yet the save path must still be
            // missing or hold the earlier copy.
            EXPECT_EQ(std::filesystem::exists(savePath), c.earlier.has_value());
            if (c.earlier) {
                EXPECT_EQ(TestSupport::ReadFile(savePath), *c.earlier);
            }
            EXPECT_EQ(file->Commit(), static_cast<std::int64_t>(body.size()));
            // The body is destroyed before the folder is listed, so the listing shows what it
            // leaves behind for good.
            file.reset();
            EXPECT_EQ(TestSupport::ReadFile(savePath), body);
            EXPECT_EQ(Names(), std::set<std::string>{"save.bin"}) << "nothing is left beside it";
        }
    }
}

TEST_F(ReplacingBodyFileTest, ABodyThatIsNotCommittedLeavesTheSavePathAsItWasAndNothingBeside)
{
    for (const auto& [way, make] : WaysToWrite()) {
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(way + (earlier ? ", over an earlier copy" : ", new"));
            const std::filesystem::path savePath = dir / "save.bin";
            std::filesystem::remove(savePath);
            if (earlier)
                TestSupport::WriteFile(savePath, "earlier copy");
            const std::string body = PatternBytes(4 * kBuffer);
            auto file = make(savePath.string(), static_cast<std::int64_t>(body.size()));
            // Three full buffers have gone out and 100 bytes are still in memory, so the abandoned
            // body has both written and unwritten data.
            WriteInReads(*file, std::string_view(body).substr(0, 3 * kBuffer + 100)); // cut short
            // Destruction without Commit has to wait for the writes still on their way and then
            // remove the file beside the save path, or a late write could leave something there.
            file.reset();
            EXPECT_EQ(Names(), earlier ? std::set<std::string>{"save.bin"} : std::set<std::string>{});
            if (earlier) {
                EXPECT_EQ(TestSupport::ReadFile(savePath), "earlier copy");
            }
        }
    }
}

TEST_F(ReplacingBodyFileTest, AFolderThatIsMissingOrRefusesNewFilesFailsTheBodyWithAFileIoError)
{
    for (const auto& [way, make] : WaysToWrite()) {
        // 3000 bytes stay in memory until Commit. 2 * kBuffer + 1 bytes are already being written
        // during the reads, so the error may come from Write or from Commit, and the checked block
        // holds both.
        for (const std::size_t length : {std::size_t{3000}, 2 * kBuffer + 1}) {
            SCOPED_TRACE(way + ", " + std::to_string(length) + " bytes, missing folder");
            const std::string body = PatternBytes(length);
            auto file = make((dir / "missing" / "save.bin").string(), static_cast<std::int64_t>(length));
            EXPECT_THROW(
                {
                    WriteInReads(*file, body);
                    file->Commit();
                },
                FileIoError);
            file.reset();
            // The body must not create the folder it was missing.
            EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
        }
    }
    const std::filesystem::path folder = dir / "locked";
    TestSupport::WriteFile(folder / "save.bin", "earlier copy");
    // Stays in place for the whole loop below, so the bodies are also destroyed while the folder
    // refuses changes.
    TestSupport::ReadOnlyFolder locked(folder);
    ASSERT_TRUE(locked.refusesWrites()) << "this machine cannot make a folder read-only";
    for (const auto& [way, make] : WaysToWrite()) {
        for (const std::size_t length : {std::size_t{3000}, 2 * kBuffer + 1}) {
            SCOPED_TRACE(way + ", " + std::to_string(length) + " bytes, read-only folder");
            auto file = make((folder / "save.bin").string(), static_cast<std::int64_t>(length));
            EXPECT_THROW(
                {
                    WriteInReads(*file, PatternBytes(length));
                    file->Commit();
                },
                FileIoError);
            // Destroying the failed body must not touch the earlier copy, which the next two
            // checks confirm.
            file.reset();
            EXPECT_EQ(TestSupport::ReadFile(folder / "save.bin"), "earlier copy");
            EXPECT_EQ(TestSupport::FileNamesIn(folder), std::set<std::string>{"save.bin"});
        }
    }
}

TEST_F(ReplacingBodyFileTest, AWriteThatFailsMidwayFailsTheBodyAndKeepsTheEarlierCopy)
{
    // The disk "fills up" once a file holds 64 KiB.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the size limit fails with EFBIG; by default the signal
    // would end the process. The limit holds for the whole process, so the old value is kept to be
    // put back after each round.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    for (const auto& [way, make] : WaysToWrite()) {
        SCOPED_TRACE(way);
        const std::filesystem::path savePath = dir / "save.bin";
        TestSupport::WriteFile(savePath, "earlier copy");
        const std::string body = PatternBytes(3 * kBuffer);
        auto file = make(savePath.string(), static_cast<std::int64_t>(body.size()));
        rlimit small = saved;
        // Only the soft limit is lowered, as a process without privileges could not raise the hard
        // one again. 64 KiB lies inside the first 512 KiB buffer, so the very first write is cut
        // short.
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The outcome is only noted here and checked once the limit is back, because a test report
        // written to a file would fall under the limit too.
        bool failed = false;
        try {
            WriteInReads(*file, body);
            file->Commit();
        } catch (const FileIoError&) {
            failed = true;
        }
        // The body goes before the limit is lifted, so any write still on its way meets the same
        // full disk and cannot succeed late.
        file.reset();
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_TRUE(failed);
        EXPECT_EQ(TestSupport::ReadFile(savePath), "earlier copy");
        EXPECT_EQ(Names(), std::set<std::string>{"save.bin"}) << "the cut-short file is removed";
    }
}

} // namespace
