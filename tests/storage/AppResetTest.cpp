/*
 * Exercises the two operations that reset the app, ClearAppData and RestartApp, on a temporary
 * device tree with a simulated Android bridge and a restarter that only records. The operations
 * find their profile, bridge, restarter and hot-fix hooks in process-wide state, so the fixture
 * sets that state before a test and clears it afterwards. The tests then compare the names left in
 * the writable folder, or the exact list of bridge calls, with what is expected. The last two
 * tests also steer the hooks, which can run in place of an operation's own body.
 */
#include "storage/Utility.h"

#include "DeviceProfileFixture.h"

#include "engine/Engine.h"
#include "engine/process/ProcessRestarter.h"
#include "engine/android/SimulatedAndroidDevice.h"
#include "hotfix/HotFixManager.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using EngineHost::AndroidBridge;
using EngineHost::AndroidBridgeError;
using EngineHost::Device;
using EngineHost::DeviceProfile;
using EngineHost::Platform;
using EngineHost::ProcessRestarter;
using EngineHost::SimulatedAndroidDevice;
using GameAsset::AppDataPathError;
using GameAsset::Utility;
using Tessera::GameAssets::HotFixManager;
using Tessera::GameAssets::HotFixResult;
using Tessera::GameAssets::HotFixResultType;
using Tessera::GameAssets::MissingHotFixResultError;
using TestSupport::TempDir;
using TestSupport::WriteFile;
using Call = SimulatedAndroidDevice::Call;

namespace {

// Records a restart where the real thing would replace the test process. A test may push its own
// entries into events, which puts them in one order with the restart.
class RecordingRestarter : public ProcessRestarter {
public:
    void Restart() override
    {
        ++restarts;
        events.push_back("restart");
    }
    int restarts = 0;
    std::vector<std::string> events;
};

class AppResetTest : public StorageTest::DeviceProfileFixture {
protected:
    void SetUp() override
    {
        UseDevice(DeviceProfile::Android(root.path()));
        ProcessRestarter::Use(restarter);
        ResetHotFix();
        // What the app modules register at every launch.
        Utility::SetOwnBodyCheck([](std::int32_t key) { return HotFixManager::RunOwnBody(key); });
    }

    // The base class's TearDown is hidden by this override, so it has to be called here; without
    // it later tests would keep storage paths into a deleted temporary folder.
    void TearDown() override
    {
        ResetHotFix();
        Utility::SetOwnBodyCheck(nullptr);
        AndroidBridge::Use(nullptr);
        ProcessRestarter::Use(nullptr);
        DeviceProfileFixture::TearDown();
    }

    // Hides the base function of the same name so that the bridge changes together with the
    // profile. Each call makes a new simulated device, which is how a loop gets an empty call list
    // for its next pass.
    void UseDevice(const DeviceProfile& profile)
    {
        DeviceProfileFixture::UseDevice(profile);
        // 777 is the process id that myPid reports, so a relaunch has to end in killProcess with
        // "777".
        device = std::make_shared<SimulatedAndroidDevice>(777);
        AndroidBridge::Use(device);
    }

    // Also called inside a loop: a callback set by a test captures that test's locals by reference
    // and must not be called once they are gone.
    static void ResetHotFix()
    {
        HotFixManager::IsPlaying = false;
        HotFixManager::SetInvokeInjectHotFix(nullptr);
        HotFixManager::InitInjectHotFixFuncNames("");
    }

    // Reads the profile in force at each call, so the result moves to another folder as soon as
    // Device::Use names another device.
    fs::path Writable() const { return Device::Profile().writableFolder; }

    // Puts one file into each folder that ClearAppData owns, and into some it must leave.
    void FillWritableFolder() const
    {
        // Bundles2 and huge begin like the owned folders Bundles and hu, so a deletion that
        // matched by prefix would show up as a missing name.
        for (const char* file : {"Bundles/common/FileVersionAndroid.json", "Bundles/assets/a.bytes",
                 "Bundles/1.0.0.version", "hu/code.bytes", "runtime-cache/metadata.dat", "tempReported/r.txt",
                 "kept/log.txt", "Bundles2/x", "huge/y"})
            WriteFile(Writable() / file, file);
        WriteFile(Writable() / "2026-12-23.log", "log");
        // Lies beside the writable folder under the device root, where only a ".." or a link can
        // lead from inside.
        WriteFile(root / "outside" / "precious.txt", "precious");
    }

