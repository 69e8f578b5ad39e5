/*
 * Runs the log file writer from Init to stop and compares the resulting file on disk with text
 * built by hand. The cases log through Log, which feeds the records the tool keeps in memory until
 * a separate writer takes them, so a case reads the file after the engine's Quit or polls for it.
 * The tool, the device profile and the log are shared by the whole process, so the fixture resets
 * the tool and swaps the profile around each case. Failure cases remove the folder or limit the
 * file size.
 */
#include "log/GameOutLogTool.h"

#include "engine/Device.h"
#include "engine/Engine.h"
#include "engine/process/ProcessRestarter.h"
#include "storage/Utility.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using EngineHost::Device;
using EngineHost::DeviceProfile;
using EngineHost::Log;
using EngineHost::LogLevel;
using Tessera::GameAssets::GameOutLogTool;

namespace Tessera::GameAssets {
// The tests' way to start each case as a fresh process would.
struct GameOutLogToolTests {
    static void Reset() { GameOutLogTool::Instance().ResetForTests(); }
    // Bytes recorded and not yet taken by the writer.
    static std::size_t Pending()
    {
        std::lock_guard lock(GameOutLogTool::sObjLock);
        return GameOutLogTool::m_WriteTxt.size();
    }
};
} // namespace Tessera::GameAssets

namespace {

// The UTF-8 byte order mark comes once, before record 0. A file holding just these three bytes is
// one the writer has opened but not yet given a record, a state the descriptor test waits for.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Rebuilds the tool's file name in local time: 19 characters of date and time, which fit the
// 32-byte buffer, then outLog.txt. The name changes with the second, so callers have to allow for
// a tick.
std::string FileNameAt(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y_%m_%d %H-%M-%S", &local)) + "outLog.txt";
}

// A file that does not exist yet gives an empty string, so a polling condition can run before the
// writer has created it.
std::string ReadIfPresent(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error) ? TestSupport::ReadFile(path) : std::string();
}

class GameOutLogToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tessera::GameAssets::GameOutLogToolTests::Reset();
        m_savedProfile = Device::Profile();
        auto profile = DeviceProfile::Desktop(EngineHost::Platform::Other, root.path());
        writable = profile.writableFolder;
        // The tool does not create this folder itself; removing it again is how a later case makes
        // the open fail.
        std::filesystem::create_directories(writable);
        Device::Use(profile);
        engine.emplace();
    }
    // Runs before the members are destroyed, so the temporary folder still exists while the engine
    // and the tool shut down.
    void TearDown() override
    {
        engine.reset();
        Tessera::GameAssets::GameOutLogToolTests::Reset();
        Device::Use(m_savedProfile);
    }

    GameOutLogTool& tool = GameOutLogTool::Instance();
    TestSupport::TempDir root;
    std::filesystem::path writable;
    std::optional<EngineHost::Engine> engine;

private:
    DeviceProfile m_savedProfile;
};

