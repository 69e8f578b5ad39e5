/*
 * Pins down the byte format of the file-version list and how its reader and writer behave at the
 * limits. A file is nine magic bytes, a two-byte count with the low byte first, and a body XORed
 * with a one-byte key; each entry in the body is a length byte, the name, the CRC and the size.
 * The helpers build such images independently of the code under test, so encoder and decoder are
 * checked against bytes and not only against each other. Reading changes the buffer it is given,
 * so the tests compare or copy the bytes before they decode them.
 */
#include "storage/FileVersion.h"
#include "storage/Utility.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

using GameAsset::BundleInfo;
using GameAsset::DecodeFileVersion;
using GameAsset::EncodeFileVersion;
using GameAsset::Utility;
using GameAsset::VersionDictionary;
using TestSupport::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The body is scrambled byte by byte, so only the low eight bits of XORKey matter.
constexpr std::uint8_t kKey = static_cast<std::uint8_t>(Utility::XORKey & 0xFF);
// The offset 11 used throughout these tests is this length plus the two count bytes.
static_assert(Utility::sDataHeaders.size() == 9);

Bytes Magic() { return {'G', 'C', 'O', 'D', 'E', 'D', 'A', 'T', 'A'}; }

// A file image from plain body bytes: magic, count, then the body XORed with the key.
Bytes Image(std::uint16_t count, const Bytes& plainBody)
{
    Bytes image = Magic();
    // Low byte first: a count of 300, 0x012C, is stored as 2C 01. Magic and count stay
    // unscrambled.
    image.push_back(static_cast<std::uint8_t>(count & 0xFF));
    image.push_back(static_cast<std::uint8_t>(count >> 8));
    for (std::uint8_t b : plainBody)
        image.push_back(b ^ kKey);
    return image;
}

// The plain bytes of one entry.
Bytes Entry(const std::string& name, std::uint32_t crc, std::uint32_t size)
{
    Bytes entry;
    // One byte holds the length, so callers must keep names to 255 bytes or fewer.
    entry.push_back(static_cast<std::uint8_t>(name.size()));
    for (char c : name)
        entry.push_back(static_cast<std::uint8_t>(c));
    // The CRC precedes the size here, while BundleInfo lists the size first: {2, 1, "a.png"} is
    // written as CRC 1, then size 2.
    for (std::uint32_t value : {crc, size}) {
        for (int shift = 0; shift < 32; shift += 8)
            entry.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return entry;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A file that cannot be opened gives an empty vector, which the callers' comparisons then report.
Bytes ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

VersionDictionary Versions(std::initializer_list<BundleInfo> entries)
{
    VersionDictionary versions;
    for (const BundleInfo& info : entries)
        versions[info.name] = info;
    return versions;
}

// `count` entries named "<prefix>00000…" of `nameLength` bytes each.
VersionDictionary ManyVersions(std::size_t count, std::size_t nameLength)
{
    VersionDictionary versions;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = std::to_string(i);
        // Pads at the front: 42 at length 5 becomes "nnn42". nameLength must be at least the
        // digits of count - 1, or the unsigned subtraction wraps round.
        name.insert(0, nameLength - name.size(), 'n');
        versions[name] = BundleInfo{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i * 7), name};
    }
    return versions;
}

class FileVersionTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return (dir / name).string(); }
    TempDir dir;
};

TEST_F(FileVersionTest, WritesTheDocumentedBytes)
{
    struct Case {
        const char* name;
        VersionDictionary versions;
        Bytes expected;
    };
    // The single entry's body is spelled out byte by byte so that the Entry helper is not its own
    // proof. The last case passes "b" before "a" and expects them sorted.
    const Case kCases[] = {
        {"empty list", {}, Concat({Magic(), {0x00, 0x00}})},
        {"single entry", Versions({{2, 1, "a.png"}}),
            Image(1, {0x05, 0x61, 0x2E, 0x70, 0x6E, 0x67, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00})},
        {"two entries in name order", Versions({{0x04030201, 0xA1B2C3D4, "b"}, {9, 8, "a"}}),
            Image(2, Concat({Entry("a", 8, 9), Entry("b", 0xA1B2C3D4, 0x04030201)}))},
    };
    for (const Case& c : kCases) {
        const std::string path = PathOf("list");
        // The writer does not truncate, so the tail of a longer earlier list would otherwise stay
        // in the file.
        std::filesystem::remove(path);
        Utility::WriteFileVersion(path, c.versions);
        Bytes written = ReadBytes(path);
        // Must come before the read, which descrambles the buffer in place.
        EXPECT_EQ(written, c.expected) << c.name;
        EXPECT_EQ(Utility::ReadFileVersion(written), c.versions) << c.name;
    }
    // 9 magic + 2 count + 1 length + 5 name + 4 CRC + 4 size = 25.
    EXPECT_EQ(Image(1, Entry("a.png", 1, 2)).size(), 25u);
}

