// The file work of transfers: one save path's work in the order it was handed over and never on
// two threads at once, any free thread taking it, and nothing handed over dropped when the pool
// goes.
#include "download/CommitPool.h"

#include "download/DownloadTransfer.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using GamePreUpdate::CommitPool;
using GamePreUpdate::DownloadFileInfo;
using GamePreUpdate::DownloadProgressInfo;
using GamePreUpdate::DownloadTransfer;

namespace {

// What ran for one save path, in the order it ran, and on which threads.
struct PathLog {
    std::vector<std::string> steps;
    std::set<std::thread::id> threads;
    int running = 0; // pieces of its work running now
    bool overlapped = false; // two ran at once
};

class CommitPoolTest : public ::testing::Test {
protected:
    std::unique_ptr<DownloadTransfer> TransferFor(const std::string& savePath)
    {
        auto request = std::make_shared<DownloadFileInfo>("http://127.0.0.1/" + savePath, "", savePath,
            GamePreUpdate::DownloadFinish{}, GamePreUpdate::DownloadProgress{});
        return std::make_unique<DownloadTransfer>(std::move(request), progress, nullptr);
    }
    // Records the step, and whether another piece of the same path's work ran meanwhile: the
    // piece stays running across a yield, room for another thread to come in.
    void Record(const std::string& savePath, const std::string& step)
    {
        {
            std::lock_guard lock(m_lock);
            PathLog& log = m_logs[savePath];
            log.overlapped = log.overlapped || log.running > 0;
            ++log.running;
            log.steps.push_back(step);
            log.threads.insert(std::this_thread::get_id());
        }
        std::this_thread::yield();
        std::lock_guard lock(m_lock);
        --m_logs[savePath].running;
    }
    std::map<std::string, PathLog> Logs()
    {
        std::lock_guard lock(m_lock);
        return m_logs;
    }
    void ClearLogs()
    {
        std::lock_guard lock(m_lock);
        m_logs.clear();
    }
    // Concludes by recording the transfer's save path; the pool's `concluded` counts.
    CommitPool::Conclude RecordingConclude()
    {
        return
            [this](std::unique_ptr<DownloadTransfer> transfer) { Record(transfer->request()->savePath, "conclude"); };
    }

    std::deque<DownloadProgressInfo> progress; // never written: the transfers read nothing
    std::atomic<int> concludedBatches = 0;

private:
    std::mutex m_lock;
    std::map<std::string, PathLog> m_logs; // guarded by m_lock
};

TEST_F(CommitPoolTest, TheWorkOfOneSavePathRunsInTheOrderItWasHandedOverOneAtATime)
{
    constexpr int kPaths = 13; // not a multiple of the thread count: a round robin would spread each path
    constexpr int kSteps = 60;
    for (const int threads : {0, 1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads asked for");
        std::atomic<int> finished = 0;
        CommitPool pool(threads, RecordingConclude(), [this] { ++concludedBatches; });
        // Interleaved over the save paths; every fifth piece of work is a transfer to conclude.
        for (int step = 0; step < kSteps; ++step) {
            std::vector<std::unique_ptr<DownloadTransfer>> transfers;
            for (int path = 0; path < kPaths; ++path) {
                const std::string savePath = "files/" + std::to_string(path) + ".bin";
                if (step % 5 == 4)
                    transfers.push_back(TransferFor(savePath));
                else
                    pool.Run(savePath, [this, savePath, step] { Record(savePath, std::to_string(step)); });
            }
            if (!transfers.empty()) {
                pool.Add(transfers);
                EXPECT_TRUE(transfers.empty()) << "Add takes every transfer";
            }
        }
        for (int path = 0; path < kPaths; ++path)
            pool.Run("files/" + std::to_string(path) + ".bin", [&finished] { ++finished; });
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return finished == kPaths; }));

        std::set<std::thread::id> used;
        for (const auto& [savePath, log] : Logs()) {
            SCOPED_TRACE(savePath);
            std::vector<std::string> expected;
            for (int step = 0; step < kSteps; ++step)
                expected.push_back(step % 5 == 4 ? "conclude" : std::to_string(step));
            EXPECT_EQ(log.steps, expected);
            EXPECT_FALSE(log.overlapped) << "two threads ran the work of one save path at once";
            used.insert(log.threads.begin(), log.threads.end());
        }
        EXPECT_EQ(Logs().size(), static_cast<std::size_t>(kPaths));
        EXPECT_FALSE(used.contains(std::this_thread::get_id())) << "the work is done off the calling thread";
        if (threads > 1)
            EXPECT_GT(used.size(), 1u) << "the save paths are shared out";
        else
            EXPECT_EQ(used.size(), 1u);
        ClearLogs();
    }
}

