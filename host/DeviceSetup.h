#pragma once

#include "engine/Device.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace PreUpdateHost {

// A device for one launch, as the command line describes it.
struct DeviceOptions {
    EngineHost::Platform platform = EngineHost::Platform::Android;
    std::filesystem::path root; // the device's root folder
    std::optional<std::filesystem::path> package; // app package to install first
    std::optional<std::string> appIdentifier;
    std::optional<std::string> appVersion;
    EngineHost::NetworkReachability network = EngineHost::NetworkReachability::ReachableViaLocalAreaNetwork;
    // Called with the writable folder, once it exists and before anything is installed: where a
    // launch takes the device for itself.
    std::function<void(const std::filesystem::path& writableFolder)> beforeInstalling;
};

// Lays the device out under its root and installs the package: on Android the package file
// becomes root/base.apk, on iOS and the desktop platforms the data folder becomes root/Data
// (replacing what an earlier installation left there; the writable folder is kept, as an app
// update keeps it), together with the package's storage-area folder beside it (<package>!,
// installed as root/Data!). Returns the profile to launch on. Throws UsageError naming the path when
// the root cannot be made, the package is missing or of the wrong kind, or a phone has no
// installed package at all.
EngineHost::DeviceProfile PrepareDevice(const DeviceOptions& options);

// "android", "ios", "windows", "osx", "webgl", "other".
std::optional<EngineHost::Platform> PlatformFromOption(const std::string& name);

} // namespace PreUpdateHost
