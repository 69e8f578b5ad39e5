/*
 * Checks how a program starts itself afresh. The tests whose exec is meant to succeed run it in a
 * forked child and read the outcome from its exit status, so the test program survives. The test
 * of the shutdown order installs a restarter that only writes to a shared event list; the quit,
 * worker, component and frame callbacks write there too, and the whole list is compared. The
 * restarter set through Use outlives a single test, so that test ends by passing null, which
 * brings the exec-based one back.
 */
#include "engine/process/ProcessRestarter.h"

#include "engine/Component.h"
#include "engine/Engine.h"
#include "engine/SceneObject.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

using EngineHost::Application;
using EngineHost::Engine;
using EngineHost::ExecRestarter;
using EngineHost::ProcessRestarter;

namespace {

// A global, so that lambdas without captures and the local component type can write to it. It has
// to be cleared before each case.
std::vector<std::string> g_events;

class RecordingRestarter : public ProcessRestarter {
public:
    // Returns, as a successful exec never does, so the test can go on and look at the order of
    // events.
    void Restart() override { g_events.push_back("restart"); }
};

TEST(ProcessRestarterTest, CurrentProcessRestartsItselfWithItsOwnArguments)
{
    const auto restarter = ExecRestarter::ForCurrentProcess();
    EXPECT_TRUE(restarter->program().is_absolute()) << restarter->program();
    // Compares the files the two paths lead to, not their spelling, so /proc/self/exe being a link
    // does not matter.
    EXPECT_TRUE(std::filesystem::equivalent(restarter->program(), "/proc/self/exe")) << restarter->program();
    ASSERT_FALSE(restarter->arguments().empty());
    // glibc keeps argv[0] here as the program was called, which may be a relative name even though
    // program() is absolute.
    EXPECT_EQ(restarter->arguments().front(), program_invocation_name);

    ProcessRestarter::Use(nullptr);
    EXPECT_NE(dynamic_cast<ExecRestarter*>(&ProcessRestarter::Current()), nullptr);
}

TEST(ProcessRestarterTest, ReplacesTheProcessImageWithTheSameArguments)
{
    // In a child, so that the test program itself is never replaced.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must never return into the test runner, or the remaining tests would run twice.
    // _exit also skips the exit handlers and stream buffers copied from the parent.
    if (child == 0) {
        try {
            // With sh -c the words after the script become $0 and $1, here "zero" and "one".
            // Status 7 needs both to arrive unchanged; a failed comparison gives 1 and a failed
            // exec 99.
            ExecRestarter("/bin/sh", {"sh", "-c", "test \"$0\" = zero && test \"$1\" = one && exit 7", "zero", "one"})
                .Restart();
        } catch (const std::system_error&) {
            // falls through to the failure exit
        }
        ::_exit(99); // the exec failed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status means something only after a normal exit, so a child killed by a signal
    // fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(ProcessRestarterTest, NoOpenFileReachesTheRestartedProgram)
{
    // A stream opened without a close-on-exec mode, as libraries and standard streams do.
    TestSupport::TempDir folder;
    const std::string path = (folder / "open.txt").string();
    std::FILE* open = std::fopen(path.c_str(), "w");
    ASSERT_NE(open, nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            // The path travels as $0. The shell resolves each of its own descriptors and exits
            // with 3 when one leads to that file, so 0 means the stream did not survive the exec.
            ExecRestarter("/bin/sh",
                {"sh", "-c", "for f in /proc/self/fd/*; do [ \"$(readlink \"$f\")\" = \"$0\" ] && exit 3; done; exit 0",
                    path})
                .Restart();
        } catch (const std::system_error&) {
        }
        ::_exit(99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::fclose(open);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the restarted program holds a descriptor of " << path;
}

TEST(ProcessRestarterTest, AProgramThatCannotRunRaises)
{
    // No fork is needed here: an exec that fails leaves the calling process as it was.
    ExecRestarter missing("/nonexistent/program", {"program"});
    try {
        missing.Restart();
        ADD_FAILURE() << "Restart of a missing program returned";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory) << error.what();
    }
}

// The engine ends as on quitting before the program starts afresh, wherever the call comes from.
TEST(ProcessRestarterTest, QuitAndRestartEndsTheEngineFirst)
{
    enum class From { NoEngine, BetweenFrames, InsideAFrame };
    struct Case {
        const char* label;
        From from;
        std::vector<std::string> expected;
    };
    // The position of "restart" tells the cases apart: between frames it comes after the workers
    // have stopped, inside a frame before.
    const Case kCases[] = {
        {"no engine", From::NoEngine, {"restart"}},
        {"between frames", From::BetweenFrames, {"destroyed", "quit notification", "worker stopped", "restart"}},
        // The frame ends first; the restart follows the quit notification.
        {"inside a frame", From::InsideAFrame,
            {"frame ends", "destroyed", "quit notification", "restart", "worker stopped"}},
    };
    ProcessRestarter::Use(std::make_shared<RecordingRestarter>());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        g_events.clear();
        std::optional<Engine> engine;
        if (c.from != From::NoEngine)
            engine.emplace();
        // Registered even without an engine, so the first case also shows that neither handler
        // runs when there is no engine to end.
        const int quitting = Application::AddQuittingHandler([] { g_events.push_back("quit notification"); });
        const int worker = Application::AddWorkerStopHandler([] { g_events.push_back("worker stopped"); });
        if (engine) {
            struct Probe : EngineHost::Component {
                void OnDestroy() override { g_events.push_back("destroyed"); }
            };
            engine->CreateObject("probe").AddComponent<Probe>();
        }
        if (c.from == From::InsideAFrame) {
            // Called at the start of the frame, yet "frame ends" must be recorded first: the
            // request waits until the frame is over.
            engine->AddFrameStartCallback([] { ProcessRestarter::QuitAndRestart(); });
            engine->AddEndOfFrameCallback([] { g_events.push_back("frame ends"); });
            engine->Step(0.016);
        } else {
            ProcessRestarter::QuitAndRestart();
        }
        EXPECT_EQ(g_events, c.expected);
        // Handlers belong to the process, not to the engine. Left in place, they would write their
        // events again in the next case and at the later engine's end.
        Application::RemoveQuittingHandler(quitting);
        Application::RemoveWorkerStopHandler(worker);
        engine.reset();
    }
    // Nothing is left behind to restart at a later engine's end.
    g_events.clear();
    {
        Engine later;
        later.Shutdown();
    }
    // The message is built only on failure, when the list does have a first element.
    EXPECT_TRUE(g_events.empty()) << g_events.front();
    ProcessRestarter::Use(nullptr);
}

} // namespace