TEST_F(GameOutLogToolTest, WritesRecordsOfEveryThreadWithNumbersAndSuppressedDuplicates)
{
    // A launch earlier in the same second left a file of the same name: it is replaced.
    const std::time_t before = std::time(nullptr);
    // The clock may tick before Init picks its name, so three seconds' names are seeded. Appending
    // to one instead of replacing it would leave "stale" in the final comparison.
    for (std::time_t second = before; second <= before + 2; ++second)
        TestSupport::WriteFile(writable / FileNameAt(second), "stale");
    tool.Init();
    const std::time_t after = std::time(nullptr);

    struct Message {
        LogLevel level;
        std::string_view text;
        std::string_view stackTrace;
    };
    // Nine rows give six records, numbered 0 to 5: the second Error, the Assert and the second
    // Exception leave no record and use up no number. Duplicates are judged by text alone, as e1
    // and e2 differ.
    constexpr Message kMessages[] = {
        {LogLevel::Info, "启动", "GamePreUpdate::Awake (at a.cpp:1)\n"},
        {LogLevel::Warning, "警告", "w\n"},
        {LogLevel::Error, "下载失败", "e1\n"},
        {LogLevel::Error, "下载失败", "e2\n"}, // the same error text again
        {LogLevel::Exception, "下载失败", "x1\n"}, // exceptions are checked on their own
        {LogLevel::Assert, "断言", "a\n"},
        {LogLevel::Info, "启动", ""}, // identical information is kept
        {LogLevel::Info, "下一条", "n\n"},
        {LogLevel::Exception, "下载失败", "x2\n"},
    };
    for (const auto& m : kMessages)
        Log::Write(m.level, m.text, std::string(m.stackTrace));
    // Joined before the quit, so the worker's lines are recorded before the flush. They continue
    // the main thread's numbering with 6 and 7.
    std::thread([] {
        Log::Error("工作线程");
        Log::Error("工作线程"); // once, as on the main thread
        Log::Warning("worker warning");
    }).join();
    engine->Quit();

    // A warning or error gets one more newline after its stack trace, so "w\n" ends in a blank
    // line; an information record does not. Exceptions carry the [Error] tag too.
    const std::string expected = std::string(kBom) +
        "0.[Log]启动\nGamePreUpdate::Awake (at a.cpp:1)\n"
        "1.[Warning]警告\nw\n\n"
        "2.[Error]下载失败\ne1\n\n"
        "3.[Error]下载失败\nx1\n\n"
        "4.[Log]启动\n"
        "5.[Log]下一条\nn\n"
        "6.[Error]工作线程\n(worker thread)\n\n"
        "7.[Warning]worker warning\n(worker thread)\n\n";
    const std::filesystem::path path = tool.getOutLogPath();
    EXPECT_EQ(path.parent_path(), writable);
    const std::string name = path.filename().string();
    EXPECT_TRUE(name == FileNameAt(before) || name == FileNameAt(after)) << name;
    EXPECT_EQ(TestSupport::ReadFile(path), expected);
}

TEST_F(GameOutLogToolTest, RecordsLoggedJustBeforeQuitAreFlushedAtStop)
{
    tool.Init();
    const std::string path = tool.getOutLogPath();
    std::string expected = std::string(kBom) + "0.[Log]first\ns\n";
    Log::Write(LogLevel::Info, "first", "s\n");
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return ReadIfPresent(path) == expected; })) << "the writer never wrote";

    // Logged after the writer's pass and immediately followed by the quit notification.
    for (int i = 1; i <= 200; ++i) {
        Log::Write(LogLevel::Error, "late " + std::to_string(i), "s");
        // The trace "s" has no newline of its own, so the added one gives "s\n". The texts differ
        // by number, which keeps the duplicate check from dropping any.
        expected += std::to_string(i) + ".[Error]late " + std::to_string(i) + "\ns\n";
    }
    engine->Quit();
    EXPECT_EQ(TestSupport::ReadFile(path), expected);

    // Nothing logged after the stop reaches the file, and a second stop does nothing.
    Log::Write(LogLevel::Info, "after stop", "s\n");
    tool.Stop();
    EXPECT_EQ(TestSupport::ReadFile(path), expected);
}

TEST_F(GameOutLogToolTest, InitAgainHooksOnlyOnce)
{
    tool.Init();
    tool.Init();
    // Identical information is kept, so a second hook would show up as a record numbered 1. A
    // repeated Error would be dropped and hide it.
    Log::Write(LogLevel::Info, "一次", "s\n");
    engine->Quit();
    EXPECT_EQ(TestSupport::ReadFile(tool.getOutLogPath()), std::string(kBom) + "0.[Log]一次\ns\n");
}

TEST_F(GameOutLogToolTest, UnwritableFolderIsReportedAndRecordsStayInMemory)
{
    TestSupport::LogCapture capture;
    std::filesystem::remove_all(writable);
    tool.Init();
    Log::Write(LogLevel::Info, "kept", "s\n");
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return capture.Contains(LogLevel::Error, "cannot open log file"); }));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, tool.getOutLogPath()));
    engine->Quit();
    EXPECT_FALSE(std::filesystem::exists(tool.getOutLogPath()));
}

