// With a public key set, what was checked is what runs: a pack replaced after its check, and
// a scene package without a valid signature, are never used.
#include "LaunchFixture.h"

#include "engine/code/CodeModules.h"
#include "tools/PackSigning.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace LauncherTests;
using EngineHost::LogLevel;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Renames `replacement` over `target` the moment a reader of `target` closes it: the instant
// between a check of the file and any later read of it.
class SwapAtFirstClose {
public:
    // The watch is in place when the constructor returns, so a close that comes before the thread
    // first polls waits in the inotify descriptor and is not lost. A failed setup throws, since
    // without a swap the test would have nothing to show.
    SwapAtFirstClose(std::filesystem::path target, std::filesystem::path replacement)
        : m_target(std::move(target))
        , m_replacement(std::move(replacement))
        , m_inotify(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        // The watch is bound to the file that has the name now, so the target must exist already.
        // IN_CLOSE_NOWRITE reports closes of descriptors opened without write access, so writing
        // the pack does not set off the swap.
        if (m_inotify < 0 || inotify_add_watch(m_inotify, m_target.c_str(), IN_CLOSE_NOWRITE) < 0)
            throw std::runtime_error("inotify is not available");
        m_thread = std::jthread([this](std::stop_token stop) { Watch(stop); });
    }
    // The thread polls and reads m_inotify, so it has to be over before the descriptor is closed.
    // Leaving the join to the jthread member would be too late: members are destroyed after this
    // body has run.
    ~SwapAtFirstClose()
    {
        m_thread.request_stop();
        m_thread.join();
        close(m_inotify);
    }
    bool swapped() const { return m_swapped; }

private:
    // Waits in slices of 10 ms, so that a stop request is noticed even if nobody ever closes the
    // target. It returns after the first event, which keeps the rename to one.
    void Watch(const std::stop_token& stop)
    {
        pollfd wait{m_inotify, POLLIN, 0};
        while (!stop.stop_requested()) {
            if (poll(&wait, 1, 10) <= 0)
                continue;
            // The records are not looked into: the one watch asks for one kind of event, so a
            // successful read is taken as the close.
            alignas(inotify_event) char events[4096];
            if (read(m_inotify, events, sizeof events) <= 0)
                continue;
            // rename swaps the name in one step: a later open finds the whole replacement, while a
            // descriptor opened earlier still reads the old pack.
            std::rename(m_replacement.c_str(), m_target.c_str());
            m_swapped = true;
            return;
        }
    }

    std::filesystem::path m_target;
    std::filesystem::path m_replacement;
    int m_inotify;
    // Set by the watching thread and read by the test's, hence atomic.
    std::atomic<bool> m_swapped = false;
    // Starts out empty and gets its thread in the constructor's body, once the descriptor has its
    // watch.
    std::jthread m_thread;
};

class LaunchCodeSafetyTest : public LaunchFixture {
protected:
    // Leaves a device on which both the pack and the scene package carry signatures that match the
    // launch's key. A test then spoils just the part it is about. The files are written after
    // PreparedAndroid, so that these are the ones the launch finds.
    void PreparedWithSignedPack(const std::string& pack)
    {
        PreparedAndroid();
        SetUpdateAnswer(AnswerWithCdn(""));
        TestSupport::WriteFile(PackPath(), pack);
        // The signature is detached: it lies beside the pack under the same name plus ".sig" and
        // covers exactly the bytes written above.
        TestSupport::WriteFile(
            PackPath().string() + ".sig", Text(PreUpdateTools::SignDetached(Bytes(pack), keys.privateKeyPem)));
        SignScene(keys.privateKeyPem);
        codePackPublicKeyForLaunch = keys.publicKeyHex;
    }
    // Signs the package as it lies on the device at the time of the call, so it has to come after
    // PreparedAndroid. The key is a parameter so that a test can sign with one the launch does not
    // accept.
    void SignScene(const std::string& privateKey)
    {
        // The package on the device: one built now may carry another time than the prepared one.
        const std::string scene = TestSupport::ReadFile(ScenePath());
        TestSupport::WriteFile(
            ScenePath().string() + ".sig", Text(PreUpdateTools::SignDetached(Bytes(scene), privateKey)));
    }
    std::filesystem::path PackPath() const
    {
        return deviceRoot() / "files" / "Bundles" / "common" / "android" / "gcode.pak";
    }
    std::filesystem::path ScenePath() const { return PackPath().parent_path() / "scene" / "gamemain.zip"; }

    // One pair for each test, as gtest builds a new fixture for every test; the cases looped over
    // within one test share it.
    PreUpdateTools::SigningKeyPair keys = PreUpdateTools::GenerateSigningKeyPair();
    // The count of 2 matches the two entries. Entry 100 requires the module that entry 1 brings,
    // so neither can be left out.
    const std::string signedPack = CodePackOf({{"1", TestModuleImage()}, {"100", GameMainModule()}}, 2);
};

} // namespace