TEST_F(FileVersionTest, CountComesFirstAndTheBodyGrowsAsNeeded)
{
    struct Case {
        std::size_t count;
        std::size_t nameLength;
        std::uint8_t countLow, countHigh;
    };
    constexpr Case kCases[] = {
        {300, 12, 0x2C, 0x01}, {3000, 20, 0xB8, 0x0B}, // 87000 body bytes: past 40960 and 81920
        {10000, 128, 0x10, 0x27}, // the longest names that the classic buffer guarantee covers
        {65535, 5, 0xFF, 0xFF}, // the most the count can say
    };
    for (const Case& c : kCases) {
        const VersionDictionary versions = ManyVersions(c.count, c.nameLength);
        const std::string path = PathOf("many");
        // The last list is shorter than the one before it, 917501 bytes after 1370011, so a
        // leftover file would spoil the size check.
        std::filesystem::remove(path);
        Utility::WriteFileVersion(path, versions);
        Bytes written = ReadBytes(path);
        // Guards the header copy below, which would run past the end of a shorter buffer.
        ASSERT_GE(written.size(), 11u) << c.count;
        const Bytes header(written.begin(), written.begin() + 11);
        EXPECT_EQ(header, Concat({Magic(), {c.countLow, c.countHigh}})) << c.count;
        // Each entry costs its name plus nine bytes, one for the length and eight for the numbers:
        // 300 names of 12 bytes give 11 + 300 * 21 = 6311.
        EXPECT_EQ(written.size(), 11 + c.count * (c.nameLength + 9)) << c.count;
        EXPECT_EQ(Utility::ReadFileVersion(written), versions) << c.count;
    }
}

TEST_F(FileVersionTest, RoundTripsNamesOfEveryStorableLength)
{
    VersionDictionary versions;
    // Covers the empty name, both sides of 127/128, and 255, the largest value the length byte can
    // hold.
    for (std::size_t length : {0, 1, 127, 128, 129, 200, 254, 255})
        versions[std::string(length, 'x')] =
            BundleInfo{static_cast<std::uint32_t>(length), 0xFFFFFFFF, std::string(length, 'x')};
    versions["backgrounds/author_3.png"] = BundleInfo{0, 0, "backgrounds/author_3.png"};
    const Bytes image = EncodeFileVersion(versions, kKey);
    std::size_t expectedSize = 11;
    for (const auto& [name, info] : versions)
        expectedSize += name.size() + 9;
    EXPECT_EQ(image.size(), expectedSize);
    Bytes copy = image;
    EXPECT_EQ(DecodeFileVersion(copy, kKey), versions);
}

TEST_F(FileVersionTest, CharactersOutsideAsciiAreStoredAsQuestionMarks)
{
    struct Case {
        const char* name;
        const char* stored;
    };
    constexpr Case kCases[] = {
        {"caf\xC3\xA9.png", "caf?.png"}, // one two-byte character
        {"\xE4\xB8\xAD\xE6\x96\x87.txt", "??.txt"}, // two three-byte characters
        {"bad\xFFtail", "bad?tail"}, // a byte that starts no character
    };
    for (const Case& c : kCases) {
        Bytes image = EncodeFileVersion(Versions({{5, 6, c.name}}), kKey);
        const VersionDictionary read = DecodeFileVersion(image, kKey);
        ASSERT_EQ(read.size(), 1u) << c.name;
        EXPECT_EQ(read.begin()->first, c.stored) << c.name;
        // The replacement reaches the name inside the entry too, not only the dictionary's key.
        EXPECT_EQ(read.begin()->second, (BundleInfo{5, 6, c.stored})) << c.name;
    }
    // A stored byte above 127 reads back as "?".
    Bytes image = Image(1,
        Entry("a\x80"
              "b",
            1, 2));
    EXPECT_EQ(DecodeFileVersion(image, kKey).begin()->first, "a?b");
}

