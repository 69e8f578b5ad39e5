/*
 * Checks the folder layout that each device profile derives from one root path.
 */
#include "engine/Device.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace EngineHost {
namespace {

// The launcher and the clearing of app data find their folders through these profiles.
TEST(DeviceTest, ProfilesPlaceTheirFoldersBelowTheDeviceRoot)
{
    struct Case {
        std::string_view label;
        DeviceProfile profile;
        std::string writable, packaged, data, runtimeCache;
    };
    // On Android the data path is the package file itself, and the packaged folder is a jar
    // address pointing inside it, not a plain directory. On the other two the packaged folder is a
    // directory below the data path. In all three rows the runtime cache lies inside the writable
    // folder, so clearing that folder takes the cache with it.
    const Case kCases[] = {
        {"Android", DeviceProfile::Android("/dev-root"), "/dev-root/files", "jar:file:///dev-root/base.apk!/assets",
            "/dev-root/base.apk", "/dev-root/files/runtime-cache"},
        {"iOS", DeviceProfile::IOS("/dev-root"), "/dev-root/Documents", "/dev-root/Data/packaged", "/dev-root/Data",
            "/dev-root/Documents/runtime-cache"},
        {"Windows", DeviceProfile::Desktop(Platform::WindowsPlayer, "/dev-root"), "/dev-root/persistent",
            "/dev-root/Data/packaged", "/dev-root/Data", "/dev-root/persistent/runtime-cache"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.profile.writableFolder, c.writable);
        EXPECT_EQ(c.profile.packagedFolder, c.packaged);
        EXPECT_EQ(c.profile.dataPath, c.data);
        EXPECT_EQ(c.profile.runtimeCacheFolder, c.runtimeCache);
    }
}

} // namespace
} // namespace EngineHost
