/*
 * Installs the device profile, writes the tips into its packaged folder, creates its writable
 * folder, then applies the default launch settings and resets the launcher's state.
 */
#include "support/OfflineDesktop.h"

#include "engine/Device.h"
#include "launcher/LaunchSettings.h"
#include "launcher/LauncherProcessState.h"
#include "support/TempDir.h"

namespace TestSupport {

void UseOfflineDesktop(const std::filesystem::path& root, std::string_view tips)
{
    EngineHost::DeviceProfile device = EngineHost::DeviceProfile::Desktop(EngineHost::Platform::WindowsPlayer, root);
    // Set before Use, so that the profile handed over already reports no network.
    device.reachability = EngineHost::NetworkReachability::NotReachable;
    EngineHost::Device::Use(device);
    WriteFile(std::filesystem::path(device.packagedFolder) / "common" / "backgrounds" / "gcode.xml", tips);
    std::filesystem::create_directories(device.writableFolder);
    GamePreUpdate::LaunchSettings::Use(GamePreUpdate::LaunchSettings::BuildDefaults());
    GamePreUpdate::ResetLauncherProcessState();
}

} // namespace TestSupport
