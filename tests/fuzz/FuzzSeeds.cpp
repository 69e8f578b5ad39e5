// Writes the seed corpus of every fuzz target with the project's own writers, so no binary
// seed is checked in that nobody can regenerate. Usage: fuzz_seeds OUTPUT_FOLDER
#include "PatchFuzzBase.h"

#include "delta/PatchIndex.h"
#include "delta/PatchMaker.h"
#include "storage/FileVersion.h"
#include "storage/ReleaseManifest.h"
#include "support/TestPictures.h"
#include "tools/ScrambledPackWriter.h"
#include "support/TestZip.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Replaces a seed of the same name, so a second run over the same output folder refreshes the
// corpus. Files under other names stay where they are.
void Write(const fs::path& folder, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const fs::path& folder, const std::string& name, const std::string& text)
{
    Write(folder, name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void VersionLists(const fs::path& folder)
{
    Write(folder, "empty", GameAsset::EncodeFileVersion({}, 0xB7));
    Write(folder, "one",
        GameAsset::EncodeFileVersion(
            {{"common/a.txt", {.size = 25, .crc = 0x1a2b3c4d, .name = "common/a.txt"}}}, 0xB7));
    GameAsset::VersionDictionary many;
    // The running number keeps all 300 names distinct while i % 7 spreads them over dir0 to dir6.
    // For i = 10 the entry is common/dir3/file10.bytes with size 170 and crc 1000010.
    for (int i = 0; i < 300; ++i) {
        const std::string name = "common/dir" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".bytes";
        // The name is stored twice, as the key and inside the entry, and the two have to agree.
        many[name] = {
            .size = static_cast<std::uint32_t>(i * 17), .crc = static_cast<std::uint32_t>(1000000 + i), .name = name};
    }
    Write(folder, "many", GameAsset::EncodeFileVersion(many, 0xB7));
}

// One entry of each kind: a bare folder, a stored file with multi-byte text, a scene description,
// and a long run of one character that compresses well.
std::vector<TestSupport::ZipEntry> SampleEntries()
{
    return {
        {.name = "folder/", .content = ""},
        {.name = "folder/a.txt", .content = "hello, 你好", .stored = true},
        {.name = "gamemain.scene.json",
            .content = R"({"objects":[{"name":"Root","components":[{"type":"GameMain"}]}]})"},
        {.name = "b.bytes", .content = std::string(5000, 'x')},
    };
}

// Runs once for the asset packages and once for extraction, so both corpora start from the same
// three archives.
void Archives(const fs::path& folder)
{
    Write(folder, "sample", TestSupport::ZipBytes(SampleEntries()));
    // The first name is the one the extraction target asks for as a single entry. The .z01 is an
    // extra part beside it, and common/x.txt belongs to neither.
    Write(folder, "resources",
        TestSupport::ZipBytes({{.name = "assets/android0.zip", .content = "inner"},
            {.name = "assets/android0.z01", .content = "extra"}, {.name = "common/x.txt", .content = "x"}}));
    Write(folder, "empty", TestSupport::ZipBytes({}));
}

void CodePacks(const fs::path& folder)
{
    // Entry "100" matches the name the code pack target passes to ReadPackFiles.
    const std::vector<TestSupport::ZipEntry> entries{
        {.name = "1", .content = "metadata image"},
        {.name = "100", .content = "return {}"},
        {.name = "101", .content = std::string(3000, 'm')},
    };
    const auto archive = TestSupport::ZipBytes(entries);
    Write(folder, "three",
        PreUpdateTools::WriteScrambledPack(archive, 3, {.xorLength = 64, .xorKey = 0xB7, .swapLength = 32}));
    // The stored count says 1 while the archive holds three entries, so count and archive
    // disagree.
    Write(folder, "count-short",
        PreUpdateTools::WriteScrambledPack(archive, 1, {.xorLength = 4000, .xorKey = 0x5A, .swapLength = 9}));
    Write(folder, "plain", PreUpdateTools::WriteScrambledPack(archive, 3, {}));
}

void Pictures(const fs::path& folder)
{
    const auto pixels = TestSupport::PatternPixels(8, 6);
    Write(folder, "png", TestSupport::EncodePng(8, 6, pixels));
    Write(folder, "jpeg", TestSupport::EncodeJpeg(8, 6, pixels));
    // The picture data stays that of 8 by 6 pixels while the header claims 20000 by 20000, 400
    // million pixels. This leads the fuzzer to code that sizes memory from the declared numbers.
    Write(folder, "png-declares-huge",
        TestSupport::WithDeclaredPngSize(TestSupport::EncodePng(8, 6, pixels), 20000, 20000));
}

void HotFixTables(const fs::path& folder)
{
    WriteText(folder, "modules", R"({"1000":{"1":0,"6":0},"2000":{"3":1}})");
    WriteText(folder, "hooks", "1,2,187007,187008");
    WriteText(folder, "empty-object", "{}");
}

void LaunchConfigurations(const fs::path& folder)
{
    // The byte order mark is written as escapes; the last one ends at '<' because that is no hex
    // digit. Besides plain nodes there is one nested in a group and one with a negative id.
    WriteText(folder, "tips",
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root><tips>"
        "<node type=\"webpath\" id=\"1\" str=\"127.0.0.1:8080/update\"/>"
        "<node type=\"splashtime\" id=\"1\" str=\"2.5\"/>"
        "<node type=\"loading\" id=\"3\" str=\"下载中 {0}%\"/>"
        "<group><node type=\"loading\" id=\"2003\" str=\"downloading {0}%\"/></group>"
        "<node type=\"error\" id=\"-2\" str=\"x\"/></tips></root>");
    // Wrong in several ways at once: the root is never closed, one id isn't a number, and each
    // node lacks an attribute.
    WriteText(folder, "bad", "<root><node type=\"a\" id=\"x\"/><node id=\"1\" str=\"s\"/>");
}

void UpdateInfoAnswers(const fs::path& folder)
{
    // Data is a string that itself holds JSON, so it takes a second parse. The raw literal keeps
    // the backslashes that escape the inner quotes.
    WriteText(folder, "accepted",
        R"({"ErrorCode":0,"Data":"{\"loginhost\":\"l.example\",\"chargehost\":\"c.example\",\"cdn\":\"http://127.0.0.1:1/cdn/\",\"language\":2,\"devopsdata\":\"x\"}"})");
    // The host list mixes a usable https address with a number and an ftp address, which exercises
    // the choice made per element.
    WriteText(folder, "fallback-hosts",
        R"({"ErrorCode":0,"Data":"{\"loginhost\":\"l\",\"chargehost\":\"c\",\"cdn\":\"http://a/c\",\"cdnlist\":[\"https://b/c\",7,\"ftp://x\"]}"})");
    // Here the error code is a string padded with blanks instead of a number; the next seed has an
    // object where Data is otherwise a string.
    WriteText(folder, "rejected", R"({"ErrorCode":" 17 ","Data":""})");
    WriteText(folder, "object-data", R"({"ErrorCode":0,"Data":{"cdn":"x"}})");
}

void ReleaseManifests(const fs::path& folder)
{
    GameAsset::ReleaseManifest manifest{.releaseNumber = 1700000000, .expiresAt = 1702592000, .files = {}};
    // Has to be written before the files are added, since the same manifest object then grows into
    // the second seed.
    WriteText(folder, "empty", GameAsset::EncodeReleaseManifest(manifest));
    // Size, CRC-32 and SHA-256 all describe the five bytes of "hello", so the entry is consistent
    // in itself.
    manifest.files["data/a.txt"] = {.size = 5,
        .crc = 0x3610a686,
        .sha256 = Tessera::Common::Sha256Of(std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'})};
    manifest.files["android/gcode.pak"] = {.size = 0, .crc = 0, .sha256 = {}};
    WriteText(folder, "two-files", GameAsset::EncodeReleaseManifest(manifest));
}

void LuaChunks(const fs::path& folder)
{
    WriteText(folder, "component",
        "engine.register_component('Spin', { awake = function(self) self.n = 0 end,\n"
        "  update = function(self, dt) self.n = self.n + dt end, destroy = function(self) print(self.name) end })\n");
    WriteText(folder, "scene",
        "engine.register_scene('s', function(scene) local o = scene:create_object('a')\n"
        "  scene:create_object('b', o):add_component('Spin', { x = { 1, 2 } }) end)\n");
    // Covers string methods, including a plain search: with `true` as the last argument, 'b+' is
    // literal text, which doesn't occur in the doubled string, so find gives nil.
    WriteText(folder, "strings",
        "local s = ('ab'):rep(10, ',') for k, v in s:gmatch('(%w+),?') do end\n"
        "return s:gsub('a', '%0%0'):find('b+', 1, true)\n");
    // The __index function answers for the missing key, so t[21] is 42. pcall gives false and the
    // error table instead of stopping the chunk.
    WriteText(folder, "tables",
        "local t = setmetatable({}, { __index = function(t, k) return k * 2 end })\n"
        "return t[21], collectgarbage('count'), pcall(error, { code = 1 })\n");
    // utf8.codes walks five code points here although the text takes six bytes.
    WriteText(folder, "text",
        "local n = 0 for _, c in utf8.codes('héllo') do n = n + c end\n"
        "return n, load('return 3')(), table.concat({ 1, 2, 3 }, '-'), string.format('%5.2f', math.pi)\n");
}

void ResumeRecords(const fs::path& folder)
{
    WriteText(folder, "kept",
        R"({"url":"http://127.0.0.1/a.bin","savePath":"a.bin","validator":"\"v1\"","total":100,"length":10,"crc32":0,"body":"x.body"})");
    // The crc32 has far more digits than a 64-bit integer can hold, which tests the number's range
    // check rather than its syntax.
    WriteText(folder, "out-of-range",
        R"({"url":"http://127.0.0.1/a.bin","validator":"v","total":100,"length":10,"crc32":3333333333333333333333331})");
    // The body name climbs two folders up, as a tampered record might.
    WriteText(folder, "traversal", R"({"validator":"v","total":100,"length":10,"crc32":1,"body":"../../a.bin"})");
}

void ResponseHeaders(const fs::path& folder)
{
    // The range starts at byte 10 and runs to 99 inclusive, 90 bytes of 100, which fits the ten
    // bytes the "kept" resume record already has.
    WriteText(
        folder, "partial", "HTTP/1.1 206 Partial Content\r\nETag: \"v1\"\r\nContent-Range: bytes 10-99/100\r\n\r\n");
    // Two header blocks follow each other, as when a redirect is followed, so values from the
    // first must be told apart from the final answer's.
    WriteText(
        folder, "redirect", "HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\nHTTP/1.1 200 OK\r\nLast-Modified: x\r\n\r\n");
    // The range starts after it ends and both ends lie beyond the total of 5; the header name is
    // in lower case.
    WriteText(folder, "bad-range", "HTTP/1.1 206 x\r\ncontent-range: bytes 99-10/5\r\n\r\n");
}

} // namespace

void PatchIndexes(const fs::path& folder)
{
    using Tessera::Delta::PatchPath;
    WriteText(folder, "empty", Tessera::Delta::PatchIndexText({}));
    // Two old versions of one file, with CRCs 1 and 2, lead to the same target 9. The numbers
    // given to PatchPath repeat each entry's baseCrc32 and targetCrc32 and must change with them.
    WriteText(folder, "two",
        Tessera::Delta::PatchIndexText({{"data/a.json",
            {{.baseCrc32 = 1,
                 .baseSize = 10,
                 .patch = PatchPath("data/a.json", 1, 9),
                 .patchSize = 3,
                 .patchCrc32 = 7,
                 .targetCrc32 = 9},
                {.baseCrc32 = 2,
                    .baseSize = 12,
                    .patch = PatchPath("data/a.json", 2, 9),
                    .patchSize = 4,
                    .patchCrc32 = 8,
                    .targetCrc32 = 9}}}}));
}

void Patches(const fs::path& folder)
{
    const std::vector<std::uint8_t> base = FuzzSupport::PatchFuzzBase();
    std::vector<std::uint8_t> edited = base;
    // Needs a base of at least 1100 bytes; a shorter one would be written past its end.
    for (std::size_t i = 1000; i < 1100; ++i)
        edited[i] = '#';
    // Copies from `base`, not from `edited`, because a vector can't insert a range of its own
    // elements. The result is 500 bytes longer than the base.
    edited.insert(edited.end(), base.begin(), base.begin() + 500);
    Write(folder, "edited", Tessera::Delta::MakePatch(base, edited));
    Write(folder, "same", Tessera::Delta::MakePatch(base, base));
    // The target is empty, so this patch turns a non-empty base into nothing.
    Write(folder, "empty-result", Tessera::Delta::MakePatch(base, {}));
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 1;
    }
    // Every corpus gets a subfolder of its own, because the seeds reuse names such as "empty" and
    // would otherwise overwrite one another.
    const fs::path out = argv[1];
    VersionLists(out / "version_list");
    Archives(out / "asset_package");
    Archives(out / "extraction");
    CodePacks(out / "code_pack");
    HotFixTables(out / "hotfix_tables");
    Pictures(out / "picture");
    LaunchConfigurations(out / "launch_configuration");
    UpdateInfoAnswers(out / "update_info_answer");
    LuaChunks(out / "lua_chunk");
    ReleaseManifests(out / "release_manifest");
    ResumeRecords(out / "resume_record");
    ResponseHeaders(out / "response_headers");
    PatchIndexes(out / "patch_index");
    Patches(out / "patch_apply");
    return 0;
}