    // Lists top-level names only, and a link counts as an entry under its own name. The writable
    // folder must exist, or the directory iterator throws.
    std::vector<std::string> Remaining() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(Writable()))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order; sorting makes the result comparable with a
        // literal list.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir root;
    std::shared_ptr<SimulatedAndroidDevice> device;
    std::shared_ptr<RecordingRestarter> restarter = std::make_shared<RecordingRestarter>();
};

// The activity is started before finish and killProcess, because a killed process could launch
// nothing. The simulated kill returns, so the release of the class after it is recorded too.
const std::vector<Call> kRelaunchCalls = {
    {"openPlayerClass", ""},
    {"currentActivity", ""},
    {"getPackageManager", ""},
    {"getLaunchIntentForPackage", "com.tessera.preupdate"},
    {"setFlags", "268468224"},
    {"startActivity", "268468224"},
    {"finish", ""},
    {"myPid", ""},
    {"killProcess", "777"},
    {"releaseClass", ""},
};

TEST_F(AppResetTest, ClearAppDataRemovesExactlyItsFourFolders)
{
    FillWritableFolder();
    Utility::ClearAppData();
    EXPECT_EQ(Remaining(), (std::vector<std::string>{"2026-12-23.log", "Bundles2", "huge", "kept"}));
    EXPECT_TRUE(fs::exists(root / "outside" / "precious.txt"));

    Utility::ClearAppData(); // nothing left to delete: no error, nothing created
    EXPECT_EQ(Remaining(), (std::vector<std::string>{"2026-12-23.log", "Bundles2", "huge", "kept"}));
}

TEST_F(AppResetTest, ClearAppDataDeletesTheTreeThePathsNameEvenAfterTheProfileChanged)
{
    FillWritableFolder();
    const fs::path named = Writable();
    // The paths were taken when the fixture chose the first profile; the rest of the test depends
    // on this starting point.
    ASSERT_EQ(Utility::CacheRootPath, named.string() + "/Bundles/");
    TempDir otherRoot;
    // Device::Use alone, not UseDevice: that would run Utility::Initialise as well and move the
    // storage paths to the new device, leaving nothing to tell apart.
    Device::Use(DeviceProfile::Android(otherRoot.path()));
    FillWritableFolder(); // the other device's files, which nothing here names

    Utility::ClearAppData();
    EXPECT_FALSE(fs::exists(named / "Bundles"));
    EXPECT_FALSE(fs::exists(named / "runtime-cache"));
    EXPECT_TRUE(fs::exists(Writable() / "Bundles" / "1.0.0.version"));
    EXPECT_TRUE(fs::exists(Writable() / "runtime-cache" / "metadata.dat"));
}

TEST_F(AppResetTest, ClearAppDataWithNothingPresentDoesNothing)
{
    // Remaining needs an existing folder to iterate, and nothing else has created it in this test.
    fs::create_directories(Writable());
    Utility::ClearAppData();
    EXPECT_TRUE(Remaining().empty());
}

