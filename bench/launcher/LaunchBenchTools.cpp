/*
 * Helpers for launch benchmarks: they write a small Lua game, run a program to its end while
 * measuring its memory, check from its JSON event lines that it reached the game, and print
 * measurements against targets. The exit status Run returns is what GameReachedSummary takes,
 * along with the file that received the program's output.
 */
#include "LaunchBenchTools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace LaunchBenchTools {

nlohmann::json GameReachedSummary(int status, const std::filesystem::path& events, const std::string& updateUrl)
{
    nlohmann::json summary;
    std::ifstream in(events);
    // The last matching line wins. A file that cannot be opened yields no lines, so summary stays
    // null and the check below throws.
    for (std::string line; std::getline(in, line);)
        if (line.find("\"event\":\"summary\"") != std::string::npos)
            summary = nlohmann::json::parse(line);
    if (status != 0 || summary.is_null() || summary["outcome"] != "gamemain")
        throw std::runtime_error(fmt::format("the launch asking {} did not reach the game (status {}); events in {}",
            updateUrl, status, events.string()));
    return summary;
}

int Run(const std::vector<std::string>& command, const std::filesystem::path& output, long* peakKiB)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string outputPath = output.empty() ? "/dev/null" : output.string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // argv needs writable, null-terminated strings, so it points into this copy, which must stay
    // unchanged until the spawn.
    std::vector<std::string> parts = command;
    std::vector<char*> argv;
    for (auto& part : parts)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        throw std::runtime_error("cannot start " + command[0]);
    int status = 0;
    // wait4 reports the usage of this one child, so earlier children do not affect the peak.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (peakKiB)
        *peakKiB = usage.ru_maxrss;
    // A child killed by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PrintTarget(const std::string& what, double value, double target, bool atLeast, const char* unit)
{
    // Equality meets the target either way: with atLeast and a target of 3, 3.0 is met and 2.5 is
    // missed.
    const bool met = atLeast ? value >= target : value <= target;
    std::printf("    %s: %.2f%s, target %s %.2f%s: %s\n", what.c_str(), value, unit, atLeast ? ">=" : "<=", target,
        unit, met ? "met" : "MISSED");
    return met;
}

void WriteGameModules(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    // Each temporary stream closes at the end of its statement, so both files are flushed before a
    // caller reads them.
    std::ofstream(folder / "1-main.lua", std::ios::binary)
        << "engine.register_component('Main', { start = function(self) engine.log('main started') end })\n";
    std::ofstream(folder / "2-scene.lua", std::ios::binary)
        << "engine.register_scene('gamemain', function(scene) scene:create_object('Root'):add_component('Main') "
           "end)\n";
}

} // namespace LaunchBenchTools
