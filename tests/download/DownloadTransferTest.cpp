// One request's transfer, driven as the HTTP client drives it: the answer's head, the reads of
// its body, then Conclude. Only a whole body that is the expected file replaces the save path.
#include "download/DownloadTransfer.h"

#include "download/CommitPool.h"
#include "download/TransferErrors.h"
#include "DownloadFixture.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

using DownloadTest::PatternBytes;
using GamePreUpdate::BodyMismatchError;
using GamePreUpdate::BodyReadError;
using GamePreUpdate::CommitPool;
using GamePreUpdate::DownloadFileInfo;
using GamePreUpdate::DownloadProgressInfo;
using GamePreUpdate::DownloadTransfer;
using GamePreUpdate::FileIoError;
using GamePreUpdate::ResponseHead;
using GamePreUpdate::TransferTally;

namespace {

// Largest piece handed to OnRead at once; the expected number of progress reports is worked out
// from it.
constexpr std::size_t kRead = 16 * 1024;

// Computes the checksum independently of the transfer, starting from zlib's initial value 0, so a
// tally can be compared with it.
std::uint32_t Crc32Of(const std::string& bytes)
{
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The head of a plain 200 answer that announces `length` bytes. The range fields keep their
// defaults, since no part is involved.
ResponseHead WholeFile(std::size_t length)
{
    return ResponseHead{.status = 200, .contentLength = static_cast<std::int64_t>(length), .etag = "\"v1\""};
}

// Builds requests and transfers without a server: the tests themselves play the client and call
// OnResponse, OnRead and Conclude in that order. Reports from the transfers of one test gather in
// the single `progress` queue, so a test that counts them per case has to clear it in between.
class DownloadTransferTest : public ::testing::Test {
protected:
    // The completion callback is empty because results are read from the transfer's tally. Tests
    // that need an expected size or CRC-32 set it on the returned request, which the transfer
    // shares.
    std::shared_ptr<DownloadFileInfo> Request(const std::string& savePath, bool wantsProgress = true)
    {
        // Hides the fixture's queue of the same name: this is the request's callback, which stays
        // empty unless progress is wanted. The lambda does nothing, as its presence is what
        // matters.
        GamePreUpdate::DownloadProgress progress;
        if (wantsProgress)
            progress = [](std::int64_t, std::int64_t, std::int64_t, std::int32_t) {};
        return std::make_shared<DownloadFileInfo>(
            "http://127.0.0.1/file.bin", "", savePath, GamePreUpdate::DownloadFinish{}, std::move(progress));
    }
    std::unique_ptr<DownloadTransfer> Transfer(
        std::shared_ptr<DownloadFileInfo> request, GamePreUpdate::WriteBehind writeBehind = {})
    {
        // Here `progress` is the fixture's queue. The null argument means there is no resume
        // store, so the transfer asks for the whole file.
        return std::make_unique<DownloadTransfer>(std::move(request), progress, nullptr, std::move(writeBehind));
    }
    // Reads `bytes` as the client does; false when the transfer stopped taking them.
    static bool Read(DownloadTransfer& transfer, std::string_view bytes)
    {
        // 40000 bytes go out as 16384, 16384 and 7232. The first refused piece ends the loop, and
        // the rest is not offered. Empty input makes no call and returns true.
        for (std::size_t at = 0; at < bytes.size(); at += kRead) {
            if (!transfer.OnRead(std::span<const char>(bytes.data() + at, std::min(kRead, bytes.size() - at))))
                return false;
        }
        return true;
    }
    std::set<std::string> Names(const std::filesystem::path& folder) const { return TestSupport::FileNamesIn(folder); }

    TestSupport::TempDir dir;
    std::deque<DownloadProgressInfo> progress;
};

// Takes a body through the normal path, once small, once large, and once large with its writes and
// conclusion on a commit pool. The three share their checks: nothing at the save path before
// Conclude, then the full body there, a matching tally and progress reports that add up.
TEST_F(DownloadTransferTest, AWholeBodyIsPutInPlaceOnConcludeWithItsTallyAndAReportPerRead)
{
    struct Case {
        std::string name;
        std::size_t length;
        bool behind; // written behind and concluded on the commit pool
    };
    const Case kCases[] = {
        {"small", 5000, false},
        {"large", 3 * 512 * 1024 + 99, false},
        {"large, written behind and concluded on the pool", 3 * 512 * 1024 + 99, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path savePath = dir / c.name / "nested" / "file.bin"; // folders made on the way
        const std::string body = PatternBytes(c.length);
        // The queue outlives the case, and reports of the previous one would spoil the count
        // below.
        progress.clear();

        // The pool's callbacks use these three locals by reference. They are declared before the
        // pool because locals are destroyed in reverse order, so the pool goes first.
        std::mutex lock;
        std::vector<std::unique_ptr<DownloadTransfer>> handedBack; // guarded by lock
        std::atomic<int> batches = 0;
        CommitPool pool(
            2,
            [&](std::unique_ptr<DownloadTransfer> transfer) {
                // Runs on a pool thread. The transfer is then handed back rather than dropped, so
                // that the test thread can inspect its tally.
                transfer->Conclude(nullptr);
                std::lock_guard guard(lock);
                handedBack.push_back(std::move(transfer));
            },
            [&batches] { ++batches; });
        GamePreUpdate::WriteBehind behind;
        // Work is queued under the save path. The path is captured by value, while the pool is
        // captured by reference and must outlive the transfer.
        if (c.behind)
            behind = [&pool, path = savePath.string()](std::function<void()> work) { pool.Run(path, std::move(work)); };

        auto transfer = Transfer(Request(savePath.string()), behind);
        EXPECT_FALSE(transfer->Range()) << "without a resume store, always the whole file";
        ASSERT_TRUE(transfer->OnResponse(WholeFile(body.size())));
        // The last byte is held back to show the switch in ConcludesAsFileWork: false with one
        // byte missing, true once the body is complete.
        ASSERT_TRUE(Read(*transfer, std::string_view(body).substr(0, body.size() - 1)));
        EXPECT_FALSE(transfer->ConcludesAsFileWork()) << "a byte is missing";
        ASSERT_TRUE(Read(*transfer, std::string_view(body).substr(body.size() - 1)));
        EXPECT_TRUE(transfer->ConcludesAsFileWork());
        EXPECT_FALSE(std::filesystem::exists(savePath)) << "not before Conclude";

        if (c.behind) {
            std::vector<std::unique_ptr<DownloadTransfer>> finished;
            finished.push_back(std::move(transfer));
            pool.Add(finished);
            // The batch callback signals that the conclusion is over; reading handedBack sooner
            // could find it empty. The lock is still needed, as a pool thread filled the vector.
            ASSERT_TRUE(TestSupport::WaitUntil([&] { return batches == 1; }));
            std::lock_guard guard(lock);
            ASSERT_EQ(handedBack.size(), 1u);
            // Taken back into the same variable, so the checks below serve both ways of
            // concluding.
            transfer = std::move(handedBack.back());
        } else {
            transfer->Conclude(nullptr);
        }
        const TransferTally& tally = transfer->tally();
        EXPECT_EQ(tally.announced, static_cast<std::int64_t>(body.size()));
        EXPECT_EQ(tally.received, tally.announced);
        EXPECT_EQ(tally.written, tally.announced);
        EXPECT_EQ(tally.crc32, Crc32Of(body));
        EXPECT_TRUE(tally.Succeeded());
        // Destroyed before the folder is examined, so whatever the destructor does to files is
        // part of the result.
        transfer.reset();
        EXPECT_EQ(TestSupport::ReadFile(savePath), body);
        EXPECT_EQ(Names(savePath.parent_path()), std::set<std::string>{"file.bin"});

        // The body less its last byte, in pieces rounded up, plus one read for that byte. For 5000
        // bytes this is 1 + 1 = 2; for 1572963 it is 97 + 1 = 98.
        const std::size_t reads = (body.size() - 1 + kRead - 1) / kRead + 1;
        ASSERT_EQ(progress.size(), reads);
        std::int64_t received = 0;
        for (const DownloadProgressInfo& report : progress) {
            // lastSize is the size of one read and lastReceivedSize the total so far, so the
            // running sum must match at each report.
            received += report.lastSize;
            EXPECT_EQ(report.lastReceivedSize, received);
            EXPECT_EQ(report.totalBytes, static_cast<std::int64_t>(body.size()));
        }
        EXPECT_EQ(received, static_cast<std::int64_t>(body.size()));
    }
}

TEST_F(DownloadTransferTest, ARequestWithoutAProgressCallbackQueuesNoReports)
{
    // The false leaves the callback empty. The three reads of this body would otherwise have
    // queued three reports.
    auto transfer = Transfer(Request((dir / "file.bin").string(), false));
    ASSERT_TRUE(transfer->OnResponse(WholeFile(40000)));
    ASSERT_TRUE(Read(*transfer, PatternBytes(40000)));
    transfer->Conclude(nullptr);
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(transfer->tally().Succeeded());
}

// Runs each way of failing twice, into a folder without the file and over an earlier copy. In
// both, the tally must show nothing written and the folder must hold just what it held before.
TEST_F(DownloadTransferTest, ABodyThatIsNotTheWholeExpectedFileLeavesTheEarlierCopyAndNothingBeside)
{
    struct Case {
        std::string name;
        std::size_t length;
        std::function<void(DownloadTransfer&, const std::string& body)> run; // after OnResponse
        // False means that Conclude has to return normally, even when it is given an error: the
        // failure then shows in the tally. In this table, only a whole body with the wrong
        // checksum throws.
        bool throwsMismatch; // from Conclude
    };
    const Case kCases[] = {
        {"the connection broke", 600'000,
            [](DownloadTransfer& t, const std::string& body) {
                // Half of the body arrives, then the client reports the broken connection through
                // Conclude's argument.
                Read(t, std::string_view(body).substr(0, 300'000));
                t.Conclude(std::make_exception_ptr(BodyReadError("the connection was reset")));
            },
            false},
        {"fewer bytes than announced, without an error", 600'000,
            [](DownloadTransfer& t, const std::string& body) {
                // 599999 of 600000 bytes with a null error: the transfer has to notice the
                // shortfall from its own count.
                Read(t, std::string_view(body).substr(0, body.size() - 1));
                t.Conclude(nullptr);
            },
            false},
        {"cancelled", 600'000,
            [](DownloadTransfer& t, const std::string& body) {
                Read(t, std::string_view(body).substr(0, 100'000));
                // The transfer shares this request object, so setting the flag takes effect
                // between two reads.
                t.request()->cancel = true;
                EXPECT_TRUE(t.Cancelled());
                EXPECT_FALSE(Read(t, std::string_view(body).substr(100'000))) << "no read is taken once cancelled";
                t.Conclude(nullptr);
            },
            false},
        {"whole but cancelled before the conclusion", 3000,
            [](DownloadTransfer& t, const std::string& body) {
                Read(t, body);
                // The body is complete here, so a full byte count alone must not be enough to put
                // the file in place.
                t.request()->cancel = true;
                t.Conclude(nullptr);
            },
            false},
        {"abandoned without a conclusion", 600'000,
            [](DownloadTransfer& t, const std::string& body) { Read(t, std::string_view(body).substr(0, 550'000)); },
            false},
        {"whole, with another CRC-32", 600'000,
            [](DownloadTransfer& t, const std::string& body) {
                // Flipping the lowest bit gives a value that is certain to differ from the body's
                // real CRC-32. It is set before the reads, and the mismatch surfaces in Conclude.
                t.request()->expected.crc32 = Crc32Of(body) ^ 1u;
                Read(t, body);
                t.Conclude(nullptr);
            },
            true},
        {"small, with another CRC-32", 3000,
            [](DownloadTransfer& t, const std::string& body) {
                // The same mismatch with a body that fits into a single read.
                t.request()->expected.crc32 = Crc32Of(body) ^ 1u;
                Read(t, body);
                t.Conclude(nullptr);
            },
            true},
    };
    for (const Case& c : kCases) {
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(c.name + (earlier ? ", over an earlier copy" : ", new"));
            const std::filesystem::path folder = dir / "files";
            // Clears what the previous run left, since the test compares the folder's full list of
            // names.
            std::filesystem::remove_all(folder);
            if (earlier)
                TestSupport::WriteFile(folder / "file.bin", "earlier copy");
            const std::string body = PatternBytes(c.length);
            auto transfer = Transfer(Request((folder / "file.bin").string()));
            ASSERT_TRUE(transfer->OnResponse(WholeFile(body.size())));
            if (c.throwsMismatch) {
                EXPECT_THROW(c.run(*transfer, body), BodyMismatchError);
            } else {
                c.run(*transfer, body);
            }
            // Holds after a throw as well: bytes count as written only when the file was put in
            // place.
            EXPECT_EQ(transfer->tally().written, 0);
            EXPECT_FALSE(transfer->tally().Succeeded());
            // For the abandoned case this is the step under test: no Conclude was called, so the
            // destructor alone has to clear up the unfinished body.
            transfer.reset();
            EXPECT_EQ(Names(folder), earlier ? std::set<std::string>{"file.bin"} : std::set<std::string>{});
            if (earlier) {
                EXPECT_EQ(TestSupport::ReadFile(folder / "file.bin"), "earlier copy");
            }
        }
    }
}

// Feeds single answer heads to OnResponse and tells three results apart: a false return, a
// BodyMismatchError, and a WebError that is not a mismatch. No body byte is read, and the earlier
// copy must survive each of them.
TEST_F(DownloadTransferTest, TheAnswersHeadDecidesWhetherTheBodyIsRead)
{
    struct Case {
        std::string name;
        ResponseHead head;
        std::int64_t expectedSize; // -1: not known
        enum { NotRead, Mismatch, Refused } outcome;
    };
    // For a part, the whole file's length is what counts: 1000 against the expected 999 is a
    // mismatch, whatever the part's own 10 bytes. In the last row the total agrees with the
    // expected 1000, so the refusal can only come from the unrequested part.
    const Case kCases[] = {
        {"no length announced", {.status = 200, .contentLength = -1}, -1, Case::NotRead},
        {"an empty body", {.status = 200, .contentLength = 0}, -1, Case::NotRead},
        {"another length than the version list's", {.status = 200, .contentLength = 1000}, 999, Case::Mismatch},
        {"a part, whole file of another length",
            {.status = 206, .contentLength = 10, .rangeFirst = 0, .rangeTotal = 1000}, 999, Case::Mismatch},
        {"a part that was not asked for", {.status = 206, .contentLength = 500, .rangeFirst = 500, .rangeTotal = 1000},
            1000, Case::Refused},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = dir / "files";
        std::filesystem::remove_all(folder);
        TestSupport::WriteFile(folder / "file.bin", "earlier copy");
        auto request = Request((folder / "file.bin").string());
        request->expected.size = c.expectedSize;
        auto transfer = Transfer(request);
        switch (c.outcome) {
        case Case::NotRead:
            // A false return is not an exception, so the client still concludes. Conclude must
            // then return normally, and the tally must not count as a success, not even for the
            // empty body.
            EXPECT_FALSE(transfer->OnResponse(c.head));
            EXPECT_FALSE(transfer->ConcludesAsFileWork());
            transfer->Conclude(nullptr);
            EXPECT_FALSE(transfer->tally().Succeeded());
            break;
        case Case::Mismatch:
            EXPECT_THROW(transfer->OnResponse(c.head), BodyMismatchError);
            break;
        case Case::Refused:
            // The mismatch handler stands first so that a mismatch is reported as a failure even
            // if it could also be caught as a WebError. An exception of another type escapes and
            // fails the test.
            try {
                transfer->OnResponse(c.head);
                ADD_FAILURE() << "taken";
            } catch (const BodyMismatchError&) {
                ADD_FAILURE() << "not a mismatch of the file";
            } catch (const GamePreUpdate::WebError&) {
            }
            break;
        }
        transfer.reset();
        EXPECT_EQ(Names(folder), std::set<std::string>{"file.bin"});
        EXPECT_EQ(TestSupport::ReadFile(folder / "file.bin"), "earlier copy");
    }
}

// An oversized read is refused as a whole, not cut to fit, and the transfer stays usable
// afterwards.
TEST_F(DownloadTransferTest, NotAByteMoreThanAnnouncedIsTaken)
{
    const std::filesystem::path savePath = dir / "file.bin";
    auto transfer = Transfer(Request(savePath.string()));
    ASSERT_TRUE(transfer->OnResponse(WholeFile(10)));
    EXPECT_TRUE(transfer->OnRead(std::span<const char>("01234567", 8)));
    // 8 + 5 would make 13 of the announced 10. The count stays at 8 rather than moving to 10,
    // which is why the next two bytes still fit.
    EXPECT_FALSE(transfer->OnRead(std::span<const char>("89abc", 5))) << "three bytes too many";
    EXPECT_EQ(transfer->tally().received, 8);
    EXPECT_TRUE(transfer->OnRead(std::span<const char>("89", 2)));
    transfer->Conclude(nullptr);
    EXPECT_EQ(transfer->tally().written, 10);
    transfer.reset();
    EXPECT_EQ(TestSupport::ReadFile(savePath), "0123456789");
}

// Makes the target folder read-only once the answer's head was accepted, then expects the write
// failure to reach the caller, for a body of one read and for one of 65 reads.
TEST_F(DownloadTransferTest, ABodyThatCannotBeWrittenFailsWithAFileIoErrorAndKeepsTheEarlierCopy)
{
    const std::filesystem::path folder = dir / "locked";
    TestSupport::WriteFile(folder / "file.bin", "earlier copy");
    for (const std::size_t length : {std::size_t{3000}, std::size_t{2 * 512 * 1024 + 1}}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        // Only Run is used here and no transfer is added, so both callbacks can be empty.
        CommitPool pool(
            1, [](auto) {}, [] {});
        const std::string savePath = (folder / "file.bin").string();
        auto transfer = Transfer(
            Request(savePath), [&pool, savePath](std::function<void()> work) { pool.Run(savePath, std::move(work)); });
        ASSERT_TRUE(transfer->OnResponse(WholeFile(length)));
        // Locked after OnResponse, so the failure has to come from the body's reads or from
        // Conclude, the two calls inside EXPECT_THROW.
        TestSupport::ReadOnlyFolder locked(folder);
        ASSERT_TRUE(locked.refusesWrites()) << "this machine cannot make a folder read-only";
        // A full buffer fails on the pool; the next read or the conclusion reports it.
        EXPECT_THROW(
            {
                Read(*transfer, PatternBytes(length));
                transfer->Conclude(nullptr);
            },
            FileIoError);
        EXPECT_EQ(transfer->tally().written, 0);
        // Destroyed while the folder is still locked, so the checks below see the state left under
        // that condition. The second length also relies on this copy, which is written once before
        // the loop.
        transfer.reset();
        EXPECT_EQ(TestSupport::ReadFile(folder / "file.bin"), "earlier copy");
        EXPECT_EQ(Names(folder), std::set<std::string>{"file.bin"});
    }
}

} // namespace
