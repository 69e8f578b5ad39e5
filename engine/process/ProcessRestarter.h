#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace EngineHost {

// How a desktop build starts itself afresh: a phone relaunches the app through its activity
// (AndroidBridge); a desktop program replaces its own process image. Hosts may install another
// restarter (tests install one that only records). Main thread only.
class ProcessRestarter {
public:
    virtual ~ProcessRestarter() = default;
    // Starts the program afresh in place of this process; on success it does not return.
    virtual void Restart() = 0;

    // The restarter in use: ExecRestarter::ForCurrentProcess() unless the host installed another.
    static ProcessRestarter& Current();
    static void Use(std::shared_ptr<ProcessRestarter> restarter);

    // Ends the running engine the way quitting does (destruction steps, the quit notification,
    // so the log file receives what was logged, then the workers stopped) and restarts with the
    // current restarter. Called inside a frame, the engine ends with that frame and the restart
    // follows its quit notification. Without a running engine the restart comes at once.
    static void QuitAndRestart();
};

// Re-executes a program with the given arguments (argument 0 included) in this process.
class ExecRestarter : public ProcessRestarter {
public:
    ExecRestarter(std::filesystem::path program, std::vector<std::string> arguments);

    // The running program, as an absolute path resolved when the process started, with the
    // arguments it was started with. Needs no /proc. Raises std::runtime_error when the start
    // could not be recorded.
    static std::shared_ptr<ExecRestarter> ForCurrentProcess();

    const std::filesystem::path& program() const { return m_program; }
    const std::vector<std::string>& arguments() const { return m_arguments; }

    // Flushes the standard streams and replaces the process image; raises std::system_error
    // when the program cannot be executed. Files the project opens are close-on-exec, so the
    // new image inherits none of them.
    void Restart() override;

private:
    std::filesystem::path m_program;
    std::vector<std::string> m_arguments;
};

} // namespace EngineHost