TEST_F(CommitPoolTest, ConcludedFollowsEachBatchInWhichATransferWasConcluded)
{
    std::vector<std::string> events; // on the pool's one thread
    std::atomic<int> ran = 0;
    CommitPool pool(
        1,
        [&events](std::unique_ptr<DownloadTransfer> transfer) {
            events.push_back("conclude " + transfer->request()->savePath);
        },
        [&events] { events.push_back("concluded"); });
    const auto runAndWait = [&](const std::string& savePath) {
        const int before = ran;
        pool.Run(savePath, [&events, &ran, savePath] {
            events.push_back("run " + savePath);
            ++ran;
        });
        // The thread does one batch after another: once this work ran, every earlier batch ended.
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return ran == before + 1; }));
    };

    runAndWait("a");
    runAndWait("b");
    std::vector<std::unique_ptr<DownloadTransfer>> transfers;
    transfers.push_back(TransferFor("c"));
    transfers.push_back(TransferFor("d"));
    pool.Add(transfers);
    runAndWait("e");
    runAndWait("f");

    // The thread takes what is queued when it wakes: c and d may come in one batch or two, and e
    // may join the last; whatever the batches, each that concluded is followed by `concluded`,
    // and work that concludes nothing is not.
    using Events = std::vector<std::string>;
    const std::vector<Events> batchings{
        {"conclude c", "conclude d", "concluded", "run e"},
        {"conclude c", "conclude d", "run e", "concluded"},
        {"conclude c", "concluded", "conclude d", "concluded", "run e"},
        {"conclude c", "concluded", "conclude d", "run e", "concluded"},
    };
    bool expected = false;
    for (Events batching : batchings) {
        batching.insert(batching.begin(), {"run a", "run b"});
        batching.push_back("run f");
        expected = expected || events == batching;
    }
    EXPECT_TRUE(expected) << testing::PrintToString(events);
}

TEST_F(CommitPoolTest, DestructionRunsWhatWasHandedOverThenJoins)
{
    constexpr int kWork = 200;
    std::atomic<int> ran = 0;
    std::atomic<bool> destroying = false;
    std::mutex gateLock;
    std::condition_variable gateOpened;
    bool open = false; // guarded by gateLock
    {
        // Declared first, so it outlives the pool: it opens the gate once the destruction began.
        std::jthread opener([&] {
            TestSupport::WaitUntil([&] { return destroying.load(); });
            std::lock_guard lock(gateLock);
            open = true;
            gateOpened.notify_all();
        });
        CommitPool pool(2, RecordingConclude(), [this] { ++concludedBatches; });
        // The first work of each thread holds it until the pool's destruction has begun, so the
        // rest is still queued when the stop comes.
        for (const std::string savePath : {"x", "y", "z", "w"}) {
            pool.Run(savePath, [&] {
                std::unique_lock lock(gateLock);
                gateOpened.wait(lock, [&] { return open; });
            });
        }
        for (int index = 0; index < kWork; ++index)
            pool.Run("file" + std::to_string(index), [&ran] { ++ran; });
        std::vector<std::unique_ptr<DownloadTransfer>> transfers;
        for (int index = 0; index < 8; ++index)
            transfers.push_back(TransferFor("transfer" + std::to_string(index)));
        pool.Add(transfers);
        destroying = true;
    }
    EXPECT_EQ(ran, kWork);
    EXPECT_EQ(Logs().size(), 8u) << "every transfer was concluded";
    EXPECT_GE(concludedBatches, 1);
}

// Work that waits for Open, as a body's long write or hash holds its thread.
class Gate {
public:
    void Wait()
    {
        std::unique_lock lock(m_lock);
        m_opened.wait(lock, [this] { return m_open; });
    }
    void Open()
    {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_opened.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_open = false; // guarded by m_lock
};

TEST_F(CommitPoolTest, ASavePathsNextWorkWaitsForItsWorkInProgressWhileOtherPathsGoOn)
{
    // Two threads: while the first is held by "p"'s first work, the other alone takes the rest.
    // Had it taken "p"'s second work, that would have run beside the first, before "q" ran.
    Gate gate;
    std::atomic<bool> firstStarted = false, firstEnded = false, secondRan = false, secondAfterFirst = false;
    std::atomic<bool> otherRan = false;
    CommitPool pool(2, RecordingConclude(), [this] { ++concludedBatches; });
    pool.Run("p", [&] {
        firstStarted = true;
        gate.Wait();
        firstEnded = true;
    });
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return firstStarted.load(); }));
    pool.Run("p", [&] {
        secondAfterFirst = firstEnded.load();
        secondRan = true;
    });
    pool.Run("q", [&] { otherRan = true; });
    const bool otherWentOn = TestSupport::WaitUntil([&] { return otherRan.load(); });
    const bool secondWaited = !secondRan;
    gate.Open();
    EXPECT_TRUE(otherWentOn) << "another save path's work waited for a busy one";
    EXPECT_TRUE(secondWaited) << "a save path's work ran beside its earlier work";
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return secondRan.load(); }));
    EXPECT_TRUE(secondAfterFirst);
}

TEST_F(CommitPoolTest, ABusySavePathHoldsNoOtherPathsWorkBack)
{
    // Whichever thread a save path would be tied to, with the first held all the others' work
    // and transfers go on the remaining thread.
    constexpr int kPaths = 16;
    Gate gate;
    std::atomic<bool> busyStarted = false;
    std::atomic<int> ran = 0;
    CommitPool pool(2, RecordingConclude(), [this] { ++concludedBatches; });
    pool.Run("busy.bin", [&] {
        busyStarted = true;
        gate.Wait();
    });
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return busyStarted.load(); }));
    std::vector<std::unique_ptr<DownloadTransfer>> transfers;
    for (int path = 0; path < kPaths; ++path) {
        const std::string savePath = "files/" + std::to_string(path) + ".bin";
        pool.Run(savePath, [&ran] { ++ran; });
        transfers.push_back(TransferFor(savePath));
    }
    pool.Add(transfers);
    const bool wentOn = TestSupport::WaitUntil([&] { return ran == kPaths && Logs().size() == kPaths; });
    gate.Open();
    EXPECT_TRUE(wentOn) << ran << " of " << kPaths << " paths' work ran, " << Logs().size() << " concluded";
    EXPECT_GE(concludedBatches, 1);
}

} // namespace
