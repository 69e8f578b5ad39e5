/*
 * Checks the platform names and yes-or-no platform tests that Utility derives from the current
 * device. The first test runs through a table of platforms, starting each round with UseDevice so
 * that the answers are worked out anew. The second changes the device with Device::Use alone and
 * expects the answers already given to stay as they were.
 */
#include "storage/Utility.h"

#include "DeviceProfileFixture.h"

#include <gtest/gtest.h>

#include <optional>

using EngineHost::Device;
using EngineHost::DeviceProfile;
using EngineHost::Platform;
using GameAsset::Utility;

namespace {

class UtilityPlatformTest : public StorageTest::DeviceProfileFixture {
protected:
    // Only the platform matters to these tests, so the profile's root is a folder that is not
    // expected to exist.
    static void UsePlatform(Platform platform) { UseDevice(DeviceProfile::Desktop(platform, "/nonexistent-root")); }
};

TEST_F(UtilityPlatformTest, NamesAndTestsOfEveryPlatform)
{
    struct Case {
        Platform platform;
        std::optional<std::string> name;
        std::optional<std::string> titleName;
        bool ios, android, windows, osx;
    };
    // The title name differs from the plain name for Android only. Platform::Other has no name at
    // all, which is expressed as nullopt and not as an empty text.
    const Case kCases[] = {
        {Platform::Android, "android", "Android", false, true, false, false},
        {Platform::IPhone, "ios", "ios", true, false, false, false},
        {Platform::WindowsPlayer, "windows", "windows", false, false, true, false},
        {Platform::OSXPlayer, "OSX", "OSX", false, false, false, true},
        {Platform::WebGLPlayer, "WebGL", "WebGL", false, false, false, false},
        {Platform::Other, std::nullopt, std::nullopt, false, false, false, false},
    };
    for (const Case& c : kCases) {
        UsePlatform(c.platform);
        const std::string label(EngineHost::PlatformName(c.platform));
        EXPECT_EQ(Utility::GetPlatformForAssetPackages(c.platform), c.name) << label;
        // Asked twice: an absent name stays absent and is not recomputed into something else.
        for (int call = 0; call < 2; ++call) {
            EXPECT_EQ(Utility::GetPlatformName(), c.name) << label;
            EXPECT_EQ(Utility::GetTitlePlatformName(), c.titleName) << label;
        }
        EXPECT_EQ(Utility::isIOS(), c.ios) << label;
        EXPECT_EQ(Utility::isAndroid(), c.android) << label;
        EXPECT_EQ(Utility::isWindows(), c.windows) << label;
        EXPECT_EQ(Utility::isOSX(), c.osx) << label;
        EXPECT_EQ(Utility::IsMobileAndroid(), c.android) << label;
        EXPECT_EQ(Utility::IsMobileIOS(), c.ios) << label;
        EXPECT_EQ(Utility::IsMobile(), c.android || c.ios) << label;
        EXPECT_FALSE(Utility::isEditor()) << label;
    }
}

TEST_F(UtilityPlatformTest, AnswersAreKeptOnceComputed)
{
    UsePlatform(Platform::Android);
    EXPECT_TRUE(Utility::isAndroid());
    EXPECT_TRUE(Utility::IsMobileAndroid());
    EXPECT_EQ(Utility::GetPlatformName(), "android");

    // The engine now reports another platform; the cached answers do not follow.
    Device::Use(DeviceProfile::IOS("/nonexistent-root"));
    // Each answer is kept on its own from its first call. After the change isAndroid still says
    // true, while a question first asked now follows the new device.
    EXPECT_TRUE(Utility::isAndroid());
    EXPECT_TRUE(Utility::IsMobileAndroid());
    EXPECT_EQ(Utility::GetPlatformName(), "android");
    EXPECT_EQ(Utility::GetTitlePlatformName(), "ios"); // not asked before, so computed now
    // IsMobileAndroid and IsMobileIOS are both true at this point, so code that changes the device
    // must not treat these answers as exclusive.
    EXPECT_TRUE(Utility::IsMobileIOS());
}

} // namespace