TEST_F(AppResetTest, ClearAppDataNeverReachesOutsideTheWritableFolder)
{
    enum class Link { None, HuToOutside, OutToOutside };
    struct Case {
        const char* name;
        const char* runtimeCacheFolder; // below the device root; "" keeps none
        Link link;
        bool raises;
        std::vector<std::string> remaining;
    };
    const std::vector<std::string> keptAlways = {"2026-12-23.log", "Bundles2", "huge", "kept"};
    // What is left when the run-time cache folder is refused: Bundles and hu are already gone,
    // while tempReported, which comes after the cache, has not been reached.
    const std::vector<std::string> stoppedAtTheCache = {
        "2026-12-23.log", "Bundles2", "huge", "kept", "runtime-cache", "tempReported"};
    // The refused paths differ in how they leave the folder. "files/../outside" begins with the
    // writable folder's name but resolves to its sibling, "files" would delete the whole writable
    // folder, and "files/out/cache" goes through a link. With no cache folder set, runtime-cache
    // merely stays and tempReported is still removed.
    const Case kCases[] = {
        {"a link is removed, not followed", "files/runtime-cache", Link::HuToOutside, false, keptAlways},
        {"no run-time cache folder", "", Link::None, false,
            {"2026-12-23.log", "Bundles2", "huge", "kept", "runtime-cache"}},
        {"cache folder above the writable folder", "files/../outside", Link::None, true, stoppedAtTheCache},
        {"cache folder is the writable folder", "files", Link::None, true, stoppedAtTheCache},
        {"cache folder through a link to outside", "files/out/cache", Link::OutToOutside, true,
            {"2026-12-23.log", "Bundles2", "huge", "kept", "out", "runtime-cache", "tempReported"}},
    };
    for (const Case& c : kCases) {
        DeviceProfile profile = DeviceProfile::Android(root.path());
        profile.runtimeCacheFolder = *c.runtimeCacheFolder ? (root / c.runtimeCacheFolder).string() : "";
        UseDevice(profile);
        // Clears what a raising case left behind. remove_all deletes a link itself and does not
        // descend into its target.
        fs::remove_all(Writable());
        fs::remove_all(root / "outside");
        FillWritableFolder();
        // The last case's cache path resolves to this folder, so following the link would lose
        // this file.
        WriteFile(root / "outside" / "cache" / "kept.txt", "kept");
        if (c.link == Link::HuToOutside) {
            // A link cannot be created over an existing name, so the real hu folder from
            // FillWritableFolder goes first.
            fs::remove_all(Writable() / "hu");
            fs::create_directory_symlink(root / "outside", Writable() / "hu");
        } else if (c.link == Link::OutToOutside) {
            fs::create_directory_symlink(root / "outside", Writable() / "out");
        }

        if (c.raises) {
            EXPECT_THROW(Utility::ClearAppData(), AppDataPathError) << c.name;
        } else {
            EXPECT_NO_THROW(Utility::ClearAppData()) << c.name;
        }
        // Checked after a throw as well, since the remaining names show how far the deletion got.
        EXPECT_EQ(Remaining(), c.remaining) << c.name;
        EXPECT_TRUE(fs::exists(root / "outside" / "precious.txt")) << c.name;
        EXPECT_TRUE(fs::exists(root / "outside" / "cache" / "kept.txt")) << c.name;
    }
}

TEST_F(AppResetTest, RestartAppRelaunchesTheActivityAndReleasesTheClass)
{
    Utility::RestartApp();
    EXPECT_EQ(device->calls(), kRelaunchCalls);
    EXPECT_TRUE(device->activityFinished());
    EXPECT_TRUE(device->killed());
    EXPECT_EQ(device->openClassHandles(), 0u);
    // On Android the relaunch goes through the bridge alone; the process restarter is for the
    // other platforms.
    EXPECT_EQ(restarter->restarts, 0);
}

TEST_F(AppResetTest, RestartAppStopsAtAFailingCallAndStillReleasesTheClass)
{
    const char* kFailingSteps[] = {"openPlayerClass", "currentActivity", "getPackageManager",
        "getLaunchIntentForPackage", "setFlags", "startActivity", "finish", "myPid", "killProcess"};
    for (const char* step : kFailingSteps) {
        UseDevice(Device::Profile());
        device->FailNextCall(step);
        EXPECT_THROW(Utility::RestartApp(), AndroidBridgeError) << step;
        std::vector<Call> expected;
        // The failing call is itself recorded, so the expected list is the relaunch up to and
        // including it. For "setFlags" that is five calls, then releaseClass.
        for (const Call& call : kRelaunchCalls) {
            expected.push_back(call);
            if (call.method == step)
                break;
        }
        if (std::string(step) != "openPlayerClass")
            expected.push_back({"releaseClass", ""}); // no handle was opened when opening failed
        EXPECT_EQ(device->calls(), expected) << step;
        EXPECT_EQ(device->openClassHandles(), 0u) << step;
    }

    UseDevice(Device::Profile());
    // The lookup of the launch intent now finds no package, which must raise before the process is
    // killed, or the app would end without coming back.
    device->RemoveLaunchablePackage(Device::Profile().identifier);
    EXPECT_THROW(Utility::RestartApp(), AndroidBridgeError);
    EXPECT_EQ(device->calls().back(), (Call{"releaseClass", ""}));
    EXPECT_FALSE(device->killed());
}

TEST_F(AppResetTest, RestartAppOffAndroidQuitsTheEngineThenStartsTheProgramAfresh)
{
    for (Platform platform : {Platform::IPhone, Platform::WindowsPlayer, Platform::OSXPlayer, Platform::Other}) {
        SCOPED_TRACE(EngineHost::PlatformName(platform));
        UseDevice(platform == Platform::IPhone ? DeviceProfile::IOS(root.path())
                                               : DeviceProfile::Desktop(platform, root.path()));
        // The restarter lives for the whole test, unlike the device, so its events from the
        // previous platform must be dropped.
        restarter->events.clear();
        EngineHost::Engine engine;
        // Writes into the restarter's own list, so a single comparison proves that quitting comes
        // before the restart.
        const int quitting = EngineHost::Application::AddQuittingHandler([&] { restarter->events.push_back("quit"); });
        Utility::RestartApp();
        EngineHost::Application::RemoveQuittingHandler(quitting);
        EXPECT_EQ(restarter->events, (std::vector<std::string>{"quit", "restart"}));
        EXPECT_TRUE(engine.isShutDown());
        EXPECT_TRUE(device->calls().empty());
    }
}

