/*
 * Reads real files in a temporary folder through ReadWholeFile and InputFile, and checks both the
 * bytes returned and the errors raised. The second test finds the open file by walking
 * /proc/self/fd, so it needs Linux.
 */
#include "common/InputFile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tessera::Common {
namespace {

namespace fs = std::filesystem;

class InputFileTest : public ::testing::Test {
protected:
    TestSupport::TempDir temp;
};

TEST_F(InputFileTest, ReadsWholeFilesAndRefusesShortOrMissingOnes)
{
    // Zero bytes, one byte and 300000 bytes: an empty file must give an empty vector, not an
    // error.
    for (const std::string& content : {std::string(), std::string("x"), std::string(300000, 'z')}) {
        TestSupport::WriteFile(temp / "f", content);
        const std::vector<std::uint8_t> bytes = ReadWholeFile((temp / "f").string());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    }

    TestSupport::WriteFile(temp / "short", "1234");
    InputFile in((temp / "short").string());
    std::uint8_t buffer[8];
    try {
        in.ReadExactly(buffer, sizeof buffer);
        ADD_FAILURE() << "a short read was reported as whole";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "read 4 of 8 bytes of " + (temp / "short").string());
    }
    EXPECT_THROW(InputFile((temp / "missing").string()), std::runtime_error);
}

TEST_F(InputFileTest, TheOpenFileIsNotInheritedByNewPrograms)
{
    TestSupport::WriteFile(temp / "f", "x");
    const InputFile in((temp / "f").string());
    int found = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // Entries that are not plain files, or vanish meanwhile, give another path or an empty one
        // and are skipped.
        if (fs::read_symlink(entry.path(), error) != temp / "f")
            continue;
        ++found;
        EXPECT_TRUE(::fcntl(std::stoi(entry.path().filename().string()), F_GETFD) & FD_CLOEXEC);
    }
    // Without this count, a loop that matched nothing would pass.
    EXPECT_EQ(found, 1);
}

} // namespace
} // namespace Tessera::Common
