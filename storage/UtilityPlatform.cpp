/*
 * Maps the device's platform to the names used in paths and answers the platform tests. Each
 * answer is taken from EngineHost::Device at first use and then kept in a static of Utility, so a
 * change of device shows only after ResetPlatformCaches, which Initialise calls. The caches carry
 * no lock.
 */
#include "storage/Utility.h"

namespace GameAsset {
namespace {

using EngineHost::Platform;

bool RunsOn(Platform platform) { return EngineHost::Device::platform() == platform; }

// A platform test computed at first use and kept.
bool Cached(bool& computed, bool& value, Platform platform)
{
    // The value counts only once `computed` is set; a false value alone may mean that nobody has
    // asked yet.
    if (!computed) {
        value = RunsOn(platform);
        computed = true;
    }
    return value;
}

bool Cached(std::optional<bool>& value, Platform platform)
{
    if (!value)
        value = RunsOn(platform);
    return *value;
}

} // namespace

std::optional<std::string> Utility::GetPlatformForAssetPackages(Platform platform)
{
    // The spelling, mixed case included, goes into paths as it stands. Without a default label the
    // compiler can warn about a platform added to the enum but not handled here.
    switch (platform) {
    case Platform::OSXPlayer:
        return "OSX";
    case Platform::WindowsPlayer:
        return "windows";
    case Platform::IPhone:
        return "ios";
    case Platform::Android:
        return "android";
    case Platform::WebGLPlayer:
        return "WebGL";
    case Platform::Other:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> Utility::GetPlatformName()
{
    // Empty text marks the cache as unset. An unnamed platform stores nullopt, which does not
    // equal empty text, so it is not looked up again.
    if (_platformName == std::optional<std::string>(std::string()))
        _platformName = GetPlatformForAssetPackages(EngineHost::Device::platform());
    return _platformName;
}

std::optional<std::string> Utility::GetTitlePlatformName()
{
    if (_titlePlatformName == std::optional<std::string>(std::string()))
        _titlePlatformName = GetPlatformForAssetPackages(EngineHost::Device::platform());
    // Only Android gets a title form; "ios" or "windows" stay as they are. Once replaced,
    // "Android" matches neither test, so later calls return it directly.
    if (_titlePlatformName == std::optional<std::string>("android"))
        _titlePlatformName = "Android";
    return _titlePlatformName;
}

bool Utility::isIOS() { return Cached(_isIOSInit, _isIOS, Platform::IPhone); }
bool Utility::isAndroid() { return Cached(_isAndroidInit, _isAndroid, Platform::Android); }
bool Utility::isWindows() { return Cached(_isWindowsInit, _isWindows, Platform::WindowsPlayer); }
bool Utility::isOSX() { return Cached(_isOSXInit, _isOSX, Platform::OSXPlayer); }
bool Utility::IsMobileAndroid() { return Cached(m_isMobileAndroid, Platform::Android); }
bool Utility::IsMobileIOS() { return Cached(m_isMobileIOS, Platform::IPhone); }
bool Utility::IsMobile() { return IsMobileAndroid() || IsMobileIOS(); }

// The names go back to empty text and not to nullopt, which would count as a computed answer for
// an unnamed platform.
void Utility::ResetPlatformCaches()
{
    _platformName = std::string();
    _titlePlatformName = std::string();
    _isIOSInit = _isIOS = false;
    _isAndroidInit = _isAndroid = false;
    _isWindowsInit = _isWindows = false;
    _isOSXInit = _isOSX = false;
    m_isMobileAndroid.reset();
    m_isMobileIOS.reset();
}

} // namespace GameAsset
