#include "storage/Utility.h"

#include "engine/android/AndroidBridge.h"
#include "engine/process/ProcessRestarter.h"

#include <filesystem>

namespace GameAsset {
namespace {

namespace fs = std::filesystem;
using EngineHost::AndroidBridge;
using EngineHost::AndroidObject;

static_assert(Utility::kRestartAppHotFixKey % 1000 == Utility::kRestartAppKeyIdx);
static_assert(Utility::kClearAppDataHotFixKey % 1000 == Utility::kClearAppDataKeyIdx);

constexpr std::int32_t kRelaunchFlags = AndroidBridge::FLAG_ACTIVITY_NEW_TASK | AndroidBridge::FLAG_ACTIVITY_CLEAR_TASK;
static_assert(kRelaunchFlags == 0x10008000);

// Gives the player-class handle back however the restart ends.
class PlayerClassHandle {
public:
    explicit PlayerClassHandle(AndroidBridge& bridge)
        : m_bridge(bridge)
        , m_class(bridge.OpenPlayerClass())
    {
    }
    ~PlayerClassHandle() { m_bridge.ReleaseClass(m_class); }
    PlayerClassHandle(const PlayerClassHandle&) = delete;
    PlayerClassHandle& operator=(const PlayerClassHandle&) = delete;
    AndroidObject get() const { return m_class; }

private:
    AndroidBridge& m_bridge;
    AndroidObject m_class;
};

void RelaunchActivity(AndroidBridge& bridge, const std::string& packageName)
{
    const PlayerClassHandle playerClass(bridge);
    const AndroidObject activity = bridge.CurrentActivity(playerClass.get());
    const AndroidObject packageManager = bridge.GetPackageManager(activity);
    const AndroidObject intent = bridge.GetLaunchIntentForPackage(packageManager, packageName);
    bridge.SetFlags(intent, kRelaunchFlags);
    bridge.StartActivity(activity, intent);
    bridge.Finish(activity);
    bridge.KillProcess(bridge.MyPid());
}

bool IsStrictlyInside(const fs::path& folder, const fs::path& root)
{
    const fs::path relative = folder.lexically_relative(root);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// Deletes `folder` with everything inside when it exists, after making sure that it lies inside
// the writable folder both as written and once links on the way are resolved. A link found at
// `folder` itself is removed as a link; what it points to is left alone.
void DeleteAppFolder(const fs::path& writable, const fs::path& folder)
{
    if (writable.empty())
        throw AppDataPathError("refusing to delete " + folder.string() + ": the device reports no writable folder");
    const fs::path root = fs::absolute(writable).lexically_normal();
    const fs::path target = fs::absolute(folder).lexically_normal();
    if (!IsStrictlyInside(target, root))
        throw AppDataPathError(
            "refusing to delete " + folder.string() + ": not inside the writable folder " + writable.string());
    std::error_code ignored;
    if (!fs::is_directory(target, ignored))
        return;
    if (fs::is_symlink(target)) {
        fs::remove(target);
        return;
    }
    const fs::path resolvedRoot = fs::weakly_canonical(root);
    const fs::path resolvedTarget = fs::weakly_canonical(target.parent_path()) / target.filename();
    if (!IsStrictlyInside(resolvedTarget, resolvedRoot))
        throw AppDataPathError("refusing to delete " + folder.string() + ": it resolves to " + resolvedTarget.string() +
            ", outside the writable folder " + resolvedRoot.string());
    fs::remove_all(target);
}

} // namespace

void Utility::RestartApp()
{
    if (!RunsOwnBody(kRestartAppHotFixKey))
        return;
    if (IsMobileAndroid())
        RelaunchActivity(AndroidBridge::Current(), EngineHost::Device::Profile().identifier);
    else
        EngineHost::ProcessRestarter::QuitAndRestart();
}

void Utility::ClearAppData()
{
    if (!RunsOwnBody(kClearAppDataHotFixKey))
        return;
    // The folders Initialise took, the same that CacheRootPath names, whatever the device
    // profile says by now.
    const fs::path writable = sWritableFolder;
    DeleteAppFolder(writable, sWritableFolder + "/Bundles");
    DeleteAppFolder(writable, sWritableFolder + "/hu");
    if (!sRuntimeCacheFolder.empty())
        DeleteAppFolder(writable, sRuntimeCacheFolder);
    DeleteAppFolder(writable, sWritableFolder + "/tempReported");
}

} // namespace GameAsset
