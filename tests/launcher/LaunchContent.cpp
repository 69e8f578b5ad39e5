/*
 * Builds in memory the files that the launcher's tests place on a device or a server, and returns
 * their raw bytes as strings. Several of them only work together: the scene package names the
 * component GameMain, the Lua module registers it, and that module in turn calls answer() of the
 * compiled test module whose image is written here. A name changed in one of them has to be
 * changed in the others. Text turns the byte vectors of the various writers into the common string
 * form.
 */
#include "LaunchContent.h"

#include "engine/code/MetadataImage.h"
#include "storage/FileVersion.h"
#include "storage/Utility.h"
#include "support/TestPictures.h"
#include "support/TestZip.h"
#include "tools/CodePackWriter.h"

#include <zlib.h>

namespace LauncherTests {

using namespace EngineHost;

namespace {

constexpr const char* kTestModule = "LauncherTestUtility";

// The returned 1 tells Lua how many results were pushed; the result itself is the 42 that tests
// look for in "GameMain started 42".
int Answer(lua_State* L)
{
    lua_pushinteger(L, 42);
    return 1;
}

} // namespace

// TestModuleImage writes its image from this same description, so the image cannot name a function
// that the compiled module lacks.
Code::NativeModule LauncherTestModule() { return {kTestModule, {{"answer", &Answer}}}; }

std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The 0 starts a new checksum. The length is narrowed to zlib's uInt, which is ample for test
// files.
std::uint32_t Crc(const std::string& bytes)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The same files give the same bytes, which lets tests compare a cached list with a newly built
// one. The encoder takes a one-byte key, so only the low 8 bits of XORKey go in.
std::string VersionListOf(const std::map<std::string, std::string>& files)
{
    GameAsset::VersionDictionary list;
    for (const auto& [name, content] : files)
        list[name] = {static_cast<std::uint32_t>(content.size()), Crc(content), name};
    return Text(GameAsset::EncodeFileVersion(list, static_cast<std::uint8_t>(GameAsset::Utility::XORKey & 0xFF)));
}

std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::vector<TestSupport::ZipEntry> zip;
    for (const auto& [name, content] : entries)
        zip.push_back({name, content});
    return Text(TestSupport::ZipBytes(zip));
}

// The count is passed on as given and not taken from the entries, so a test can write a pack that
// announces 0 or 3 files and holds 2.
std::string CodePackOf(const std::vector<std::pair<std::string, std::string>>& entries, std::uint16_t count)
{
    std::vector<PreUpdateTools::CodePackEntry> pack;
    for (const auto& [name, content] : entries)
        pack.push_back({name, std::vector<std::uint8_t>(content.begin(), content.end())});
    return Text(PreUpdateTools::WriteCodePack(pack, PreUpdateTools::kDefaultPackScramble, count));
}

std::string GameScenePackage()
{
    return ZipOf({{"gamemain.scene.json", R"({"objects":[{"name":"GameRoot","components":[{"type":"GameMain"}]}]})"}});
}

// The require runs while the module loads, so the test module has to be registered by then.
// answer() is called later, in the component's start step.
std::string GameMainModule()
{
    return "local utility = require('LauncherTestUtility')\n"
           "engine.register_component('GameMain', { start = function(self) engine.log('GameMain started ' .. "
           "utility.answer()) end })\n";
}

std::string TestModuleImage() { return Text(Code::WriteMetadataImage(LauncherTestModule())); }

std::string SplashPicture() { return Text(TestSupport::EncodePng(8, 8, TestSupport::PatternPixels(8, 8))); }

// Both parameters go into the XML unescaped, so they must be valid there as they stand. The extra
// nodes come last, and since the last node of a type and id wins, they can also replace a tip
// listed here.
std::string Configuration(const std::string& webpath, const std::string& extraNodes)
{
    return R"(<?xml version="1.0" encoding="utf-8"?><config><tips>)"
           "<node type=\"webpath\" id=\"1\" str=\"" +
        webpath +
        "\"/>"
        R"(<node type="loading" id="1" str="初始化游戏"/>)"
        R"(<node type="loading" id="2" str="加载代码"/>)"
        R"(<node type="loading" id="3" str="已下载{0}%"/>)"
        R"(<node type="loading" id="4" str="需要下载{0}MB"/>)"
        R"(<node type="loading" id="5" str="下载失败,请退出重试"/>)"
        R"(<node type="loading" id="6" str="网络错误,请检查网络"/>)"
        R"(<node type="loading" id="7" str="检查更新"/>)"
        R"(<node type="extract" id="1" str="抽取资源"/>)"
        R"(<node type="extract" id="2" str="解压资源"/>)"
        R"(<node type="error" id="1" str="网络出错"/>)"
        R"(<node type="error" id="2" str="代码加载失败"/>)"
        R"(<node type="error" id="3" str="解压失败"/>)" +
        extraNodes + "</tips></config>";
}

} // namespace LauncherTests
