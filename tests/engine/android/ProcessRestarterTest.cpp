/*
 * Checks that a restart replaces the running process with a given program and argument list, and
 * that a replacement that cannot happen comes back as an exception. The successful case runs in a
 * forked child and is judged by its exit code, because code after a working exec is gone and can
 * report nothing.
 */
#include "engine/android/ProcessRestarter.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

using EngineHost::ExecRestarter;
using EngineHost::ProcessRestarter;

namespace {

TEST(ProcessRestarterTest, CurrentProcessRestartsWithItsOwnArguments)
{
    const auto restarter = ExecRestarter::ForCurrentProcess();
    EXPECT_EQ(restarter->program(), "/proc/self/exe");
    ASSERT_FALSE(restarter->arguments().empty());
    EXPECT_EQ(restarter->arguments().front(), program_invocation_name);

    ProcessRestarter::Use(nullptr);
    EXPECT_NE(dynamic_cast<ExecRestarter*>(&ProcessRestarter::Current()), nullptr);
}

TEST(ProcessRestarterTest, ReplacesTheProcessImageWithTheSameArguments)
{
    // In a child, so that the test program itself is never replaced.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            // The shell binds zero to $0 and one to $1, so it exits with 7 only if both arrive in
            // that order; a mismatch ends with 1, and a failed exec with 99.
            ExecRestarter("/bin/sh", {"sh", "-c", "test \"$0\" = zero && test \"$1\" = one && exit 7", "zero", "one"}).Restart();
        } catch (const std::system_error&) {
            // falls through to the failure exit
        }
        ::_exit(99); // the exec failed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(ProcessRestarterTest, AProgramThatCannotRunRaises)
{
    ExecRestarter missing("/nonexistent/program", {"program"});
    try {
        missing.Restart();
        ADD_FAILURE() << "Restart of a missing program returned";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory) << error.what();
    }
}

} // namespace
