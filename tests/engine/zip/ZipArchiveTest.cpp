/*
 * Exercises ZipArchive on small archives built by the test support code and opened from files,
 * owned bytes and borrowed bytes. Contents are read back whole through Read or piece by piece
 * through the stream that OpenEntry returns, and a refusal has to surface as a ZipArchiveError.
 * Archives with wrong headers start as valid ones whose bytes are then overwritten at chosen
 * fields, so that the altered field alone can be the cause of the refusal. Most tests run over a
 * table of cases and print the label of the case that fails.
 */
#include "engine/zip/ZipArchive.h"

#include "support/TempDir.h"
#include "support/TestZip.h"
#include "support/ZipEncryption.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using namespace EngineHost;
using namespace TestSupport;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Signatures as a little-endian machine loads them: in the archive the bytes are P, K, 3, 4 for a
// local header and P, K, 1, 2 for a central one.
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
// Offsets count from the first byte of the signature. The central record holds one more two-byte
// version field near its start, so its uncompressed size is at 24 where the local header has it at
// 22.
constexpr std::size_t kLocalModifiedTime = 10;
constexpr std::size_t kLocalUncompressedSize = 22;
constexpr std::size_t kCentralUncompressedSize = 24;

// Overwrites the little-endian field of `width` bytes at `offset` of every record with `signature`.
void PatchField(Bytes& bytes, std::uint32_t signature, std::size_t offset, std::uint32_t value, std::size_t width = 4)
{
    // Tries every byte position rather than walking the records, so the entry contents must not
    // hold the signature themselves. The bound also covers the four-byte load below, because
    // offset plus width is at least 12 in each call here.
    for (std::size_t at = 0; at + offset + width <= bytes.size(); ++at) {
        std::uint32_t found = 0;
        std::memcpy(&found, &bytes[at], 4);
        // Copies the low `width` bytes as a little-endian machine stores them: 0x1234 with a width
        // of 2 becomes 34 12, and the field after it keeps its value.
        if (found == signature)
            std::memcpy(&bytes[at + offset], &value, width);
    }
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Reads the whole entry through its stream in pieces of `pieceSize`, checking every piece fits.
std::string ReadInPieces(const ZipArchive& archive, std::uint64_t index, std::size_t pieceSize)
{
    ZipEntryStream stream = archive.OpenEntry(index);
    std::vector<std::byte> buffer(pieceSize);
    std::string text;
    // A return of zero marks the end; a piece shorter than the buffer does not, so the loop goes
    // on after short reads.
    while (const std::size_t got = stream.Read(buffer)) {
        EXPECT_LE(got, pieceSize);
        // Just the first `got` bytes belong to this piece; the rest of the buffer may still hold
        // the piece before.
        text.append(reinterpret_cast<const char*>(buffer.data()), got);
    }
    EXPECT_EQ(stream.Read(buffer), 0u) << "the end stays the end";
    return text;
}

// GoogleTest constructs a new fixture for each test, so every test gets a TempDir of its own.
class ZipArchiveTest : public ::testing::Test {
protected:
    TempDir folder;
};

TEST_F(ZipArchiveTest, EverySourceListsFindsAndReadsEntries)
{
    const std::string big(100000, 'z');
    // The third field asks for the entry to be stored without compression. The long run of one
    // letter is left to be deflated, which guarantees a compressed size well below 100000 for the
    // comparison further down.
    const std::vector<ZipEntry> entries = {{"a/", ""}, {"a/stored.txt", "plain", true}, {"big.bin", big}};
    // Declared before the sources and outside the loop so that it outlives the archive opened on
    // it as borrowed bytes.
    const Bytes bytes = ZipBytes(entries);
    WriteZip(folder / "archive.zip", entries);
    struct Source {
        const char* what;
        std::function<ZipArchive()> open;
    };
    // The archive is opened inside the loop by calling the function, so a failure to open is
    // reported under the trace of its own source.
    const Source sources[] = {
        {"file", [&] { return ZipArchive::OpenFile((folder / "archive.zip").string()); }},
        {"file without consistency check",
            [&] { return ZipArchive::OpenFile((folder / "archive.zip").string(), {.checkConsistency = false}); }},
        {"owned bytes", [&] { return ZipArchive::OpenMemory(ZipBytes(entries)); }},
        {"borrowed bytes", [&] { return ZipArchive::OpenMemoryView(bytes); }},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.what);
        const ZipArchive archive = source.open();
        ASSERT_EQ(archive.EntryCount(), 3u);

        const ZipEntryInfo folderEntry = archive.Entry(0);
        EXPECT_EQ(folderEntry.name, "a/");
        EXPECT_TRUE(folderEntry.isDirectory);
        EXPECT_FALSE(folderEntry.isFile);

        const ZipEntryInfo stored = archive.Entry(*archive.Find("a/stored.txt"));
        EXPECT_EQ(stored.index, 1u);
        EXPECT_TRUE(stored.isFile);
        EXPECT_FALSE(stored.isDirectory);
        EXPECT_EQ(stored.size, 5u);
        // For a stored entry both sizes are the length of the text, 5 for "plain".
        EXPECT_EQ(stored.compressedSize, 5u);
        EXPECT_TRUE(stored.methodSupported);
        EXPECT_TRUE(stored.encryptionSupported);
        EXPECT_EQ(Text(archive.Read(stored.index)), "plain");

        const ZipEntryInfo deflated = archive.Entry(2);
        EXPECT_EQ(deflated.size, big.size());
        EXPECT_LT(deflated.compressedSize, deflated.size);
        EXPECT_EQ(Text(archive.Read(deflated.index)), big);

        EXPECT_FALSE(archive.Find("A/STORED.TXT")) << "entry names are exact";
        // The folder is part of the name: the last component alone does not find "a/stored.txt".
        EXPECT_FALSE(archive.Find("stored.txt"));
        // Indices run from 0 to 2 here, so 3 is the first one out of range.
        EXPECT_THROW(archive.Entry(3), ZipArchiveError) << "past the last entry";
    }
}

