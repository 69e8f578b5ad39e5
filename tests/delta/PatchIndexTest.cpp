/*
 * Writes a patch index as JSON text and parses it back, then feeds the parser documents it has to
 * refuse. The index maps a file's path to the patches that lead to its current content, one for
 * each base. The refused documents are nearly all built from one valid entry with a single thing
 * changed, so each points to one rule of the parser.
 */
#include "delta/PatchIndex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Tessera::Delta;

// The span does not own the text. A temporary string passed here lives until the full statement
// ends, which is long enough for a parse in the same statement.
std::span<const std::uint8_t> BytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(PatchIndex, WrittenIndexReadsBack)
{
    // The first file has two bases that lead to one target; the second holds edge values, the
    // largest 32-bit CRC and zeros for a size and a CRC.
    const PatchIndex index = {
        {"data/level1.json",
            {{.baseCrc32 = 1,
                 .baseSize = 10,
                 .patch = PatchPath("data/level1.json", 1, 0xabcdef),
                 .patchSize = 3,
                 .patchCrc32 = 7,
                 .targetCrc32 = 0xabcdef},
                {.baseCrc32 = 2,
                    .baseSize = 11,
                    .patch = PatchPath("data/level1.json", 2, 0xabcdef),
                    .patchSize = 4,
                    .patchCrc32 = 8,
                    .targetCrc32 = 0xabcdef}}},
        {"android/gcode.pak",
            {{.baseCrc32 = 0xffffffff,
                .baseSize = 0,
                .patch = "patches/x.zst",
                .patchSize = 1,
                .patchCrc32 = 0,
                .targetCrc32 = 5}}},
    };
    EXPECT_EQ(ParsePatchIndex(BytesOf(PatchIndexText(index))), index);
    // The base's CRC comes before the target's, each padded to eight lower-case hexadecimal
    // digits: 1 becomes 00000001 and 0xabcdef becomes 00abcdef.
    EXPECT_EQ(PatchPath("data/level1.json", 1, 0xabcdef), "patches/data/level1.json/00000001-00abcdef.zst");
    EXPECT_EQ(PatchIndexFileName("Android"), "PatchesAndroid.json");
}

TEST(PatchIndex, RefusesWhatIsNotASafeIndex)
{
    const auto entry = [](const std::string& fields) { return R"({"format":1,"files":{"a.bin":[{)" + fields + "}]}}"; };
    // Ends right after the "patch" key, so each case only has to add the path it tests.
    const std::string good = R"("baseCrc32":1,"baseSize":2,"patchSize":3,"patchCrc32":4,"targetCrc32":5,"patch":)";
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"not JSON", "{"},
        {"an array", "[]"},
        {"another format", R"({"format":2,"files":{}})"},
        {"no files", R"({"format":1})"},
        {"files not a list", R"({"format":1,"files":{"a.bin":{}}})"},
        {"a traversal", entry(good + R"("patches/../../etc/passwd")")},
        {"outside the folder", entry(good + R"("other/a.zst")")},
        {"absolute", entry(good + R"("/patches/a.zst")")},
        {"a backslash", entry(good + R"("patches/a\\b.zst")")},
        {"an empty element", entry(good + R"("patches//a.zst")")},
        {"a control character", entry(good + R"("patches/a\nb.zst")")},
        {"no patch path", entry(R"("baseCrc32":1,"baseSize":2,"patchSize":3,"patchCrc32":4,"targetCrc32":5)")},
        {"a negative size",
            entry(R"("baseCrc32":1,"baseSize":-2,"patchSize":3,"patchCrc32":4,"targetCrc32":5,"patch":"patches/a")")},
        {"a CRC above 32 bits",
            entry(
                R"("baseCrc32":4294967296,"baseSize":2,"patchSize":3,"patchCrc32":4,"targetCrc32":5,"patch":"patches/a")")},
        {"a text CRC",
            entry(R"("baseCrc32":"1","baseSize":2,"patchSize":3,"patchCrc32":4,"targetCrc32":5,"patch":"patches/a")")},
        {"two patches for one base",
            R"({"format":1,"files":{"a.bin":[)"
            "{" +
                good +
                R"("patches/a")"
                "},{" +
                good +
                R"("patches/b")"
                "}]}}"},
    };
    // Only PatchIndexError will do; an exception of another type let through from the parsing
    // fails the case. 4294967296 is 2^32, one more than the largest CRC the test above accepts,
    // and the two patches for one base share both CRC and size, so nothing could choose between
    // them.
    for (const Case& c : cases)
        EXPECT_THROW(ParsePatchIndex(BytesOf(c.text)), PatchIndexError) << c.what << ": " << c.text;
}

} // namespace
