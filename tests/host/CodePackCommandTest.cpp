/*
 * Builds small code packs, runs the preupdate program's codepack list command on them and checks
 * its exit status, report and error output. Pack makes the bytes; Write puts them in the test's
 * temporary folder and returns the path for the command line. The cases cover a matching entry
 * count, a count that disagrees (a warning, still status 0) and bytes that are no pack (an error,
 * status 1).
 */
#include "host/ProgramRun.h"

#include "tools/ScrambledPackWriter.h"
#include "support/TempDir.h"
#include "support/TestZip.h"

#include <gtest/gtest.h>

#include <string>

using HostTests::RunPreupdate;

namespace {

class CodePackCommandTest : public ::testing::Test {
protected:
    // Calls within a test write the same gcode.pak, so the run on one pack must end before the
    // next is written.
    std::string Write(const std::vector<std::uint8_t>& bytes)
    {
        const auto path = m_folder / "gcode.pak";
        TestSupport::WriteFile(path, std::string(bytes.begin(), bytes.end()));
        return path.string();
    }

    TestSupport::TempDir m_folder;
};

// A pack whose header XORs part of the body, trailer included, and swaps its first bytes.
std::vector<std::uint8_t> Pack(std::uint16_t count)
{
    const auto archive = TestSupport::ZipBytes({
        {"1", std::string(300, 'm'), false},
        {"code/", "", true},
        {"100", "print('hello')", true},
        {"a.dll", "x", true},
    });
    // The first header number is the XOR length: the archive plus the 2-byte entry count, hence
    // the whole body. It has 16 bits, so the archive may have at most 65,533 bytes before the cast
    // wraps.
    return PreUpdateTools::WriteScrambledPack(
        archive, count, {static_cast<std::uint16_t>(archive.size() + 2), 0x33, 9});
}

TEST_F(CodePackCommandTest, ListShowsHeaderCountAndEveryEntry)
{
    const auto bytes = Pack(3);
    const auto pack = Write(bytes);

    const auto result = RunPreupdate({"codepack", "list", pack});

    EXPECT_EQ(result.status, 0) << result.err;
    // Taking off the 5 header bytes leaves the body. The archive has four entries, but code/ is a
    // folder, so 3 are files.
    const std::string expected = "code pack " + pack + " (" + std::to_string(bytes.size()) + " bytes)\n" +
        "header: xor length " + std::to_string(bytes.size() - 5) + ", xor key 0x33, swap length 9 (body " +
        std::to_string(bytes.size() - 5) + " bytes)\n" + "entry count: 3 (3 file entries in the archive)\n";
    EXPECT_EQ(result.out.substr(0, expected.size()), expected) << result.out;
    // The text for entry 1 stops at the parenthesis, so the test does not fix its compressed size.
    for (const std::string line : {"  1  300 bytes (", "metadata image\n", "  code/  folder, skipped by a launch\n",
             "  100  14 bytes (14 stored)  code module\n",
             "  a.dll  1 bytes (1 stored)  not a number: a launch refuses it\n"})
        EXPECT_NE(result.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << result.out;
    EXPECT_EQ(result.err, "");
}

TEST_F(CodePackCommandTest, ListWarnsWhenTheCountDisagreesWithTheArchive)
{
    struct Case {
        std::uint16_t count;
        std::string consequence;
    };
    // The archive has 3 files. A count of 0 is too low, as 2 is, yet it must give the same
    // consequence as 4.
    const Case cases[] = {{4, "never finishes loading the code"}, {0, "never finishes loading the code"},
        {2, "starts the game scene more than once"}};
    for (const auto& c : cases) {
        const auto result = RunPreupdate({"codepack", "list", Write(Pack(c.count))});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("warning: the entry count " + std::to_string(c.count) +
                      " differs from the 3 file entries: a launch " + c.consequence),
            std::string::npos)
            << result.err;
    }
}

TEST_F(CodePackCommandTest, ListRefusesWhatIsNotACodePack)
{
    struct Case {
        std::string what;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    // Nine bytes fail on length alone. The second body is 64 filler bytes plus a count, long
    // enough to reach the zip check.
    const Case cases[] = {
        {"too short", {1, 2, 3, 4, 5, 6, 7, 8, 9}, "9 bytes is too short for a code pack"},
        {"body not a zip",
            PreUpdateTools::ScrambleBody(PreUpdateTools::PackBody(std::vector<std::uint8_t>(64, 7), 1), {}),
            "the unscrambled body is not a zip archive"},
    };
    for (const auto& c : cases) {
        const auto pack = Write(c.bytes);
        const auto result = RunPreupdate({"codepack", "list", pack});
        EXPECT_EQ(result.status, 1) << c.what;
        EXPECT_NE(result.err.find("preupdate: error: " + pack + ": " + c.message), std::string::npos)
            << c.what << ": " << result.err;
    }
}

} // namespace
