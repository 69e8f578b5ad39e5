#include "engine/process/ProcessRestarter.h"

#include "engine/Engine.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace EngineHost {
namespace {

// Whatever opened them (a library, a stream without a close-on-exec mode), no descriptor but the
// standard three reaches the restarted program: each is marked close-on-exec, so a failed exec
// still has them all.
void KeepDescriptorsFromTheNewImage()
{
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    const long limit = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = 3; fd < limit; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0)
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

std::shared_ptr<ProcessRestarter>& Installed()
{
    static std::shared_ptr<ProcessRestarter> restarter; // main thread only
    return restarter;
}

// How the process was started, taken before main runs and before anything can change the
// working folder that a relative program path depends on.
struct ProcessStart {
    std::filesystem::path program; // absolute; empty when it could not be resolved
    std::vector<std::string> arguments;
};

ProcessStart& Start()
{
    static ProcessStart start;
    return start;
}

std::filesystem::path ResolveProgram(const char* argument0)
{
    // The path the kernel executed; argument 0 is only what the caller chose to show.
    const auto* executed = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    const char* path = executed && *executed ? executed : argument0;
    if (!path || !*path)
        return {};
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::absolute(path, error);
    return error ? std::filesystem::path() : resolved.lexically_normal();
}

// glibc hands the program's arguments to the functions of .init_array.
void RecordStart(int argc, char** argv, char**)
{
    ProcessStart& start = Start();
    for (int i = 0; i < argc && argv && argv[i]; ++i)
        start.arguments.emplace_back(argv[i]);
    start.program = ResolveProgram(argc > 0 && argv ? argv[0] : nullptr);
}

[[gnu::used, gnu::section(".init_array")]] void (*const kRecordStart)(int, char**, char**) = &RecordStart;

} // namespace

ProcessRestarter& ProcessRestarter::Current()
{
    std::shared_ptr<ProcessRestarter>& restarter = Installed();
    if (!restarter)
        restarter = ExecRestarter::ForCurrentProcess();
    return *restarter;
}

void ProcessRestarter::Use(std::shared_ptr<ProcessRestarter> restarter) { Installed() = std::move(restarter); }

void ProcessRestarter::QuitAndRestart()
{
    Current();
    const std::shared_ptr<ProcessRestarter> restarter = Installed();
    if (!Engine::HasCurrent()) {
        restarter->Restart();
        return;
    }
    Engine& engine = Engine::Current();
    engine.Shutdown();
    if (engine.isShutDown()) {
        restarter->Restart();
        return;
    }
    // Inside a frame the shutdown waits for the frame's end. Worker stop handlers run after the
    // quit notification, newest first: this one comes right after it.
    auto id = std::make_shared<int>(0);
    *id = Application::AddWorkerStopHandler([restarter, id] {
        Application::RemoveWorkerStopHandler(*id);
        restarter->Restart();
    });
}

ExecRestarter::ExecRestarter(std::filesystem::path program, std::vector<std::string> arguments)
    : m_program(std::move(program))
    , m_arguments(std::move(arguments))
{
}

std::shared_ptr<ExecRestarter> ExecRestarter::ForCurrentProcess()
{
    const ProcessStart& start = Start();
    if (start.program.empty() || start.arguments.empty())
        throw std::runtime_error("the start of the running program was not recorded; it cannot be restarted");
    return std::make_shared<ExecRestarter>(start.program, start.arguments);
}

void ExecRestarter::Restart()
{
    std::vector<char*> argv;
    argv.reserve(m_arguments.size() + 1);
    for (std::string& argument : m_arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    KeepDescriptorsFromTheNewImage();
    ::execv(m_program.c_str(), argv.data());
    throw std::system_error(errno, std::generic_category(), "cannot restart " + m_program.string());
}

} // namespace EngineHost
