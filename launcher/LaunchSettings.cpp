/*
 * Holds one process-wide settings object, which starts as the build's values on the first call of
 * Current or Use and is replaced whole by Use.
 */
#include "launcher/LaunchSettings.h"

#include "launcher/LauncherBuildSettings.h"
#include "storage/BuildSettings.h"

namespace GamePreUpdate {

namespace {
LaunchSettings& CurrentSettings()
{
    static LaunchSettings settings = LaunchSettings::BuildDefaults();
    return settings;
}
} // namespace

LaunchSettings LaunchSettings::BuildDefaults()
{
    // Fields not assigned below keep their member initialisers, so the update-info override starts
    // empty.
    LaunchSettings settings;
    settings.updateInfoUrl = BuildSettings::kDefaultUpdateInfoUrl;
    settings.loginHost = GameAsset::BuildSettings::kDefaultLoginHost;
    settings.webRequestTimeout = std::chrono::milliseconds(BuildSettings::kWebRequestTimeoutMs);
    settings.codePackPublicKey = BuildSettings::kCodePackPublicKey;
    return settings;
}

// A reference kept from here reads the new values after a later Use.
const LaunchSettings& LaunchSettings::Current() { return CurrentSettings(); }

void LaunchSettings::Use(LaunchSettings settings) { CurrentSettings() = std::move(settings); }

} // namespace GamePreUpdate