TEST_F(FileVersionTest, ShortOrInconsistentListsRaiseOutOfRange)
{
    const Bytes one = Entry("a.png", 1, 2);
    struct Case {
        const char* name;
        Bytes image;
    };
    // Each image stops short at a different step of reading. The entry is 14 bytes long: its first
    // four are the length and "a.p", and dropping the last byte cuts off the end of the size. In
    // the 0xFF row the length asks for 255 name bytes where two follow.
    const Case kCases[] = {
        {"no bytes", {}},
        {"magic only", Magic()},
        {"half a count", Concat({Magic(), {0x01}})},
        {"count without entries", Image(1, {})},
        {"ends inside the name", Image(1, Bytes(one.begin(), one.begin() + 4))},
        {"ends inside the numbers", Image(1, Bytes(one.begin(), one.end() - 1))},
        {"fewer entries than counted", Image(2, one)},
        {"name length past the end", Image(1, {0xFF, 'a', 'b'})},
        {"count far beyond the body", Image(0xFFFF, one)},
    };
    for (const Case& c : kCases) {
        // The reader needs a buffer it may change, and the table is constant.
        Bytes image = c.image;
        EXPECT_THROW(Utility::ReadFileVersion(image), std::out_of_range) << c.name;
    }
}

TEST_F(FileVersionTest, ReaderIgnoresMagicAndTrailingBytesAndRefusesDuplicates)
{
    Bytes otherMagic = Image(1, Entry("a.png", 1, 2));
    // The nine magic bytes are skipped without being compared, so any others of the same length
    // are accepted.
    std::copy_n("XXXXXXXXX", 9, otherMagic.begin());
    // Left unscrambled because it is never decoded: reading stops after the counted entries.
    otherMagic.push_back(0x55); // after the last entry
    EXPECT_EQ(Utility::ReadFileVersion(otherMagic), Versions({{2, 1, "a.png"}}));

    Bytes duplicate = Image(2, Concat({Entry("a.png", 1, 2), Entry("a.png", 3, 4)}));
    EXPECT_THROW(Utility::ReadFileVersion(duplicate), std::invalid_argument);

    Bytes caseOnly = Image(2, Concat({Entry("a.png", 1, 2), Entry("A.png", 3, 4)}));
    EXPECT_EQ(Utility::ReadFileVersion(caseOnly).size(), 2u); // names compare case-sensitively
}

TEST_F(FileVersionTest, ReadingDescramblesTheBufferInPlace)
{
    const Bytes image = Image(1, Entry("a.png", 1, 2));
    Bytes buffer = image;
    EXPECT_EQ(Utility::ReadFileVersion(buffer).size(), 1u);
    // After a read the body holds plain bytes, which is why the same buffer cannot be read twice.
    EXPECT_EQ(Bytes(buffer.begin() + 11, buffer.end()), Entry("a.png", 1, 2));
    // A second read sees a length byte of 05 ^ key: nonsense or an error, never the list again.
    bool secondReadDiffers = false;
    try {
        secondReadDiffers = Utility::ReadFileVersion(buffer) != Versions({{2, 1, "a.png"}});
    } catch (const std::out_of_range&) {
        // Either outcome is accepted, since what the doubly scrambled bytes say depends on the
        // key. An exception of another type still fails the test.
        secondReadDiffers = true;
    }
    EXPECT_TRUE(secondReadDiffers);
}