TEST_F(ZipArchiveTest, StreamsDeliverInPiecesOfTheCallersBuffer)
{
    std::string content;
    // Lines differ from one another because the number jumps about: i = 12 gives 95028 and i = 13
    // gives 102947 % 100003 = 2944. The loop ends near i = 27000, where the product still fits an
    // int.
    for (int i = 0; content.size() < 300000; ++i)
        content += "line " + std::to_string(i * 7919 % 100003) + "\n";
    const ZipArchive archive = ZipArchive::OpenMemory(ZipBytes({{"stored", content, true}, {"deflated", content}}));
    // The sizes run from a single byte, through one that does not divide the usual block sizes, up
    // to 1048576, which is more than the whole content and lets one buffer hold it all.
    for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
        SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
        for (std::uint64_t index = 0; index < archive.EntryCount(); ++index) {
            if (pieceSize == 1 && index == 0)
                continue; // byte by byte through the stored entry adds nothing over the deflated one
            EXPECT_EQ(ReadInPieces(archive, index, pieceSize), content) << archive.Entry(index).name;
        }
    }
    EXPECT_EQ(archive.OpenEntry(0).declaredSize(), content.size());
}

TEST_F(ZipArchiveTest, UnopenableArchivesAreRefused)
{
    const Bytes valid = ZipBytes({{"entry", "content of the entry"}});
    WriteFile(folder / "garbage.zip", "this is not a zip archive at all");
    // An end-of-directory record without a comment takes 22 bytes, so dropping 30 also cuts the
    // last 8 bytes of the central directory.
    WriteFile(folder / "cut.zip", std::string(valid.begin(), valid.end() - 30));
    struct Case {
        const char* what;
        std::function<ZipArchive()> open;
        std::string error;
    };
    // The expected text is matched as a part of the message. Where it ends in a colon and a space,
    // the cause that follows is left open and only the prefix naming the archive is fixed.
    const Case cases[] = {
        {"missing file", [&] { return ZipArchive::OpenFile((folder / "none.zip").string()); },
            "cannot open zip archive " + (folder / "none.zip").string() + ": no such file"},
        {"folder", [&] { return ZipArchive::OpenFile(folder.str()); }, ": no such file"},
        {"garbage file", [&] { return ZipArchive::OpenFile((folder / "garbage.zip").string()); },
            "cannot open zip archive " + (folder / "garbage.zip").string() + ": "},
        {"directory cut short", [&] { return ZipArchive::OpenFile((folder / "cut.zip").string()); }, "cut.zip: "},
        {"no bytes", [] { return ZipArchive::OpenMemory({}); }, "cannot open zip archive from memory: no bytes"},
        {"no borrowed bytes", [] { return ZipArchive::OpenMemoryView({}); }, "from memory: no bytes"},
        {"half the bytes",
            [&] { return ZipArchive::OpenMemory(Bytes(valid.begin(), valid.begin() + valid.size() / 2)); },
            "cannot open zip archive from memory: "},
    };
    for (const Case& c : cases) {
        try {
            // Reaching the next line means nothing was thrown. An exception of another type passes
            // the handler below and fails the test.
            c.open();
            ADD_FAILURE() << c.what << ": opened";
        } catch (const ZipArchiveError& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << c.what << ": " << error.what();
        }
    }
}

