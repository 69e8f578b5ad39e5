/*
 * Plays the Android side of an app restart in memory. Make gives each object a new id and
 * remembers its kind; later calls pass their objects through Expect and then write themselves to
 * the call log through Record, which also raises the failures that were asked for. A call with a
 * wrong object therefore throws before it is logged and leaves a requested failure pending.
 * ReleaseClass alone goes round both helpers.
 */
#include "engine/android/SimulatedAndroidDevice.h"

#include "engine/Device.h"

#include <algorithm>

namespace EngineHost {

SimulatedAndroidDevice::SimulatedAndroidDevice(std::int32_t pid)
    : m_pid(pid)
{
    m_launchablePackages.insert(Device::Profile().identifier);
}

void SimulatedAndroidDevice::AddLaunchablePackage(std::string packageName)
{
    m_launchablePackages.insert(std::move(packageName));
}
void SimulatedAndroidDevice::RemoveLaunchablePackage(const std::string& packageName)
{
    m_launchablePackages.erase(packageName);
}
// Names are matched against those passed to Record, such as "finish". Asking twice before the call
// still fails it once, as this is a set.
void SimulatedAndroidDevice::FailNextCall(std::string method) { m_failingMethods.insert(std::move(method)); }
void SimulatedAndroidDevice::SetKillHandler(std::function<void(std::int32_t)> handler)
{
    m_killHandler = std::move(handler);
}

std::size_t SimulatedAndroidDevice::openClassHandles() const
{
    // Opening two handles and releasing one gives 1.
    return static_cast<std::size_t>(std::count_if(
        m_objects.begin(), m_objects.end(), [](const auto& object) { return object.second == Kind::PlayerClass; }));
}

void SimulatedAndroidDevice::Record(std::string method, std::string argument)
{
    // Logged before the failure is raised, so a failed call still shows in calls(). The name is
    // copied because the lines below need it.
    m_calls.push_back({method, std::move(argument)});
    // Erasing the name makes the failure happen once; the next call goes through.
    if (m_failingMethods.erase(method) != 0)
        throw AndroidBridgeError("simulated failure of " + method);
}

AndroidObject SimulatedAndroidDevice::Make(Kind kind)
{
    const AndroidObject object{m_nextId++};
    m_objects.emplace(object.id, kind);
    return object;
}

void SimulatedAndroidDevice::Expect(AndroidObject object, Kind kind, const char* method) const
{
    // Ids start at 1, so 0 is never in the map, and a released class handle is no longer found.
    const auto found = m_objects.find(object.id);
    if (!object || found == m_objects.end() || found->second != kind)
        throw AndroidBridgeError(
            std::string(method) + " called on an object that is not what it needs (null or stale reference)");
}

AndroidObject SimulatedAndroidDevice::OpenPlayerClass()
{
    Record("openPlayerClass");
    return Make(Kind::PlayerClass);
}

AndroidObject SimulatedAndroidDevice::CurrentActivity(AndroidObject playerClass)
{
    Expect(playerClass, Kind::PlayerClass, "currentActivity");
    Record("currentActivity");
    // Made once and then handed out again, so repeated calls return an equal handle.
    if (!m_activity)
        m_activity = Make(Kind::Activity);
    return m_activity;
}

AndroidObject SimulatedAndroidDevice::GetPackageManager(AndroidObject activity)
{
    Expect(activity, Kind::Activity, "getPackageManager");
    Record("getPackageManager");
    return Make(Kind::PackageManager);
}

AndroidObject SimulatedAndroidDevice::GetLaunchIntentForPackage(
    AndroidObject packageManager, const std::string& packageName)
{
    Expect(packageManager, Kind::PackageManager, "getLaunchIntentForPackage");
    Record("getLaunchIntentForPackage", packageName);
    if (!m_launchablePackages.contains(packageName))
        throw AndroidBridgeError("no launch intent for package " + packageName);
    return Make(Kind::Intent);
}

AndroidObject SimulatedAndroidDevice::SetFlags(AndroidObject intent, std::int32_t flags)
{
    Expect(intent, Kind::Intent, "setFlags");
    Record("setFlags", std::to_string(flags));
    // Kept by intent id for StartActivity; a second call overwrites the first.
    m_intentFlags[intent.id] = flags;
    return intent;
}

void SimulatedAndroidDevice::StartActivity(AndroidObject activity, AndroidObject intent)
{
    Expect(activity, Kind::Activity, "startActivity");
    Expect(intent, Kind::Intent, "startActivity");
    const auto flags = m_intentFlags.find(intent.id);
    // The flags are logged as decimal text: new task with clear task gives "268468224", and an
    // intent without flags gives "0".
    Record("startActivity", std::to_string(flags == m_intentFlags.end() ? 0 : flags->second));
}

void SimulatedAndroidDevice::Finish(AndroidObject activity)
{
    Expect(activity, Kind::Activity, "finish");
    Record("finish");
    m_activityFinished = true;
}

std::int32_t SimulatedAndroidDevice::MyPid()
{
    Record("myPid");
    return m_pid;
}

void SimulatedAndroidDevice::KillProcess(std::int32_t pid)
{
    Record("killProcess", std::to_string(pid));
    if (pid != m_pid)
        return; // another app's process: nothing of ours ends
    // Set before the handler runs, so killed() is already true inside it and stays so if the
    // handler throws.
    m_killed = true;
    if (m_killHandler)
        m_killHandler(pid);
}

void SimulatedAndroidDevice::ReleaseClass(AndroidObject playerClass) noexcept
{
    const auto found = m_objects.find(playerClass.id);
    const bool valid = found != m_objects.end() && found->second == Kind::PlayerClass;
    // Written straight to the log, because Record can throw and an exception leaving a noexcept
    // function ends the program.
    m_calls.push_back({valid ? "releaseClass" : "releaseClass of an unknown handle", {}});
    if (valid)
        m_objects.erase(found);
}

} // namespace EngineHost