TEST_F(AppResetTest, HooksDecideWhetherEitherOperationRuns)
{
    enum class Answer { ReturnOp, ContinueOp, NoResult };
    struct Case {
        const char* name;
        bool playing;
        const char* flagged;
        Answer answer;
        bool ownBodyRuns;
        bool callbackCalled;
        bool raises;
    };
    // In the first two rows the hook would answer ReturnOp, so consulting it by mistake would skip
    // the own body and fail the row. Both keys are flagged together so that one row serves both
    // operations.
    constexpr Case kCases[] = {
        {"hot-fixing off", false, "187007,187008", Answer::ReturnOp, true, false, false},
        {"key not flagged", true, "187009", Answer::ReturnOp, true, false, false},
        {"hook returns", true, "187007,187008", Answer::ReturnOp, false, true, false},
        {"hook continues", true, "187007,187008", Answer::ContinueOp, true, true, false},
        {"hook answers nothing", true, "187007,187008", Answer::NoResult, false, true, true},
    };
    for (const Case& c : kCases) {
        for (const bool clear : {true, false}) {
            const std::string label = std::string(c.name) + (clear ? ", ClearAppData" : ", RestartApp");
            UseDevice(Device::Profile());
            FillWritableFolder();
            std::vector<std::int32_t> keys;
            HotFixManager::IsPlaying = c.playing;
            HotFixManager::InitInjectHotFixFuncNames(c.flagged);
            HotFixManager::SetInvokeInjectHotFix([&](std::int32_t key, const Tessera::Common::Arguments& args) {
                keys.push_back(key);
                EXPECT_TRUE(args.empty()) << label;
                // The empty pointer is spelled with its full type because both returns of the
                // lambda must deduce the same one.
                if (c.answer == Answer::NoResult)
                    return std::shared_ptr<HotFixResult>();
                auto result = std::make_shared<HotFixResult>();
                result->type = c.answer == Answer::ReturnOp ? HotFixResultType::returnOp : HotFixResultType::continueOp;
                return result;
            });

            const auto run = clear ? &Utility::ClearAppData : &Utility::RestartApp;
            if (c.raises) {
                EXPECT_THROW(run(), MissingHotFixResultError) << label;
            } else {
                EXPECT_NO_THROW(run()) << label;
            }

            // Evidence that the own body ran: the Bundles folder is gone after a clear, or the
            // bridge saw at least one call after a restart.
            const bool ran = clear ? !fs::exists(Writable() / "Bundles") : !device->calls().empty();
            EXPECT_EQ(ran, c.ownBodyRuns) << label;
            const std::int32_t key = clear ? Utility::kClearAppDataHotFixKey : Utility::kRestartAppHotFixKey;
            // Comparing the whole list also shows that the hook was asked once and with the key of
            // this operation, not the other's.
            EXPECT_EQ(keys, c.callbackCalled ? std::vector<std::int32_t>{key} : std::vector<std::int32_t>{}) << label;
            ResetHotFix();
        }
    }
}

// Code that never registered the app modules has no hot-update code that could take over.
TEST_F(AppResetTest, WithNoOwnBodyCheckBothOperationsRunEvenWhenHooked)
{
    // Undoes the registration from SetUp. The hook below would answer returnOp and suppress both
    // operations if it were consulted.
    Utility::SetOwnBodyCheck(nullptr);
    HotFixManager::IsPlaying = true;
    HotFixManager::InitInjectHotFixFuncNames("187007,187008");
    bool asked = false;
    HotFixManager::SetInvokeInjectHotFix([&](std::int32_t, const Tessera::Common::Arguments&) {
        asked = true;
        auto result = std::make_shared<HotFixResult>();
        result->type = HotFixResultType::returnOp;
        return result;
    });
    FillWritableFolder();
    Utility::ClearAppData();
    Utility::RestartApp();
    EXPECT_FALSE(asked);
    EXPECT_FALSE(fs::exists(Writable() / "Bundles"));
    EXPECT_EQ(device->calls(), kRelaunchCalls);
}

} // namespace