TEST_F(ZipArchiveTest, LocalHeadersThatDisagreeWithTheDirectoryAreRefusedWhenChecked)
{
    Bytes bytes = ZipBytes({{"entry", "12345"}});
    // Changes the local header alone, so the central directory still has the original time. A
    // width of 2 leaves the date that follows untouched.
    PatchField(bytes, kLocalHeader, kLocalModifiedTime, 0x1234, 2);
    EXPECT_THROW(ZipArchive::OpenMemoryView(bytes), ZipArchiveError);
    const ZipArchive unchecked = ZipArchive::OpenMemoryView(bytes, {.checkConsistency = false});
    EXPECT_EQ(unchecked.Entry(0).name, "entry");
}

TEST_F(ZipArchiveTest, DeclaredSizesThatTheStoredBytesCannotYieldAreRefused)
{
    struct Case {
        const char* what;
        bool stored;
        std::uint32_t declaredSize;
    };
    // The content is 5 bytes long, so 6 and 4 are off by one in each direction. The large value,
    // 4294967280, stays below 0xFFFFFFFF, which ZIP reserves to say that the size is in a Zip64
    // field.
    const Case cases[] = {
        {"stored entry declaring 4 GB", true, 0xFFFFFFF0u},
        {"deflated entry declaring 4 GB", false, 0xFFFFFFF0u},
        {"stored entry declaring one byte more", true, 6},
        {"stored entry declaring one byte less", true, 4},
        {"deflated entry declaring one byte more", false, 6},
        {"deflated entry declaring one byte less", false, 4},
    };
    for (const Case& c : cases) {
        Bytes bytes = ZipBytes({{"entry", "12345", c.stored}});
        // Both headers get the same wrong size; otherwise the consistency check could refuse the
        // archive for their disagreement and the size itself would go untested.
        PatchField(bytes, kLocalHeader, kLocalUncompressedSize, c.declaredSize);
        PatchField(bytes, kCentralHeader, kCentralUncompressedSize, c.declaredSize);
        // Each EXPECT_THROW catches what its own statement throws, so the handler below is reached
        // only when OpenMemory refuses.
        try {
            const ZipArchive archive = ZipArchive::OpenMemory(bytes);
            EXPECT_THROW(archive.Read(0), ZipArchiveError) << c.what;
            // The stream, which allocates nothing by the declared size, still never passes it.
            EXPECT_THROW(ReadInPieces(archive, 0, 64), ZipArchiveError) << c.what;
        } catch (const ZipArchiveError&) {
            // Refusing the whole archive is as good.
        }
    }
}

TEST_F(ZipArchiveTest, WholeEntryReadsKeepToTheCallersLimit)
{
    const std::string content(1000, 'x');
    const ZipArchive archive = ZipArchive::OpenMemory(ZipBytes({{"stored", content, true}, {"deflated", content}}));
    for (std::uint64_t index = 0; index < archive.EntryCount(); ++index) {
        // The limit is inclusive: 1000 bytes pass a limit of 1000, and 999 is the largest limit
        // that refuses them.
        EXPECT_EQ(Text(archive.Read(index, 1000)), content) << index;
        try {
            archive.Read(index, 999);
            ADD_FAILURE() << index << ": read past the limit";
        } catch (const ZipArchiveError& error) {
            EXPECT_NE(std::string(error.what()).find("its declared size 1000 is more than the 999 bytes allowed"),
                std::string::npos)
                << error.what();
        }
    }
}

TEST_F(ZipArchiveTest, EncryptedEntriesNeedTheirPassword)
{
    const std::string secret(20000, 's');
    const auto path = folder / "locked.zip";
    WriteZip(path, {{"locked.txt", secret}, {"open.txt", "open"}});
    // Encrypts the one named entry; "open.txt" stays plain and has to be readable in every case
    // below.
    EncryptZipEntries(path, {"locked.txt"}, "right");
    struct Case {
        const char* what;
        std::optional<std::string> password;
        bool readable;
    };
    const Case cases[] = {
        {"no password", std::nullopt, false},
        {"wrong password", "wrong", false},
        {"right password", "right", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opening succeeds even with a wrong or absent password, and so do the lookups. The
        // password matters first when the locked entry is read.
        const ZipArchive archive = ZipArchive::OpenFile(path.string(), {.password = c.password});
        const ZipEntryInfo locked = archive.Entry(*archive.Find("locked.txt"));
        EXPECT_TRUE(locked.encryptionSupported);
        EXPECT_EQ(Text(archive.Read(*archive.Find("open.txt"))), "open");
        if (c.readable) {
            EXPECT_EQ(Text(archive.Read(locked.index)), secret);
            // 20000 is not a multiple of 999: twenty full pieces give 19980 bytes and leave 20 for
            // a last, partly filled buffer.
            EXPECT_EQ(ReadInPieces(archive, locked.index, 999), secret);
        } else {
            EXPECT_THROW(archive.Read(locked.index), ZipArchiveError);
            EXPECT_THROW(ReadInPieces(archive, locked.index, 999), ZipArchiveError);
        }
    }
}

} // namespace
