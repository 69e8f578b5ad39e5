/*
 * Starts a program as a child process, waits for it up to a deadline and hands back its exit
 * status and captured output. The public functions differ only in the program, folder and
 * environment they pass to one shared helper, which does the work.
 */
#include "host/ProgramRun.h"

#include "host/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace HostTests {

namespace {

ProgramResult Run(const std::string& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& folder, std::chrono::seconds deadline,
    const std::vector<std::pair<std::string, std::string>>& environment = {})
{
    TestSupport::TempDir capture;
    // Output goes to two files that are read after the wait, so the parent need not drain anything
    // while the child is still running.
    const auto pid =
        PreUpdateHost::StartChild(program, arguments, {capture / "out", capture / "err", folder, environment});
    if (!pid)
        throw std::runtime_error("cannot start " + program);
    ProgramResult result;
    bool timedOut = false;
    const auto status = PreUpdateHost::WaitForChild(*pid, deadline, &timedOut);
    // ADD_FAILURE marks the test as failed but does not return, so the caller still gets what the
    // program wrote before it was killed.
    if (timedOut)
        ADD_FAILURE() << program << " did not end within " << deadline.count() << " s and was killed";
    result.status = status.value_or(-1);
    result.out = TestSupport::ReadFile(capture / "out");
    result.err = TestSupport::ReadFile(capture / "err");
    return result;
}

} // namespace

std::string PreupdateProgram() { return PREUPDATE_PROGRAM_PATH; }

ProgramResult RunPreupdate(
    const std::vector<std::string>& arguments, const std::filesystem::path& folder, std::chrono::seconds deadline)
{
    return Run(PreupdateProgram(), arguments, folder, deadline);
}

ProgramResult RunPreupdateWithEnvironment(const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment, std::chrono::seconds deadline)
{
    return Run(PreupdateProgram(), arguments, {}, deadline, environment);
}

ProgramResult RunCommand(const std::string& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& folder, std::chrono::seconds deadline)
{
    return Run(program, arguments, folder, deadline);
}

} // namespace HostTests