TEST_F(FileVersionTest, ToolsChooseTheirKey)
{
    const VersionDictionary versions = Versions({{2, 1, "a.png"}});
    // XOR with a nonzero constant gives a different key whatever the value of kKey.
    const std::uint8_t otherKey = kKey ^ 0x5A;
    Bytes image = EncodeFileVersion(versions, otherKey);
    // Index 11 is the first byte of the body, the length of "a.png".
    EXPECT_EQ(image[11], 0x05 ^ otherKey);
    Bytes copy = image;
    EXPECT_EQ(DecodeFileVersion(copy, otherKey), versions);
    // With 95 as the length, the name would run far past the 13 bytes that follow.
    EXPECT_THROW(DecodeFileVersion(image, kKey), std::out_of_range); // length byte 05 ^ 5A = 95
}

TEST_F(FileVersionTest, WriterRefusesListsTheFormatCannotHold)
{
    struct Case {
        const char* name;
        VersionDictionary versions;
        bool lengthError; // else an argument error
    };
    // The first two rows are one past the limits: 65535 for the two-byte count and 255 for the
    // length byte. In the third, both accented letters are stored as "?", so two distinct names
    // become "caf?", which the reader would refuse as a duplicate.
    const Case kCases[] = {
        {"65536 entries", ManyVersions(65536, 6), true},
        {"256-byte name", Versions({{1, 1, std::string(256, 'x')}}), true},
        {"names that meet once stored", Versions({{1, 1, "caf\xC3\xA9"}, {2, 2, "caf\xC3\xA8"}}), false},
    };
    for (const Case& c : kCases) {
        const std::string path = PathOf("refused");
        // The exception type is a macro argument and cannot come from the table, hence the two
        // branches.
        if (c.lengthError)
            EXPECT_THROW(Utility::WriteFileVersion(path, c.versions), std::length_error) << c.name;
        else
            EXPECT_THROW(Utility::WriteFileVersion(path, c.versions), std::invalid_argument) << c.name;
        // Holds only if the writer checks the list before it opens the file.
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name << ": a refused list leaves no file";
    }
}

TEST_F(FileVersionTest, WriterOverwritesWithoutTruncatingAndReportsOpenFailures)
{
    const std::string path = PathOf("existing");
    Utility::WriteFileVersion(path, ManyVersions(10, 8));
    const std::size_t longer = std::filesystem::file_size(path);
    Utility::WriteFileVersion(path, Versions({{2, 1, "a.png"}}));
    Bytes written = ReadBytes(path);
    // The first list takes 11 + 10 * 17 = 181 bytes and the second only 25. The old tail stays in
    // the file, and reading still works because the count limits it.
    EXPECT_EQ(written.size(), longer);
    EXPECT_EQ(Utility::ReadFileVersion(written), Versions({{2, 1, "a.png"}}));

    std::filesystem::create_directory(dir / "folder");
    EXPECT_THROW(Utility::WriteFileVersion(PathOf("folder"), {}), std::system_error);
    // The writer does not create missing parent folders.
    EXPECT_THROW(Utility::WriteFileVersion(PathOf("missing/list"), {}), std::system_error);
}

TEST_F(FileVersionTest, WriterStoresEachEntryUnderItsKey)
{
    // An entry kept under another key than its own name: the key is what the list names.
    VersionDictionary versions;
    versions["b.png"] = BundleInfo{.size = 7, .crc = 3, .name = "a.png"};
    const std::string path = PathOf("list");
    Utility::WriteFileVersion(path, versions);
    Bytes written = ReadBytes(path);
    // The file carries the dictionary key "b.png"; the entry's own name "a.png" is lost, as the
    // next read confirms.
    EXPECT_EQ(written, Image(1, Entry("b.png", 3, 7)));
    EXPECT_EQ(Utility::ReadFileVersion(written), Versions({{7, 3, "b.png"}}));
}

TEST_F(FileVersionTest, AWriteToAFullDeviceRaises)
{
    // On Linux this device opens normally and fails each write with "no space left", so the error
    // comes from writing and not from opening.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "this system has no /dev/full";
    try {
        // The list is only 62 bytes, small enough to sit in a stream buffer, so an error that
        // appears only on flushing must be reported as well.
        Utility::WriteFileVersion("/dev/full", ManyVersions(3, 8));
        ADD_FAILURE() << "the write was reported as done";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_space_on_device) << error.what();
        EXPECT_NE(std::string(error.what()).find("/dev/full"), std::string::npos) << error.what();
    }
}

} // namespace
