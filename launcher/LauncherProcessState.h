#pragma once

namespace GamePreUpdate {

// Puts every process-wide value that a launch reads or leaves behind back to how a fresh start
// of the app finds it, so that one process can run several launches one after another (tests,
// the host's repeated runs): the paths and values of Utility for the current device profile,
// the tips table, the log switch, the update-info URL and login host of the current
// LaunchSettings, the certificate validation callback, the hot-fix tables, the code modules'
// state, and the extraction and file read services (jobs stopped, queues emptied).
//
// Main thread, with no engine running a launch: call it after Device::Use and LaunchSettings::Use
// and before the launcher scene is built.
void ResetLauncherProcessState();

} // namespace GamePreUpdate
