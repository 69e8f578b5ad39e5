/*
 * Pins down the pack layout byte by byte, along with the two steps that undo its scrambling. The
 * first tests run each step alone on a counting body, so the expected bytes follow from the
 * lengths. The next two send whole files through Read, which cuts off the five header bytes and
 * hands over the rest; the archive is what remains of that body without the two count bytes at its
 * end. The last test looks for the smallest body the reader takes.
 */
#include "fileio/ScrambledPack.h"

#include "tools/ScrambledPackWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <string>

using PreUpdateTools::PackScramble;
using Tessera::GameAssets::PackReadError;
using Tessera::GameAssets::ScrambledPack;
using Tessera::GameAssets::ScrambleHeader;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes 0, 1, 2, … so that a moved byte shows where it came from.
Bytes Counting(std::size_t length)
{
    Bytes bytes(length);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

// Splits a pack file into its header and body and unscrambles it.
ScrambledPack Read(const Bytes& file)
{
    std::array<std::uint8_t, ScrambledPack::kHeaderBytes> header{};
    // `file` must hold at least the header's bytes: copy_n doesn't check, and a shorter file would
    // be read past its end.
    std::copy_n(file.begin(), header.size(), header.begin());
    return ScrambledPack::FromHeaderAndBody(header, Bytes(file.begin() + header.size(), file.end()));
}

TEST(ScrambledPackTest, SwapStepExchangesOnlyTheFirstByteAndTheMiddleOne)
{
    struct Case {
        std::uint16_t swapLength;
        Bytes expected; // of a 10-byte counting body
    };
    // Byte 0 changes places with the byte at half the smaller of swap length and body length,
    // rounded down: 7 / 2 gives 3, and 60000 is cut to 10, which gives 5. Lengths 0 and 1 give 0,
    // so nothing moves.
    const Case cases[] = {
        {0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {2, {1, 0, 2, 3, 4, 5, 6, 7, 8, 9}},
        {3, {1, 0, 2, 3, 4, 5, 6, 7, 8, 9}}, {6, {3, 1, 2, 0, 4, 5, 6, 7, 8, 9}}, {7, {3, 1, 2, 0, 4, 5, 6, 7, 8, 9}},
        {8, {4, 1, 2, 3, 0, 5, 6, 7, 8, 9}}, {10, {5, 1, 2, 3, 4, 0, 6, 7, 8, 9}},
        {60000, {5, 1, 2, 3, 4, 0, 6, 7, 8, 9}}, // longer than the body: the body's length counts
    };
    for (const auto& c : cases) {
        Bytes body = Counting(10);
        ScrambledPack::SwapStep(body, ScrambleHeader{.swapLength = c.swapLength});
        EXPECT_EQ(body, c.expected) << "swap length " << c.swapLength;
    }
}

TEST(ScrambledPackTest, XorStepCoversAtMostTheBody)
{
    struct Case {
        std::uint16_t xorLength;
        std::size_t changed;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {4, 4}, {6, 6}, {500, 6}};
    for (const auto& c : cases) {
        Bytes body = Counting(6);
        // The key isn't zero, so a byte the step skips or wrongly touches can't match its expected
        // value.
        ScrambledPack::XorStep(body, ScrambleHeader{.xorLength = c.xorLength, .xorKey = 0xA5});
        for (std::size_t i = 0; i < body.size(); ++i) {
            const auto original = static_cast<std::uint8_t>(i);
            EXPECT_EQ(body[i], i < c.changed ? original ^ 0xA5 : original)
                << "xor length " << c.xorLength << ", byte " << i;
        }
    }
}

TEST(ScrambledPackTest, EntryCountIsReadAfterBothSteps)
{
    // Header: xor 0x0102 bytes with 0x5A, swap 0x0006 bytes. The 8-byte body's count bytes
    // 0x34 0x12 arrive XORed, because the XOR length exceeds the body.
    const Bytes file = {0x02, 0x01, 0x5A, 0x06, 0x00, 0x00 ^ 0x5A, 0x01 ^ 0x5A, 0x02 ^ 0x5A, 0x03 ^ 0x5A, 0x04 ^ 0x5A,
        0x05 ^ 0x5A, 0x34 ^ 0x5A, 0x12 ^ 0x5A};
    const ScrambledPack pack = Read(file);
    EXPECT_EQ(pack.header().xorLength, 0x0102);
    EXPECT_EQ(pack.header().xorKey, 0x5A);
    EXPECT_EQ(pack.header().swapLength, 6);
    EXPECT_EQ(pack.entryCount(), 0x1234);
    // Swap length 6 exchanges bytes 0 and 3 of the unXORed body.
    const Bytes archive(pack.archive().begin(), pack.archive().end());
    EXPECT_EQ(archive, (Bytes{3, 1, 2, 0, 4, 5}));
}

TEST(ScrambledPackTest, WriterIsTheInverseOfTheReader)
{
    const PackScramble scrambles[] = {
        {0, 0, 0},
        {3, 0x11, 0},
        {0, 0, 9},
        {40, 0xFF, 17},
        {65535, 0x3C, 65535},
        {1, 0x80, 1},
        {2, 0x01, 2},
    };
    const Bytes archive = Counting(40);
    for (const auto& s : scrambles) {
        // 513 is 0x0201, so its two bytes differ, and a writer storing the high byte first would
        // come back as 258.
        const ScrambledPack pack = Read(PreUpdateTools::WriteScrambledPack(archive, 513, s));
        EXPECT_EQ(Bytes(pack.archive().begin(), pack.archive().end()), archive)
            << "xor " << s.xorLength << " key " << int(s.xorKey) << " swap " << s.swapLength;
        EXPECT_EQ(pack.entryCount(), 513);
    }
}

TEST(ScrambledPackTest, FileShorterThanTheLayoutIsRefused)
{
    const std::array<std::uint8_t, 5> header{};
    // With all-zero lengths neither step changes anything, which leaves the body's size as the
    // reason to refuse: 4 bytes are too few, 5 are enough.
    EXPECT_THROW(ScrambledPack::FromHeaderAndBody(header, Bytes(4)), PackReadError);
    EXPECT_NO_THROW(ScrambledPack::FromHeaderAndBody(header, Bytes(5)));
}

} // namespace
