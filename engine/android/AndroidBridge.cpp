/*
 * Keeps the one bridge that engine code shares, creating a simulated device on first use if none
 * is installed.
 */
#include "engine/android/AndroidBridge.h"

#include "engine/android/SimulatedAndroidDevice.h"

namespace EngineHost {
namespace {

std::shared_ptr<AndroidBridge>& Installed()
{
    static std::shared_ptr<AndroidBridge> bridge; // main thread only
    return bridge;
}

} // namespace

AndroidBridge& AndroidBridge::Current()
{
    std::shared_ptr<AndroidBridge>& bridge = Installed();
    if (!bridge)
        bridge = std::make_shared<SimulatedAndroidDevice>();
    return *bridge;
}

// After a null bridge, the next Current() creates a new simulated device.
void AndroidBridge::Use(std::shared_ptr<AndroidBridge> bridge) { Installed() = std::move(bridge); }

} // namespace EngineHost
