/*
 * Starts child processes with redirected streams and an adjusted environment, and collects their
 * exit codes. StartChild hands back a pid that should go to WaitForChild once, since that call
 * reaps the child; RunChild does both in sequence. A failed start, a failed wait, a kill at the
 * deadline and an end by signal come back as an empty optional.
 */
#include "host/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace PreUpdateHost {

namespace {

// Drops the inherited entries that a change replaces, then appends the changes. Matching includes
// the equals sign, so a change to PATH leaves PATHEXT=x alone.
std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& changes)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const bool replaced = std::any_of(
            changes.begin(), changes.end(), [&](const auto& change) { return text.starts_with(change.first + "="); });
        if (!replaced)
            entries.push_back(text);
    }
    for (const auto& [name, value] : changes)
        entries.push_back(name + "=" + value);
    return entries;
}

} // namespace

std::optional<pid_t> StartChild(
    const std::string& program, const std::vector<std::string>& arguments, const ChildOptions& options)
{
    std::vector<std::string> storage{program};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into storage, so they are taken only once it is complete; growing it later
    // could move the strings.
    for (auto& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!options.outputFile.empty())
        posix_spawn_file_actions_addopen(
            &actions, STDOUT_FILENO, options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!options.errorFile.empty())
        posix_spawn_file_actions_addopen(
            &actions, STDERR_FILENO, options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else if (!options.outputFile.empty())
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // File actions run in the order they were added, so relative output paths are opened from the
    // parent's folder before the child changes to its own.
    if (!options.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    std::vector<std::string> environment = EnvironmentWith(options.environment);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int started = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return std::nullopt;
    return pid;
}

std::optional<int> WaitForChild(pid_t pid, std::optional<std::chrono::milliseconds> deadline, bool* timedOut)
{
    bool killed = false;
    if (deadline) {
        // A process file descriptor becomes readable when the child ends.
        const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        pollfd ended{pidFd, POLLIN, 0};
        // A poll result of 0 means the time ran out. The pid cannot have been reused by the kill,
        // because an ended child keeps it until waitpid below.
        if (pidFd >= 0 && ::poll(&ended, 1, static_cast<int>(deadline->count())) == 0) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        if (pidFd >= 0)
            ::close(pidFd);
    }
    int status = 0;
    // Also runs after a kill, so the killed child leaves no zombie; a wait interrupted by a signal
    // is repeated.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    if (timedOut)
        *timedOut = killed;
    if (killed || !WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
}

std::optional<int> RunChild(
    const std::string& program, const std::vector<std::string>& arguments, const ChildOptions& options)
{
    const auto pid = StartChild(program, arguments, options);
    return pid ? WaitForChild(*pid) : std::nullopt;
}

std::string OwnExecutable()
{
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // The fallback is a bare name, which posix_spawnp would look up on PATH.
    return error ? std::string("preupdate") : path.string();
}

} // namespace PreUpdateHost
