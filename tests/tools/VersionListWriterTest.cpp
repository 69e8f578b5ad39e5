/*
 * Holds the checksum, the folder listing, the name rules and the file writing of the version list
 * to fixed expectations. Folders are built in temporary directories, turned into a dictionary,
 * written out, and read back with Utility::ReadFileVersion, so the writer is tested against the
 * reader that consumes its output. The refusal tests check that the error's path and text lead to
 * the offending files.
 */
#include "tools/VersionListWriter.h"

#include "storage/Utility.h"
#include "support/TempDir.h"
#include "tools/FileOutput.h"
#include "tools/ReleaseInputError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using GameAsset::BundleInfo;
using GameAsset::Utility;
using GameAsset::VersionDictionary;
using PreUpdateTools::ReleaseInputError;
using TestSupport::TempDir;
using TestSupport::WriteFile;

namespace fs = std::filesystem;

namespace {

std::span<const std::uint8_t> Bytes(std::string_view text)
{
    // The span only points into the text, so the text must outlive it. The length comes from the
    // view, so zero bytes inside count too.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

VersionDictionary ReadBack(const fs::path& file)
{
    auto bytes = PreUpdateTools::ReadWholeFile(file);
    return Utility::ReadFileVersion(bytes);
}

TEST(VersionListWriterTest, CrcIsZlibsIeeeChecksum)
{
    EXPECT_EQ(PreUpdateTools::Crc32(Bytes("123456789")), 0xCBF43926u); // the standard check value
    // Empty input gives 0, the same value the folder test expects for empty.txt.
    EXPECT_EQ(PreUpdateTools::Crc32(Bytes("")), 0u);
    TempDir dir;
    // Larger than one read piece, so that the pieces are chained.
    const std::string big(200000, 'x');
    WriteFile(dir / "big.bin", big);
    // One checksum runs piece by piece over the file and the other over the whole buffer at once;
    // they agree only if each piece continues from the result of the one before.
    EXPECT_EQ(PreUpdateTools::Crc32OfFile(dir / "big.bin"), PreUpdateTools::Crc32(Bytes(big)));
}

TEST(VersionListWriterTest, ListOfFolderReadsBackThroughTheLaunchersReader)
{
    TempDir dir;
    const fs::path content = dir / "content";
    WriteFile(content / "backgrounds/preupdatebg.png", "picture");
    WriteFile(content / "android/gcode.pak", "pack bytes");
    WriteFile(content / "empty.txt", "");
    WriteFile(content / "FileVersionAndroid.json", "the list itself");
    // A folder without files leaves no trace in the list, whereas the empty file above gets an
    // entry with size 0.
    fs::create_directories(content / "empty folder");

    // The list lies in the folder it describes. Without the exclusion it would be an entry of its
    // own, with a size and checksum that go stale as soon as the new list is written.
    const VersionDictionary versions = PreUpdateTools::VersionListOfFolder(content, {"FileVersionAndroid.json"});
    const VersionDictionary expected{
        {"android/gcode.pak",
            BundleInfo{.size = 10, .crc = PreUpdateTools::Crc32(Bytes("pack bytes")), .name = "android/gcode.pak"}},
        {"backgrounds/preupdatebg.png",
            BundleInfo{
                .size = 7, .crc = PreUpdateTools::Crc32(Bytes("picture")), .name = "backgrounds/preupdatebg.png"}},
        {"empty.txt", BundleInfo{.size = 0, .crc = 0, .name = "empty.txt"}},
    };
    EXPECT_EQ(versions, expected);

    PreUpdateTools::WriteVersionList(content / "FileVersionAndroid.json", versions);
    EXPECT_EQ(ReadBack(content / "FileVersionAndroid.json"), expected);
    EXPECT_EQ(PreUpdateTools::VersionListFileName("Android"), "FileVersionAndroid.json");
}

TEST(VersionListWriterTest, NamesTheListCannotHoldAreRefused)
{
    struct Case {
        std::string name;
        bool accepted;
    };
    // The two long names mark the limit: 255 characters are accepted, 256 are not. The zero-byte
    // case passes its length of 5 explicitly, because a plain literal would end at the zero and
    // test the harmless name "nul".
    const Case cases[] = {
        {"a.png", true},
        {"backgrounds/author_12.png", true},
        {std::string(255, 'n'), true},
        {std::string(256, 'n'), false},
        {"", false},
        {"/abs.png", false},
        {"a/../b.png", false},
        {"./a.png", false},
        {"a//b.png", false},
        {"a/", false},
        {"a\\b.png", false},
        {"caf\xC3\xA9.png", false},
        {std::string("nul\0x", 5), false},
        {"tab\tname", false},
    };
    // An empty problem text means the name is accepted.
    for (const auto& c : cases)
        EXPECT_EQ(PreUpdateTools::VersionListNameProblem(c.name).empty(), c.accepted) << "name: " << c.name;
}

TEST(VersionListWriterTest, FolderRefusalsNameTheOffendingPath)
{
    TempDir dir;
    struct Case {
        std::string what;
        std::function<fs::path(const fs::path&)> make; // builds the tree, returns the path to blame
    };
    // The first case returns its root without creating it, which is what makes the folder missing.
    // The second puts a good file next to the bad one, so the blame has to single out the right
    // path.
    const Case cases[] = {
        {"missing folder", [](const fs::path& root) { return root; }},
        {"non-ASCII name",
            [](const fs::path& root) {
                WriteFile(root / "ok.txt", "fine");
                WriteFile(root / "d/caf\xC3\xA9.png", "picture");
                return root / "d/caf\xC3\xA9.png";
            }},
        {"backslash in a name",
            [](const fs::path& root) {
                WriteFile(root / "a\\b.txt", "x");
                return root / "a\\b.txt";
            }},
        {"link to a folder",
            [](const fs::path& root) {
                fs::create_directories(root / "real");
                fs::create_directory_symlink(root / "real", root / "alias");
                return root / "alias";
            }},
        {"dangling link",
            [](const fs::path& root) {
                fs::create_directories(root);
                fs::create_symlink(root / "nowhere", root / "dangling");
                return root / "dangling";
            }},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets a root of its own (case0, case1 and so on), so files left by one cannot
        // cause the refusal expected of another.
        const fs::path root = dir / ("case" + std::to_string(n++));
        const fs::path blamed = c.make(root);
        try {
            PreUpdateTools::VersionListOfFolder(root);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ReleaseInputError& error) {
            // With a single offender the error carries the path of that entry, not of the folder
            // that was listed.
            EXPECT_EQ(error.path(), blamed) << c.what;
            EXPECT_NE(std::string(error.what()).find(blamed.string()), std::string::npos)
                << c.what << ": " << error.what();
        }
    }
}

TEST(VersionListWriterTest, EveryNameTheListCannotHoldIsToldInOneRefusal)
{
    TempDir dir;
    WriteFile(dir / "ok.txt", "fine");
    WriteFile(dir / "d/caf\xC3\xA9.png", "picture");
    WriteFile(dir / "d/\xE5\x9C\xB0\xE5\x9B\xBE.json", "map");
    WriteFile(dir / "a\\b.txt", "x");
    try {
        PreUpdateTools::VersionListOfFolder(dir.path());
        ADD_FAILURE() << "accepted";
    } catch (const ReleaseInputError& error) {
        const std::string message = error.what();
        // With several bad names the error's path is the listed folder, and the names appear only
        // in the message, relative to that folder and each followed by its reason.
        EXPECT_EQ(error.path(), dir.path());
        for (const std::string name : {"d/caf\xC3\xA9.png (a name with a character outside printable ASCII)",
                 "d/\xE5\x9C\xB0\xE5\x9B\xBE.json (a name with a character outside printable ASCII)",
                 "a\\b.txt (a name with a backslash)"})
            EXPECT_NE(message.find(name), std::string::npos) << name << " in " << message;
        // ok.txt is not counted: four files were written and three are refused.
        EXPECT_NE(message.find("these 3 names"), std::string::npos) << message;
        EXPECT_NE(message.find("the list stores each name as printable ASCII"), std::string::npos)
            << "the format's reason: " << message;
    }
}

TEST(VersionListWriterTest, WriteReplacesAnEarlierLongerListWhole)
{
    TempDir dir;
    VersionDictionary many;
    for (int i = 0; i < 50; ++i) {
        const std::string name = "file" + std::to_string(i);
        many.emplace(name, BundleInfo{.size = 1, .crc = 2, .name = name});
    }
    // The names alone of these 50 entries take 290 characters, far more than the whole second
    // list, so any remainder of the first would show in the file size.
    PreUpdateTools::WriteVersionList(dir / "list.json", many);
    const VersionDictionary one{{"only", BundleInfo{.size = 3, .crc = 4, .name = "only"}}};
    PreUpdateTools::WriteVersionList(dir / "list.json", one);
    // Exactly 24 bytes: the size has to match the new list alone, since a reader might not notice
    // bytes left over behind it.
    EXPECT_EQ(fs::file_size(dir / "list.json"), 11u + 4u + 9u);
    EXPECT_EQ(ReadBack(dir / "list.json"), one);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "a temporary file stayed";
}

} // namespace
