#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace EngineHost {

// A call into the Android platform failed (no such object, no launch intent, a Java exception).
class AndroidBridgeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A reference to a Java object or class handed out by the bridge; 0 refers to nothing.
struct AndroidObject {
    std::uint64_t id = 0;

    explicit operator bool() const { return id != 0; }
    friend bool operator==(AndroidObject, AndroidObject) = default;
};

// The activity calls that an app restart needs, as the engine reaches them through its Java
// bridge. Every call raises AndroidBridgeError when the platform refuses it.
//
// On a phone this forwards to the Java side; on a desktop machine a SimulatedAndroidDevice
// stands in and records the calls. Main thread only, like every engine call.
class AndroidBridge {
public:
    // Intent flags of a launch that replaces the app's task: new task and clear task.
    static constexpr std::int32_t FLAG_ACTIVITY_NEW_TASK = 0x10000000;
    static constexpr std::int32_t FLAG_ACTIVITY_CLEAR_TASK = 0x00008000;

    virtual ~AndroidBridge() = default;

    // A handle on the engine's player class, which knows the activity hosting the game. Each
    // handle is given back with ReleaseClass.
    virtual AndroidObject OpenPlayerClass() = 0;
    // The player class's static field holding the current activity.
    virtual AndroidObject CurrentActivity(AndroidObject playerClass) = 0;
    virtual AndroidObject GetPackageManager(AndroidObject activity) = 0;
    virtual AndroidObject GetLaunchIntentForPackage(AndroidObject packageManager, const std::string& packageName) = 0;
    // Returns the intent, as Intent.setFlags does.
    virtual AndroidObject SetFlags(AndroidObject intent, std::int32_t flags) = 0;
    virtual void StartActivity(AndroidObject activity, AndroidObject intent) = 0;
    virtual void Finish(AndroidObject activity) = 0;
    // android.os.Process.myPid and killProcess.
    virtual std::int32_t MyPid() = 0;
    virtual void KillProcess(std::int32_t pid) = 0;
    // Gives a class handle back; never fails, so that it can run while an error unwinds.
    virtual void ReleaseClass(AndroidObject playerClass) noexcept = 0;

    // The bridge in use: a SimulatedAndroidDevice unless the host installed another.
    static AndroidBridge& Current();
    static void Use(std::shared_ptr<AndroidBridge> bridge);
};

} // namespace EngineHost
