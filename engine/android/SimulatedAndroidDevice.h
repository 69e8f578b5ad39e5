#pragma once

#include "engine/android/AndroidBridge.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace EngineHost {

// An Android device for desktop runs: answers the activity calls like a phone that hosts the
// app, records every call in order, and checks that each object handed in is one it gave out,
// of the right kind and still valid. Nothing is really started or killed; a kill handler, when
// set, decides what a killed process means for the host.
class SimulatedAndroidDevice : public AndroidBridge {
public:
    struct Call {
        std::string method; // the Android method or field: "getPackageManager", "myPid", ...
        std::string argument; // its text argument, if any: a package name, flags, a process id

        friend bool operator==(const Call&, const Call&) = default;
    };

    // A device on which the running app (the device profile's identifier) can be launched.
    explicit SimulatedAndroidDevice(std::int32_t pid = 4242);

    void AddLaunchablePackage(std::string packageName);
    void RemoveLaunchablePackage(const std::string& packageName);
    // The next call of `method` raises AndroidBridgeError, as a failing Java call would.
    void FailNextCall(std::string method);
    void SetKillHandler(std::function<void(std::int32_t pid)> handler);

    const std::vector<Call>& calls() const { return m_calls; }
    std::size_t openClassHandles() const;
    bool activityFinished() const { return m_activityFinished; }
    bool killed() const { return m_killed; }

    AndroidObject OpenPlayerClass() override;
    AndroidObject CurrentActivity(AndroidObject playerClass) override;
    AndroidObject GetPackageManager(AndroidObject activity) override;
    AndroidObject GetLaunchIntentForPackage(AndroidObject packageManager, const std::string& packageName) override;
    AndroidObject SetFlags(AndroidObject intent, std::int32_t flags) override;
    void StartActivity(AndroidObject activity, AndroidObject intent) override;
    void Finish(AndroidObject activity) override;
    std::int32_t MyPid() override;
    void KillProcess(std::int32_t pid) override;
    void ReleaseClass(AndroidObject playerClass) noexcept override;

private:
    enum class Kind { PlayerClass, Activity, PackageManager, Intent };

    void Record(std::string method, std::string argument = {});
    AndroidObject Make(Kind kind);
    void Expect(AndroidObject object, Kind kind, const char* method) const;

    std::int32_t m_pid;
    std::set<std::string> m_launchablePackages;
    std::set<std::string> m_failingMethods;
    std::function<void(std::int32_t)> m_killHandler;
    std::vector<Call> m_calls;
    std::map<std::uint64_t, Kind> m_objects; // handed out and still valid
    std::map<std::uint64_t, std::int32_t> m_intentFlags;
    std::uint64_t m_nextId = 1;
    AndroidObject m_activity;
    bool m_activityFinished = false;
    bool m_killed = false;
};

} // namespace EngineHost
