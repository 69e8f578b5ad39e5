/*
 * Runs programs as child processes for the tests, handing back their exit status and captured
 * output, and finds or connects to loopback TCP ports. The exported run functions go through Run
 * and differ in the program, folder and environment they pass on.
 */
#include "host-cli/ProgramRun.h"

#include "host/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace HostTests {

namespace {

ProgramResult Run(const std::string& program, const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                  std::chrono::seconds deadline, const std::vector<std::pair<std::string, std::string>>& environment = {})
{
    // Both output streams go to files in this temporary folder, so they have to be read into the
    // result before capture is destroyed on return.
    TestSupport::TempDir capture;
    const auto pid = PreUpdateHost::StartChild(program, arguments, {capture / "out", capture / "err", folder, environment});
    if (!pid)
        throw std::runtime_error("cannot start " + program);
    ProgramResult result;
    bool timedOut = false;
    const auto status = PreUpdateHost::WaitForChild(*pid, deadline, &timedOut);
    // ADD_FAILURE marks the test as failed without leaving the function, so the caller still gets
    // what the program wrote before the deadline.
    if (timedOut)
        ADD_FAILURE() << program << " did not end within " << deadline.count() << " s and was killed";
    // A missing status becomes -1, so a test that expects 0 or 1 fails.
    result.status = status.value_or(-1);
    result.out = TestSupport::ReadFile(capture / "out");
    result.err = TestSupport::ReadFile(capture / "err");
    return result;
}

sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

std::string PreupdateProgram()
{
    return PREUPDATE_PROGRAM_PATH;
}

ProgramResult RunPreupdate(const std::vector<std::string>& arguments, const std::filesystem::path& folder, std::chrono::seconds deadline)
{
    return Run(PreupdateProgram(), arguments, folder, deadline);
}

ProgramResult RunPreupdateWithEnvironment(const std::vector<std::string>& arguments,
                                          const std::vector<std::pair<std::string, std::string>>& environment,
                                          std::chrono::seconds deadline)
{
    return Run(PreupdateProgram(), arguments, {}, deadline, environment);
}

ProgramResult RunCommand(const std::string& program, const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                         std::chrono::seconds deadline)
{
    return Run(program, arguments, folder, deadline);
}

int UnusedLoopbackPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel pick a free port, and getsockname then writes the pick into address.
    // The probe is closed before the return, so the number is not reserved for the caller.
    sockaddr_in address = Loopback(0);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

int ConnectToLoopback(int port)
{
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(port);
    // On success the caller owns the descriptor and has to close it; a failed connect closes it
    // here and gives -1.
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        return -1;
    }
    return client;
}

} // namespace HostTests
