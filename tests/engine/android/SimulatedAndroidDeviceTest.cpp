/*
 * Exercises a simulated device that hands out object handles and checks what each handle is when
 * it comes back. Handles are obtained in a chain, from player class to activity to package manager
 * to intent, so a test needs the earlier calls before it can make the later ones. The device
 * records calls as a name with an argument, and the tests read that list for order and for
 * failures. The last test swaps the process-wide bridge and has to put the default back.
 */
#include "engine/android/SimulatedAndroidDevice.h"

#include "engine/Device.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace EngineHost;
using Call = SimulatedAndroidDevice::Call;

namespace {

TEST(SimulatedAndroidDeviceTest, RefusesObjectsItDidNotHandOutForThatUse)
{
    SimulatedAndroidDevice device;
    const AndroidObject playerClass = device.OpenPlayerClass();
    const AndroidObject activity = device.CurrentActivity(playerClass);
    const AndroidObject packageManager = device.GetPackageManager(activity);
    const AndroidObject intent = device.GetLaunchIntentForPackage(packageManager, Device::Profile().identifier);

    struct Case {
        const char* name;
        std::function<void()> call;
    };
    // The calls are wrapped in lambdas so that each runs inside EXPECT_THROW; they capture by
    // reference and use the live handles above.
    const Case kCases[] = {
        {"null activity", [&] { device.GetPackageManager(AndroidObject{}); }},
        {"class as activity", [&] { device.GetPackageManager(playerClass); }},
        {"activity as package manager", [&] { device.GetLaunchIntentForPackage(activity, "x"); }},
        {"package manager as intent", [&] { device.SetFlags(packageManager, 1); }},
        {"intent as activity", [&] { device.StartActivity(intent, intent); }},
        {"unknown object", [&] { device.Finish(AndroidObject{9999}); }},
        {"package without a launch intent",
            [&] { device.GetLaunchIntentForPackage(packageManager, "com.example.other"); }},
    };
    for (const Case& c : kCases)
        EXPECT_THROW(c.call(), AndroidBridgeError) << c.name;

    device.ReleaseClass(playerClass);
    EXPECT_EQ(device.openClassHandles(), 0u);
    EXPECT_THROW(device.CurrentActivity(playerClass), AndroidBridgeError) << "a released class handle is stale";
    // A second release of the same handle does not throw as the other misuses do; it only leaves
    // an entry in the call list.
    device.ReleaseClass(playerClass);
    EXPECT_EQ(device.calls().back(), (Call{"releaseClass of an unknown handle", ""}));
}

TEST(SimulatedAndroidDeviceTest, KillsOnlyItsOwnProcessAndTellsTheHost)
{
    SimulatedAndroidDevice device(31);
    std::optional<std::int32_t> killedPid;
    device.SetKillHandler([&](std::int32_t pid) { killedPid = pid; });

    device.KillProcess(32);
    EXPECT_FALSE(device.killed());
    EXPECT_FALSE(killedPid);

    device.KillProcess(device.MyPid());
    EXPECT_TRUE(device.killed());
    EXPECT_EQ(killedPid, 31);
    // MyPid is evaluated as an argument, so its entry comes before the kill it feeds. The refused
    // kill of 32 is recorded too.
    EXPECT_EQ(device.calls(), (std::vector<Call>{{"killProcess", "32"}, {"myPid", ""}, {"killProcess", "31"}}));
}

TEST(SimulatedAndroidDeviceTest, AFailingCallIsRecordedAndFailsOnce)
{
    SimulatedAndroidDevice device;
    device.AddLaunchablePackage("com.example.other");
    const AndroidObject activity = device.CurrentActivity(device.OpenPlayerClass());
    const AndroidObject packageManager = device.GetPackageManager(activity);
    // Arms one failure for the named call only, so the same request succeeds when it is repeated
    // below.
    device.FailNextCall("getLaunchIntentForPackage");
    EXPECT_THROW(device.GetLaunchIntentForPackage(packageManager, "com.example.other"), AndroidBridgeError);
    EXPECT_EQ(device.calls().back(), (Call{"getLaunchIntentForPackage", "com.example.other"}));
    EXPECT_TRUE(device.GetLaunchIntentForPackage(packageManager, "com.example.other"));
}

TEST(SimulatedAndroidDeviceTest, IsTheBridgeUntilAnotherIsInstalled)
{
    AndroidBridge::Use(nullptr);
    EXPECT_NE(dynamic_cast<SimulatedAndroidDevice*>(&AndroidBridge::Current()), nullptr);
    auto installed = std::make_shared<SimulatedAndroidDevice>(5);
    AndroidBridge::Use(installed);
    EXPECT_EQ(&AndroidBridge::Current(), installed.get());
    // The bridge is shared by the whole test program, so the default is restored for the tests
    // that follow.
    AndroidBridge::Use(nullptr);
}

} // namespace