// The replacement is a complete pack with a matching count of 3 and no signature made for it. Its
// entry 101 logs a line of its own, so code taken from a second read of the path would show up in
// the log.
TEST_F(LaunchCodeSafetyTest, APackReplacedRightAfterItsCheckIsNotWhatRuns)
{
    PreparedWithSignedPack(signedPack);
    const std::string unsignedPack = CodePackOf(
        {{"1", TestModuleImage()}, {"100", GameMainModule()}, {"101", "engine.log('unsigned code ran')"}}, 3);
    // In the pack's own directory, because rename cannot move a file across file systems.
    const auto replacement = PackPath().parent_path() / "replacement.pak";
    TestSupport::WriteFile(replacement, unsignedPack);
    const SwapAtFirstClose swap(PackPath(), replacement);
    Launch();
    ASSERT_TRUE(StepUntilGameStarted());
    // The swap happens on another thread and may lag behind the game's start. Waiting for it
    // proves that the replacement was really in place; otherwise the missing "unsigned code ran"
    // line would prove nothing.
    ASSERT_TRUE(StepUntil([&] { return swap.swapped(); })) << "the pack was read and closed";
    // Every read of the launch ended: a second read of the file would have found the replacement.
    SettleCodePhase();
    EXPECT_TRUE(log.Contains(LogLevel::Info, "GameMain started"));
    EXPECT_FALSE(log.Contains(LogLevel::Info, "unsigned code ran"));
    EXPECT_TRUE(log.Messages(LogLevel::Error).empty());
}

TEST_F(LaunchCodeSafetyTest, FramesEndWhileThePackAndTheSceneAreChecked)
{
    PreparedWithSignedPack(signedPack);
    Launch();
    // The checks run on a worker: frames end while each is pending, and the launch goes on.
    int framesChecking = 0;
    // The predicate is also the probe: each call that finds a check pending adds one. The 42 it
    // waits for comes from the test module's answer(), so the line shows that both pack entries
    // were loaded and worked together.
    ASSERT_TRUE(StepUntil([&] {
        if (DriverAlive() && driver().signatureCheckPending())
            ++framesChecking;
        return log.Contains(LogLevel::Info, "GameMain started 42");
    }));
    EXPECT_GE(framesChecking, 2) << "the pack's check and the scene package's check";
    EXPECT_TRUE(log.Messages(LogLevel::Error).empty());
}

TEST_F(LaunchCodeSafetyTest, ASceneWithoutAValidSignatureIsRefusedWithTheKeySet)
{
    const auto otherKeys = PreUpdateTools::GenerateSigningKeyPair();
    struct Case {
        std::string name;
        std::optional<std::string> signingKey; // none: no signature file
        std::string errorLine;
    };
    // The pack stays correctly signed in both cases, so the refusal can only come from the scene
    // package.
    const Case kCases[] = {
        {"no signature", std::nullopt, "gamemain.zip is not loaded: its signature"},
        {"signed by another key", otherKeys.privateKeyPem, "gamemain.zip is not loaded: the signature does not match"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PreparedWithSignedPack(signedPack);
        std::filesystem::remove(ScenePath().string() + ".sig");
        if (c.signingKey)
            SignScene(*c.signingKey);
        // Cleared after the preparation, so that the counts below cover this case's launch alone.
        log.Clear();
        Launch();
        SettleCodePhase();
        EXPECT_EQ(CountLines(LogLevel::Error, c.errorLine), 1);
        EXPECT_TRUE(AlertShown());
        EXPECT_EQ(AlertText(), "代码加载失败");
        EXPECT_NE(engine->scenes().activeSceneName(), "gamemain");
        EndLaunch();
        ResetDevice();
    }
}

TEST_F(LaunchCodeSafetyTest, AStateTooSmallForItsLibrariesIsAnErrorLineAndTheLaunchGoesOn)
{
    using EngineHost::Code::CodeModuleSettings;
    // The settings outlive the test, so the destructor puts the old ones back, also when a check
    // leaves the test early.
    struct SettingsBack {
        CodeModuleSettings settings = CodeModuleSettings::Current();
        ~SettingsBack() { CodeModuleSettings::Set(settings); }
    } settingsBack;
    CodeModuleSettings tiny = settingsBack.settings;
    // Far less than a Lua state with its libraries needs, so that creating the state itself fails
    // and no module code gets to run.
    tiny.memoryLimitBytes = 1024;
    CodeModuleSettings::Set(tiny);
    // Called once the small limit is set and before the launch, so that the launch has to create
    // its Lua state under the 1024 bytes.
    EngineHost::Code::CodeModules::CloseAndResetBudget();
    PreparedWithSignedPack(signedPack);
    Launch();
    SettleCodePhase();
    // The line names entry 100, the first one holding Lua source; entry 1 is a metadata image and
    // adds no such line.
    EXPECT_EQ(
        CountLines(LogLevel::Error,
            "Exception 100, error = EngineHost::Code::CodeModuleError: cannot create the Lua state: not enough memory"),
        1);
    EXPECT_FALSE(log.Contains(LogLevel::Info, "GameMain started"));
    EXPECT_TRUE(AlertShown());
    EXPECT_EQ(AlertText(), "代码加载失败");
}
