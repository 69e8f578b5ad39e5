/*
 * Holds the one process-wide device state: the profile with its folders, the network reachability
 * and the screen orientation rules. The factory functions build a profile from a root folder, Use
 * installs it, and the Device and Screen getters read from it afterwards. Use has to come before
 * those reads, since until then they see an empty default profile. Reachability and orientation
 * are kept as atomics beside the profile and can change on their own.
 */
#include "engine/Device.h"

#include <atomic>
#include <mutex>

namespace EngineHost {
namespace {

struct DeviceState {
    std::mutex lock;
    DeviceProfile profile; // guarded by lock while it is replaced
    std::atomic<NetworkReachability> reachability{NetworkReachability::ReachableViaLocalAreaNetwork};
    std::atomic<ScreenOrientation> orientation{ScreenOrientation::AutoRotation};
    Screen::AutoRotation autoRotation; // main thread only
};

DeviceState& State()
{
    // Built on the first call, so code that runs during static initialisation can use it too.
    static DeviceState state;
    return state;
}

} // namespace

DeviceProfile DeviceProfile::Android(const std::filesystem::path& root)
{
    DeviceProfile profile;
    profile.platform = Platform::Android;
    profile.writableFolder = (root / "files").string();
    profile.dataPath = (root / "base.apk").string();
    profile.packagedFolder = "jar:file://" + profile.dataPath + "!/assets";
    profile.runtimeCacheFolder = (root / "files" / "runtime-cache").string();
    return profile;
}

DeviceProfile DeviceProfile::IOS(const std::filesystem::path& root)
{
    DeviceProfile profile;
    profile.platform = Platform::IPhone;
    profile.writableFolder = (root / "Documents").string();
    profile.dataPath = (root / "Data").string();
    profile.packagedFolder = profile.dataPath + "/packaged";
    profile.runtimeCacheFolder = (root / "Documents" / "runtime-cache").string();
    return profile;
}

DeviceProfile DeviceProfile::Desktop(Platform platform, const std::filesystem::path& root)
{
    DeviceProfile profile;
    profile.platform = platform;
    profile.writableFolder = (root / "persistent").string();
    profile.dataPath = (root / "Data").string();
    profile.packagedFolder = (root / "Data" / "packaged").string();
    profile.runtimeCacheFolder = (root / "persistent" / "runtime-cache").string();
    return profile;
}

// The reference points into the shared state and is taken without the lock, so no other thread may
// be reading the profile while Use replaces it.
const DeviceProfile& Device::Profile() { return State().profile; }

void Device::Use(DeviceProfile profile)
{
    DeviceState& state = State();
    std::lock_guard lock(state.lock);
    // Only the starting value comes from the profile. SetReachability later changes the atomic
    // alone, so Profile().reachability keeps the value given here.
    state.reachability = profile.reachability;
    state.profile = std::move(profile);
}

Platform Device::platform() { return State().profile.platform; }
NetworkReachability Device::reachability() { return State().reachability.load(); }
void Device::SetReachability(NetworkReachability reachability) { State().reachability = reachability; }

std::string_view PlatformName(Platform platform)
{
    switch (platform) {
    case Platform::Android:
        return "Android";
    case Platform::IPhone:
        return "IPhonePlayer";
    case Platform::WindowsPlayer:
        return "WindowsPlayer";
    case Platform::OSXPlayer:
        return "OSXPlayer";
    case Platform::WebGLPlayer:
        return "WebGLPlayer";
    case Platform::Other:
        return "Other";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "Other";
}

int Screen::width() { return Device::Profile().screenWidth; }
int Screen::height() { return Device::Profile().screenHeight; }
ScreenOrientation Screen::orientation() { return State().orientation.load(); }
void Screen::SetOrientation(ScreenOrientation orientation) { State().orientation = orientation; }
// Returns a copy: a changed rule takes effect only when passed back through SetAutoRotation.
Screen::AutoRotation Screen::autoRotation() { return State().autoRotation; }
void Screen::SetAutoRotation(AutoRotation rules) { State().autoRotation = rules; }

} // namespace EngineHost
