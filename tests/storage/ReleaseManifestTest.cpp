/*
 * Checks the release manifest in both directions: encoding and decoding must give back an equal
 * value, and malformed text must raise ReleaseManifestError with a message that says what is
 * wrong. A further test compares a server's file list with a manifest through ListMatchesManifest,
 * which reports the first mismatch as text. TwoFiles supplies the valid manifest for the round
 * trip and the comparison, while File builds JSON around a single entry for the refusals.
 */
#include "storage/ReleaseManifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using GameAsset::ReleaseManifest;
using GameAsset::ReleaseManifestError;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The values sit at the edges of their types: the release number is the largest 64-bit unsigned
// value, one checksum is the largest 32-bit value, and the other file has size and checksum zero.
// A decoder that went through a signed or floating-point number would lose the release number.
ReleaseManifest TwoFiles()
{
    ReleaseManifest manifest{.releaseNumber = 18446744073709551615ull, .expiresAt = 1798761600, .files = {}};
    manifest.files["data/a.txt"] = {.size = 5, .crc = 0xFFFFFFFF, .sha256 = Tessera::Common::Sha256Of(Bytes("hello"))};
    manifest.files["backgrounds/b.png"] = {.size = 0, .crc = 0, .sha256 = Tessera::Common::Sha256Of({})};
    return manifest;
}

// Has the right length and only hexadecimal digits, so an entry using it is refused for its size
// or missing crc and not for its hash.
const std::string kSha = std::string(64, 'a');

// Wraps the entry in an otherwise valid manifest under the name "a", so a refusal can only come
// from the entry itself.
std::string File(const std::string& entry)
{
    return R"({"format":1,"release":3,"expires":10,"files":{"a":)" + entry + "}}";
}

} // namespace

TEST(ReleaseManifestTest, WhatIsWrittenReadsBackWithTheExtremesOfEachField)
{
    const ReleaseManifest manifest = TwoFiles();
    // The second argument is the largest number of files allowed. It equals the two files present,
    // so a manifest exactly at the limit must be accepted.
    EXPECT_EQ(GameAsset::DecodeReleaseManifest(Bytes(GameAsset::EncodeReleaseManifest(manifest)), 2), manifest);
    // Compares with a written-out digest of "hello", because the round trip alone would also pass
    // if hashing were consistently wrong.
    EXPECT_EQ(Tessera::Common::Sha256Hex(manifest.files.at("data/a.txt").sha256),
        "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    EXPECT_EQ(GameAsset::ManifestFileName("Android"), "ManifestAndroid.json");
    EXPECT_EQ(GameAsset::UtcTimeText(1798761600), "2027-01-01 00:00:00 UTC");
}

TEST(ReleaseManifestTest, AManifestOfTheWrongFormIsRefused)
{
    // Each reason is a part of the expected message, not all of it. The size 4294967296 is 2^32,
    // one more than an unsigned 32-bit field can hold.
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } kCases[] = {
        {"empty", "", "not JSON"},
        {"cut short", R"({"format":1,"release":)", "not JSON"},
        {"an array", "[1]", "not a JSON object"},
        {"another format", R"({"format":2,"release":1,"expires":1,"files":{}})", "the format is not 1"},
        {"no release", R"({"format":1,"expires":1,"files":{}})", "\"release\" is missing"},
        {"negative release", R"({"format":1,"release":-1,"expires":1,"files":{}})",
            "the release number is not a whole number"},
        {"release as text", R"({"format":1,"release":"7","expires":1,"files":{}})",
            "the release number is not a whole number"},
        {"fractional expiry", R"({"format":1,"release":1,"expires":1.5,"files":{}})",
            "the expiry time is not a whole number"},
        {"files as a list", R"({"format":1,"release":1,"expires":1,"files":[]})", "\"files\" is not an object"},
        {"entry not an object", File("5"), "the entry \"a\" is not an object"},
        {"size beyond 32 bits", File(R"({"size":4294967296,"crc":1,"sha256":")" + kSha + "\"}"), "the size of \"a\""},
        {"no crc", File(R"({"size":1,"sha256":")" + kSha + "\"}"), "\"crc\" is missing"},
        {"short sha256", File(R"({"size":1,"crc":1,"sha256":"abcd"})"),
            "the sha256 of \"a\" is not 64 hexadecimal digits"},
        {"sha256 not hex", File(R"({"size":1,"crc":1,"sha256":")" + std::string(64, 'g') + "\"}"),
            "not 64 hexadecimal digits"},
        {"more files than allowed", R"({"format":1,"release":1,"expires":1,"files":{"a":{},"b":{}}})",
            "more than 1 files"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        try {
            // The limit is one file. In the last case the entries "a" and "b" also lack their
            // fields, yet the message must be about the count, so the limit is reported ahead of
            // faults in the entries.
            GameAsset::DecodeReleaseManifest(Bytes(c.text), 1);
            ADD_FAILURE() << "accepted";
        } catch (const ReleaseManifestError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}

TEST(ReleaseManifestTest, AServerListMatchesOnlyWithTheSameNamesSizesAndChecksums)
{
    const ReleaseManifest manifest = TwoFiles();
    // Built from the manifest itself, so the unchanged list matches and each case fails only
    // through the one change it makes.
    GameAsset::VersionDictionary list;
    for (const auto& [name, entry] : manifest.files)
        list[name] = {.size = entry.size, .crc = entry.crc, .name = name};
    // The added names sort before and after both existing ones, and each existing file is left out
    // once. Extra or missing names are thus tried at both ends of the sorted order, where a
    // comparison walking two lists side by side could stop too soon.
    const struct {
        const char* name;
        std::function<void(GameAsset::VersionDictionary&)> change;
        const char* why; // empty: matches
    } kCases[] = {
        {"the same", [](auto&) {}, ""},
        {"another crc", [](auto& l) { l["data/a.txt"].crc = 1; }, "\"data/a.txt\" differs from the manifest"},
        {"another size", [](auto& l) { l["backgrounds/b.png"].size = 9; },
            "\"backgrounds/b.png\" differs from the manifest"},
        {"a file added first", [](auto& l) { l["a/first"] = {.size = 1, .crc = 1, .name = "a/first"}; },
            "\"a/first\" is in the server list but not"},
        {"a file added last", [](auto& l) { l["z/last"] = {.size = 1, .crc = 1, .name = "z/last"}; },
            "\"z/last\" is in the server list but not"},
        {"a file left out", [](auto& l) { l.erase("data/a.txt"); },
            "\"data/a.txt\" is in the manifest but not in the server list"},
        {"the first left out", [](auto& l) { l.erase("backgrounds/b.png"); },
            "\"backgrounds/b.png\" is in the manifest but not"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Every case changes its own copy; otherwise one case's edit would still be there in the
        // next.
        auto changed = list;
        c.change(changed);
        std::string why;
        // A match is expected exactly when the case gives no reason; a given reason must occur
        // somewhere in the reported text.
        EXPECT_EQ(GameAsset::ListMatchesManifest(changed, manifest, why), std::string(c.why).empty());
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}