TEST_F(GameOutLogToolTest, AWriterThatEndsOnAFailureStopsTheRecordsFromPilingUp)
{
    enum class Failure { Open, Write };
    for (const Failure failure : {Failure::Open, Failure::Write}) {
        SCOPED_TRACE(failure == Failure::Open ? "open" : "write");
        // SetUp's reset covers the first pass only; the second needs a tool whose writer has not
        // already ended.
        Tessera::GameAssets::GameOutLogToolTests::Reset();
        TestSupport::LogCapture capture;
        std::filesystem::remove_all(writable);
        std::optional<std::string> expectedLine = "GameOutLogTool: cannot open log file ";
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        if (failure == Failure::Write) {
            // The disk "fills up" after 1024 bytes of any one file.
            std::filesystem::create_directories(writable);
            // With the signal ignored, a write past the limit fails with an error instead of
            // killing the test process.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = saved;
            // Only the soft limit is lowered, so the saved value can be put back without
            // privileges.
            small.rlim_cur = 1024;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            expectedLine = "GameOutLogTool: writing the log file failed";
        }
        tool.Init();
        Log::Write(LogLevel::Info, std::string(2048, 'x'), "s\n");
        const bool reported = TestSupport::WaitUntil([&] { return capture.Contains(LogLevel::Error, *expectedLine); });
        // Restored before the assertion, which may leave the function, so the limit cannot reach
        // later tests.
        setrlimit(RLIMIT_FSIZE, &saved);
        ASSERT_TRUE(reported);

        for (int i = 0; i < 1000; ++i)
            Log::Write(LogLevel::Info, "burst " + std::to_string(i), "s\n");
        // No writer is left to take bytes, so zero pending means the 1000 lines were dropped as
        // they were logged.
        EXPECT_EQ(Tessera::GameAssets::GameOutLogToolTests::Pending(), 0u);
        engine->Quit();
    }
}

TEST_F(GameOutLogToolTest, ALineLoggedJustBeforeARestartIsInTheFile)
{
    // Reads the file at the moment the program would be replaced.
    struct FileAtRestart : EngineHost::ProcessRestarter {
        std::string path, content;
        // Returns instead of replacing the process, so the content can be checked afterwards. The
        // case neither waits nor quits, so the line must be written out before this call.
        void Restart() override { content = ReadIfPresent(path); }
    };
    GameAsset::Utility::Initialise();
    tool.Init();
    auto restarter = std::make_shared<FileAtRestart>();
    restarter->path = tool.getOutLogPath();
    EngineHost::ProcessRestarter::Use(restarter);
    Log::Write(LogLevel::Error, "重启之前", "s");
    GameAsset::Utility::RestartApp();
    EngineHost::ProcessRestarter::Use(nullptr);
    EXPECT_EQ(restarter->content, std::string(kBom) + "0.[Error]重启之前\ns\n");
}

TEST_F(GameOutLogToolTest, ARestartedProgramHoldsNoDescriptorOfTheLogFile)
{
    tool.Init();
    const std::string path = tool.getOutLogPath();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return ReadIfPresent(path) == kBom; }))
        << "the writer never opened the file";
    // The new image lists its open files and fails when one of them is the log file.
    const char* kScript = "for f in /proc/self/fd/*; do [ \"$(readlink \"$f\")\" = \"$0\" ] && exit 3; done; exit 0";
    // The child gets a copy of the descriptors but not the writer thread. Waiting for the mark
    // above ensures that the log file is among them.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            // The path after the script becomes $0 in the shell, which is what each link target is
            // compared with.
            EngineHost::ExecRestarter("/bin/sh", {"sh", "-c", kScript, path}).Restart();
        } catch (const std::system_error&) {
            // falls through to the failure exit
        }
        ::_exit(99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the log file was inherited";
}

TEST_F(GameOutLogToolTest, DeviceWithoutWritableFolderGetsNoFile)
{
    TestSupport::LogCapture capture;
    Device::Use(DeviceProfile{});
    tool.Init();
    EXPECT_EQ(tool.getOutLogPath(), "");
    // Compared straight after Init without polling, and as a whole list, so exactly one error line
    // must already be there.
    EXPECT_EQ(capture.Messages(LogLevel::Error),
        std::vector<std::string>{"GameOutLogTool: the device has no writable folder; no log file is written"});
}

} // namespace
