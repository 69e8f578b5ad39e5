/*
 * Replaces the running process with a fresh run of a program through execv. Current() creates the
 * default restarter on first use and keeps it until Use installs another. The default one reads
 * its arguments when it is created but resolves the program path only in Restart.
 */
#include "engine/android/ProcessRestarter.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace EngineHost {
namespace {

std::shared_ptr<ProcessRestarter>& Installed()
{
    static std::shared_ptr<ProcessRestarter> restarter; // main thread only
    return restarter;
}

// The NUL-separated arguments of /proc/self/cmdline.
std::vector<std::string> CurrentArguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in)
        throw std::system_error(errno, std::generic_category(), "cannot read the arguments of the running program");
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    // Each NUL ends an argument, so "a", NUL, NUL, "b", NUL gives "a", "" and "b": empty arguments
    // stay, and the last NUL adds none.
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        const std::size_t stop = end == std::string::npos ? all.size() : end;
        arguments.emplace_back(all, start, stop - start);
        start = stop + 1;
    }
    return arguments;
}

} // namespace

ProcessRestarter& ProcessRestarter::Current()
{
    std::shared_ptr<ProcessRestarter>& restarter = Installed();
    if (!restarter)
        restarter = ExecRestarter::ForCurrentProcess();
    return *restarter;
}

void ProcessRestarter::Use(std::shared_ptr<ProcessRestarter> restarter) { Installed() = std::move(restarter); }

ExecRestarter::ExecRestarter(std::filesystem::path program, std::vector<std::string> arguments)
    : m_program(std::move(program)), m_arguments(std::move(arguments))
{
}

std::shared_ptr<ExecRestarter> ExecRestarter::ForCurrentProcess()
{
    // /proc/self/exe is resolved when Restart runs, so a program file replaced on disk since the
    // start still restarts the running build.
    return std::make_shared<ExecRestarter>("/proc/self/exe", CurrentArguments());
}

void ExecRestarter::Restart()
{
    std::vector<char*> argv;
    argv.reserve(m_arguments.size() + 1);
    // The pointers refer to the strings in m_arguments, which must stay unchanged until execv has
    // read them.
    for (std::string& argument : m_arguments)
        argv.push_back(argument.data());
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    // Output still in stdio buffers would vanish with the old process image.
    std::fflush(nullptr);
    ::execv(m_program.c_str(), argv.data());
    // Reached only when execv failed, since success never returns.
    throw std::system_error(errno, std::generic_category(), "cannot restart " + m_program.string());
}

} // namespace EngineHost
