#pragma once

#include <filesystem>
#include <string>

namespace EngineHost {

// The platform the launcher believes it runs on.
enum class Platform {
    Android,
    IPhone,
    WindowsPlayer,
    OSXPlayer,
    WebGLPlayer,
    Other, // editors, Linux and every platform without a name of its own
};

enum class NetworkReachability : int {
    NotReachable = 0,
    ReachableViaCarrierDataNetwork = 1,
    ReachableViaLocalAreaNetwork = 2,
};

// Which platform the launcher runs on and where its roots are. On Android the data path is the
// app package (a zip) and the packaged folder addresses its "assets" folder through a
// jar:file:// URL, so plain file tests inside it fail as on a phone. On iOS the data path is a
// folder and the packaged folder is its packaged/ subfolder.
struct DeviceProfile {
    Platform platform = Platform::Other;
    std::string writableFolder; // the app's writable folder, no trailing separator
    std::string packagedFolder; // the folder of files packaged with the app
    std::string dataPath; // the app data path (Android: the package file)
    std::string runtimeCacheFolder; // the engine run time's own cache folder inside writableFolder
    std::string identifier = "com.tessera.preupdate";
    std::string version = "1.0.0";
    int screenWidth = 1280;
    int screenHeight = 720;
    NetworkReachability reachability = NetworkReachability::ReachableViaLocalAreaNetwork;

    // An Android device rooted at `root`: root/files is writable, root/base.apk is the package.
    static DeviceProfile Android(const std::filesystem::path& root);
    // An iOS device rooted at `root`: root/Documents is writable, root/Data the data path.
    static DeviceProfile IOS(const std::filesystem::path& root);
    // A desktop player (Windows, macOS, WebGL or other) rooted at `root`.
    static DeviceProfile Desktop(Platform platform, const std::filesystem::path& root);
};

// The device the launcher runs on. The profile is chosen by the host before the launch starts
// and is read-only afterwards, except the network reachability, which may change at any time.
class Device {
public:
    static const DeviceProfile& Profile();
    static void Use(DeviceProfile profile);

    static Platform platform();
    static NetworkReachability reachability();
    static void SetReachability(NetworkReachability reachability);
};

std::string_view PlatformName(Platform platform);

enum class ScreenOrientation {
    Portrait,
    PortraitUpsideDown,
    LandscapeLeft,
    LandscapeRight,
    AutoRotation,
};

// Screen size comes from the device profile; orientation rules are recorded for the host.
class Screen {
public:
    static int width();
    static int height();

    static ScreenOrientation orientation();
    static void SetOrientation(ScreenOrientation orientation);

    struct AutoRotation {
        bool landscapeLeft = true;
        bool landscapeRight = true;
        bool portrait = true;
        bool portraitUpsideDown = true;
    };
    static AutoRotation autoRotation();
    static void SetAutoRotation(AutoRotation rules);
};

} // namespace EngineHost
