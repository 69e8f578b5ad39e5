/*
 * Builds small zip archives in memory and checks that ZipArchive returns the exact contents, or
 * throws ZipArchiveError when a declared size does not fit the data. PatchField damages the size
 * fields of otherwise valid archives.
 */
#include "engine/web/ZipArchive.h"

#include "support/TestZip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace EngineHost;
using namespace TestSupport;

namespace {

// Overwrites the 32-bit little-endian field at `offset` of every record with `signature`.
void PatchField(std::vector<std::uint8_t>& bytes, std::uint32_t signature, std::size_t offset, std::uint32_t value)
{
    // Tries each byte position, since records have no fixed alignment. The bound keeps the patched
    // field inside the buffer, and with it the four signature bytes before or at that place.
    for (std::size_t at = 0; at + offset + 4 <= bytes.size(); ++at) {
        std::uint32_t found = 0;
        std::memcpy(&found, &bytes[at], 4);
        if (found == signature)
            std::memcpy(&bytes[at + offset], &value, 4);
    }
}

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
// Offsets count from the first byte of the record's signature; the two kinds of header keep the
// uncompressed size at different places.
constexpr std::size_t kLocalUncompressedSize = 22;
constexpr std::size_t kCentralUncompressedSize = 24;

TEST(ZipArchiveTest, ReadsStoredAndDeflatedEntries)
{
    const std::string big(100000, 'z');
    const ZipArchive archive = ZipArchive::OpenMemory(ZipBytes({{"a/stored.txt", "plain", true}, {"big.bin", big}}));
    ASSERT_EQ(archive.EntryCount(), 2u);
    const auto stored = archive.Read(*archive.Find("a/stored.txt"));
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "plain");
    const auto inflated = archive.Read(*archive.Find("big.bin"));
    EXPECT_EQ(std::string(inflated.begin(), inflated.end()), big);
    EXPECT_FALSE(archive.Find("A/STORED.TXT")) << "entry names are exact";
}

TEST(ZipArchiveTest, DeclaredSizesThatTheStoredBytesCannotYieldAreRefused)
{
    struct Case {
        const char* what;
        bool stored;
        std::uint32_t declaredSize;
    };
    const Case cases[] = {
        {"stored entry declaring 4 GB", true, 0xFFFFFFF0u},
        {"deflated entry declaring 4 GB", false, 0xFFFFFFF0u},
        {"stored entry declaring one byte more", true, 6},
        {"stored entry declaring one byte less", true, 4},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = ZipBytes({{"entry", "12345", c.stored}});
        // Both headers get the same false size, so they agree with each other and only the data
        // contradicts them: "12345" has 5 bytes, against a declared 6 or 4.
        PatchField(bytes, kLocalHeader, kLocalUncompressedSize, c.declaredSize);
        PatchField(bytes, kCentralHeader, kCentralUncompressedSize, c.declaredSize);
        try {
            const ZipArchive archive = ZipArchive::OpenMemory(bytes);
            // EXPECT_THROW handles an error from Read itself, so the catch below is reached only
            // when opening fails.
            EXPECT_THROW(archive.Read(0), ZipArchiveError) << c.what;
        } catch (const ZipArchiveError&) {
            // Refusing the whole archive is as good.
        }
    }
}

} // namespace
