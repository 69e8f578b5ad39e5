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
};

// Re-executes a program with the given arguments (argument 0 included) in this process.
class ExecRestarter : public ProcessRestarter {
public:
    ExecRestarter(std::filesystem::path program, std::vector<std::string> arguments);

    // The running program with the arguments it was started with (Linux: /proc/self).
    static std::shared_ptr<ExecRestarter> ForCurrentProcess();

    const std::filesystem::path& program() const { return m_program; }
    const std::vector<std::string>& arguments() const { return m_arguments; }

    // Flushes the standard streams and replaces the process image; raises std::system_error
    // when the program cannot be executed.
    void Restart() override;

private:
    std::filesystem::path m_program;
    std::vector<std::string> m_arguments;
};

} // namespace EngineHost
