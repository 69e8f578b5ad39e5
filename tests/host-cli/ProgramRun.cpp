#include "host-cli/ProgramRun.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace HostTests {

namespace {

// Waits for the child `pid` for at most `deadline`; kills it when the time is up.
int AwaitChild(pid_t pid, std::chrono::seconds deadline, const std::string& what)
{
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd < 0)
        throw std::runtime_error("pidfd_open: " + std::string(std::strerror(errno)));
    pollfd waitFor{pidFd, POLLIN, 0};
    const int ready = ::poll(&waitFor, 1, static_cast<int>(std::chrono::milliseconds(deadline).count()));
    ::close(pidFd);
    if (ready == 0) {
        ::kill(pid, SIGKILL);
        ADD_FAILURE() << what << " did not end within " << deadline.count() << " s and was killed";
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramResult Spawn(const std::string& program, const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                    std::chrono::seconds deadline, bool searchPath, char* const* environment = environ)
{
    TestSupport::TempDir capture;
    const std::string outPath = (capture / "out").string();
    const std::string errPath = (capture / "err").string();

    std::vector<std::string> storage{program};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    const int spawned = searchPath ? ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environment)
                                   : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));

    ProgramResult result;
    result.status = AwaitChild(pid, deadline, program);
    result.out = TestSupport::ReadFile(outPath);
    result.err = TestSupport::ReadFile(errPath);
    return result;
}

} // namespace

std::string PreupdateProgram()
{
    return PREUPDATE_PROGRAM_PATH;
}

ProgramResult RunPreupdate(const std::vector<std::string>& arguments, const std::filesystem::path& folder, std::chrono::seconds deadline)
{
    return Spawn(PreupdateProgram(), arguments, folder, deadline, false);
}

ProgramResult RunPreupdateWithEnvironment(const std::vector<std::string>& arguments,
                                          const std::vector<std::pair<std::string, std::string>>& environment,
                                          std::chrono::seconds deadline)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const bool replaced = std::any_of(environment.begin(), environment.end(),
                                          [&](const auto& variable) { return text.starts_with(variable.first + "="); });
        if (!replaced)
            entries.push_back(text);
    }
    for (const auto& [name, value] : environment)
        entries.push_back(name + "=" + value);
    std::vector<char*> pointers;
    for (auto& entry : entries)
        pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return Spawn(PreupdateProgram(), arguments, {}, deadline, false, pointers.data());
}

ProgramResult RunCommand(const std::string& program, const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                         std::chrono::seconds deadline)
{
    return Spawn(program, arguments, folder, deadline, true);
}

} // namespace HostTests
