/*
 * Makes patches with MakePatch and applies them with ApplyPatchFile, which works on files, and
 * ApplyPatch, which takes the patch from a callback and hands the result on in pieces. The
 * fixture's Apply turns a PatchError into its PatchProblem, so most checks compare one optional
 * value in which nothing means success. Good patches must give the target byte for byte; bad ones
 * must name the right problem and leave no output file. Expected sizes and CRCs are computed from
 * the test's own bytes with zlib.
 */
#include "delta/PatchApplier.h"
#include "delta/PatchError.h"
#include "delta/PatchMaker.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace Tessera::Delta;
using Bytes = std::vector<std::uint8_t>;

// The same seed gives the same bytes on every run. Random bytes hardly compress, so a small patch
// can only come from matches with the base.
Bytes RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// `bytes` with a run of `length` bytes at `at` redrawn: a texture with one region changed.
Bytes Redrawn(Bytes bytes, std::size_t at, std::size_t length)
{
    // The XOR with a nonzero value changes every byte in the range, which a fresh random draw
    // would not promise. A range past the end is cut at the last byte.
    for (std::size_t i = at; i < at + length && i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ 0x5a);
    return bytes;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

ExpectedFile ExpectedOf(const Bytes& bytes)
{
    // crc32_z takes a size_t length. For an empty vector data() may be null, and zlib then returns
    // 0, which is also the CRC of no bytes.
    return {bytes.size(), static_cast<std::uint32_t>(::crc32_z(0, bytes.data(), bytes.size()))};
}

void Write(const fs::path& path, const Bytes& bytes)
{
    // The stream is a temporary, so the file is flushed and closed when the statement ends and can
    // be read straight away.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Read(const fs::path& path)
{
    // A file that cannot be opened reads as empty, so success has to be checked through Apply's
    // result as well.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class PatchApplierTest : public ::testing::Test {
protected:
    // Writes base and patch, applies, and returns the problem (or nothing on success).
    std::optional<PatchProblem> Apply(const Bytes& base, const Bytes& patch, const ExpectedFile& result,
        const std::optional<ExpectedFile>& declaredBase = std::nullopt, PatchApplySettings settings = {})
    {
        Write(m_folder / "base", base);
        Write(m_folder / "patch", patch);
        // ApplyPatchFile refuses an output that already exists, so the one from the case before
        // has to go first.
        fs::remove(m_folder / "out");
        try {
            ApplyPatchFile(m_folder / "base", declaredBase, m_folder / "patch", result, settings, m_folder / "out");
            return std::nullopt;
        } catch (const PatchError& failed) {
            // Checked here, so every expected failure in these tests also proves that no partial
            // output stays behind.
            EXPECT_FALSE(fs::exists(m_folder / "out")) << "a failed apply leaves its output: " << failed.what();
            return failed.problem();
        }
    }

    TestSupport::TempDir m_folder;
};

TEST_F(PatchApplierTest, RoundTripGivesTheNewFileExactly)
{
    const Bytes texture = RandomBytes(3 << 20, 1);
    const std::string level = "level 1\nwalls 3\nenemies 12\nboss none\n";
    // New content that the rest of the result repeats from far back: the result is made in a
    // room whose written pieces have already left memory when the patch refers to them.
    Bytes repeating = RandomBytes(5 << 20, 4);
    repeating.insert(repeating.end(), repeating.begin(), repeating.end());
    // The last part comes from the base instead: 1 MiB and 77 bytes, so the result does not end on
    // a round boundary.
    repeating.insert(repeating.end(), texture.begin(), texture.begin() + (1 << 20) + 77);
    struct Case {
        const char* what;
        Bytes base;
        Bytes target;
        // Set only where nearly the whole target is in the base. An empty target could never pass,
        // since 0 / 4 is 0, and the levels are 37 to 119 bytes long, where the patch's fixed cost
        // weighs too much.
        bool smallerThanAQuarter;
    };
    const Case cases[] = {
        {"a region of a texture redrawn", texture, Redrawn(texture, 1 << 20, 64 << 10), true},
        {"a line of a level edited", Text(level + level + level), Text(level + "walls 4\n" + level + level), false},
        {"identical", texture, texture, true},
        {"new content repeated far back", texture, repeating, false},
        {"from nothing", {}, Text(level), false},
        {"to nothing", Text(level), {}, false},
        {"both empty", {}, {}, false},
    };
    for (const Case& c : cases) {
        const Bytes patch = MakePatch(c.base, c.target);
        if (c.smallerThanAQuarter) {
            EXPECT_LT(patch.size(), c.target.size() / 4) << c.what;
        }
        EXPECT_EQ(Apply(c.base, patch, ExpectedOf(c.target), ExpectedOf(c.base)), std::nullopt) << c.what;
        EXPECT_EQ(Read(m_folder / "out"), c.target) << c.what;
        // Streamed through the decoder's window, without a room.
        std::size_t read = 0;
        Bytes streamed;
        ApplyPatch(
            c.base,
            [&](std::span<std::uint8_t> into) {
                // Hands out the next part of the patch, at most what the decoder has room for.
                // Once `read` reaches the patch's size the length is 0, which tells the decoder
                // that the input has ended.
                const std::size_t length = std::min(into.size(), patch.size() - read);
                std::copy_n(patch.begin() + static_cast<std::ptrdiff_t>(read), length, into.begin());
                read += length;
                return length;
            },
            ExpectedOf(c.target), {},
            [&](std::span<const std::uint8_t> piece) { streamed.insert(streamed.end(), piece.begin(), piece.end()); });
        EXPECT_EQ(streamed, c.target) << c.what;
    }
}

TEST_F(PatchApplierTest, RefusesEveryBadPatchAndLeavesNoOutput)
{
    const Bytes base = RandomBytes(256 << 10, 2);
    const Bytes target = Redrawn(base, 1000, 5000);
    const Bytes patch = MakePatch(base, target);
    Bytes flipped = patch;
    flipped[flipped.size() / 2] ^= 0xff;
    Bytes trailing = patch;
    trailing.push_back(0);
    // A zstd frame's checksum takes 4 bytes, so dropping 9 cuts into what comes before it as well.
    const Bytes truncated(patch.begin(), patch.begin() + static_cast<std::ptrdiff_t>(patch.size() - 9));
    // Bytes 100000 to 102999 lie outside the changed region, 1000 to 5999. The patch takes them
    // from the base, so another base gives another result.
    const Bytes otherBase = Redrawn(base, 100000, 3000);
    // The patch is intact in the cases that use these two; only the declared values are off, by
    // one bit of the CRC or one byte of size. Each must give a problem of its own, not
    // CorruptPatch.
    ExpectedFile wrongCrc = ExpectedOf(target);
    wrongCrc.crc32 ^= 1;
    ExpectedFile wrongSize = ExpectedOf(target);
    wrongSize.size += 1;
    struct Case {
        const char* what;
        Bytes base;
        Bytes patch;
        ExpectedFile result;
        std::optional<ExpectedFile> declaredBase;
        PatchProblem expected;
    };
    const Case cases[] = {
        {"a byte flipped", base, flipped, ExpectedOf(target), std::nullopt, PatchProblem::CorruptPatch},
        {"cut short", base, truncated, ExpectedOf(target), std::nullopt, PatchProblem::CorruptPatch},
        {"bytes after the frame", base, trailing, ExpectedOf(target), std::nullopt, PatchProblem::CorruptPatch},
        {"not zstd", base, Text("not a patch at all"), ExpectedOf(target), std::nullopt, PatchProblem::CorruptPatch},
        {"empty", base, {}, ExpectedOf(target), std::nullopt, PatchProblem::CorruptPatch},
        {"the cached copy changed", otherBase, patch, ExpectedOf(target), ExpectedOf(base), PatchProblem::WrongBase},
        // Not told the base: zstd's own checksum of the result catches it.
        {"another base, undeclared", otherBase, patch, ExpectedOf(target), std::nullopt, PatchProblem::CorruptPatch},
        {"the list's CRC differs", base, patch, wrongCrc, std::nullopt, PatchProblem::WrongResult},
        {"the list's size differs", base, patch, wrongSize, std::nullopt, PatchProblem::DeclaredSizeDiffers},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Apply(c.base, c.patch, c.result, c.declaredBase), c.expected) << c.what;
}

TEST_F(PatchApplierTest, RefusesAWindowAboveTheCap)
{
    const Bytes base = RandomBytes(1 << 20, 3);
    const Bytes target = Redrawn(base, 500000, 100);
    // Base and target are 1 MiB each, 2^21 bytes together, so a window of log 21 covers both. The
    // same patch is refused under a cap of 16, or 64 KiB, and accepted under 21: the cap itself is
    // allowed.
    const Bytes patch = MakePatch(base, target, {.maxWindowLog = 21});
    EXPECT_EQ(Apply(base, patch, ExpectedOf(target), std::nullopt, {.maxWindowLog = 16}), PatchProblem::WindowTooLarge);
    EXPECT_EQ(Apply(base, patch, ExpectedOf(target), std::nullopt, {.maxWindowLog = 21}), std::nullopt);
}

TEST_F(PatchApplierTest, NeverWritesOverAnExistingOutput)
{
    const Bytes base = Text("old");
    const Bytes target = Text("new");
    Write(m_folder / "base", base);
    Write(m_folder / "patch", MakePatch(base, target));
    // The fixture's Apply would remove this file first, so the test calls ApplyPatchFile itself.
    Write(m_folder / "out", Text("someone's file"));
    try {
        ApplyPatchFile(m_folder / "base", std::nullopt, m_folder / "patch", ExpectedOf(target), {}, m_folder / "out");
        ADD_FAILURE() << "applied over an existing file";
    } catch (const PatchError& failed) {
        EXPECT_EQ(failed.problem(), PatchProblem::WriteFailed);
    }
    EXPECT_EQ(Read(m_folder / "out"), Text("someone's file"));
}

TEST(PatchWindowLog, CoversBaseAndTargetWithinBounds)
{
    // The result is the smallest power of two that holds base and target together, kept between 10
    // and the given cap. 2^20 + 2^20 is exactly 2^21 and gives 21; one byte more needs 22. 80 MiB
    // fits 2^27, while 200 MiB would need 28 and is held at 27.
    EXPECT_EQ(PatchWindowLog(0, 0, 27), 10);
    EXPECT_EQ(PatchWindowLog(1 << 20, 1 << 20, 27), 21);
    EXPECT_EQ(PatchWindowLog((1 << 20) + 1, 1 << 20, 27), 22);
    EXPECT_EQ(PatchWindowLog(40ull << 20, 40ull << 20, 27), 27);
    EXPECT_EQ(PatchWindowLog(100ull << 20, 100ull << 20, 27), 27);
}

} // namespace
