/*
 * Tests how code packs are numbered, written and refused. Packs that should be valid are written
 * to a temporary folder and read back through FileStreamManager, the launcher's asynchronous
 * reader, so writer and reader are checked against each other. The manager is a process-wide
 * singleton, which the fixture restarts before a test and shuts down after it. Its deliveries are
 * recorded as text lines, which makes their order and counts comparable in one expectation.
 */
#include "tools/CodePackWriter.h"

#include "fileio/FileStreamManager.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "tools/FileOutput.h"
#include "tools/ReleaseInputError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using PreUpdateTools::CodePackEntry;
using PreUpdateTools::LuaModuleSource;
using PreUpdateTools::ReleaseInputError;
using Tessera::GameAssets::AsyncFileOperate;
using Tessera::GameAssets::AsyncFileOperateCallback;
using Tessera::GameAssets::FileStreamManager;
using TestSupport::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

class CodePackWriterTest : public ::testing::Test {
protected:
    // Requests left over from another test are discarded, so they cannot add deliveries to this
    // one.
    void SetUp() override { FileStreamManager::Instance().DiscardAllAndRestart(); }
    void TearDown() override { FileStreamManager::Instance().OnDestory(); }

    // Reads the pack at `name` the way the launcher does (read-all) and returns one line per
    // delivery, "progress <curNum>/<maxNum> <entry>=<bytes>" or "callback …".
    std::vector<std::string> ReadAll(const std::string& name, std::size_t expectedDeliveries)
    {
        std::vector<std::string> lines;
        const auto describe = [](const AsyncFileOperateCallback& r) {
            return std::to_string(r.curNum) + "/" + std::to_string(r.maxNum) + " " + r.resName + "=" +
                (r.bytes ? std::string(r.bytes->begin(), r.bytes->end()) : "<none>");
        };
        auto request = std::make_shared<AsyncFileOperate>();
        request->LoadPath = dir.str();
        request->zipName = name;
        // Asks for the whole pack instead of a single entry, which gives one progress call per
        // entry.
        request->zipReadAll = true;
        request->progress = [&](const AsyncFileOperateCallback& r) { lines.push_back("progress " + describe(r)); };
        request->callback = [&](const AsyncFileOperateCallback& r) { lines.push_back("callback " + describe(r)); };
        FileStreamManager::Instance().AddFileOperate(request);
        // The recorder lines are filled while ProcessMsg is being polled here. Waiting stops as
        // soon as the expected number is reached, so the caller has to count progress and callback
        // deliveries together.
        EXPECT_TRUE(TestSupport::WaitUntil([&] {
            FileStreamManager::Instance().ProcessMsg();
            return lines.size() >= expectedDeliveries;
        })) << "the pack was not delivered";
        return lines;
    }

    // The folder the packs are written to, and the LoadPath of the read requests.
    TempDir dir;
};

// Images are numbered from 1 and Lua modules from 100, so two of each give 1, 2, 100 and 101.
TEST_F(CodePackWriterTest, EntriesAreNumberedImagesFirstAndReadBackInOrder)
{
    const std::vector<Bytes> images{BytesOf("image-one"), BytesOf("image-two")};
    const std::vector<LuaModuleSource> modules{
        {.source = "local a = 1", .origin = "a.lua"}, {.source = "return {}", .origin = "b.lua"}};
    const auto entries = PreUpdateTools::NumberCodePackEntries(images, modules);
    std::vector<std::string> names;
    for (const CodePackEntry& entry : entries)
        names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"1", "2", "100", "101"}));

    PreUpdateTools::WriteWholeFile(dir / "gcode.pak", PreUpdateTools::WriteCodePack(entries));
    // Four entries give four progress lines plus one final callback, five deliveries in all; the
    // callback repeats the last entry.
    EXPECT_EQ(ReadAll("gcode.pak", 5),
        (std::vector<std::string>{
            "progress 1/4 1=image-one",
            "progress 2/4 2=image-two",
            "progress 3/4 100=local a = 1",
            "progress 4/4 101=return {}",
            "callback 4/4 101=return {}",
        }));
}

// The header's entry count may differ from the real number of entries, and scrambling must not
// change what is read. Three entries under a count of 2 are delivered as three progress lines and
// two callbacks.
TEST_F(CodePackWriterTest, AGivenEntryCountAndScrambleReachTheReader)
{
    // The names are written as given: a.dll shows that WriteCodePack does not insist on numbers.
    const std::vector<CodePackEntry> entries{{"1", BytesOf("x")}, {"a.dll", BytesOf("y")}, {"100", BytesOf("z")}};
    // No scrambling, a very short one, and lengths of 60000, far beyond the size of this tiny
    // pack, to cover the case where scrambling runs past the end.
    const PreUpdateTools::PackScramble scrambles[] = {
        {}, {.xorLength = 1, .xorKey = 0xFF, .swapLength = 2}, {60000, 0x33, 60000}};
    int n = 0;
    for (const auto& scramble : scrambles) {
        // Each scramble gets a file of its own, pack0.pak to pack2.pak.
        const std::string name = "pack" + std::to_string(n++) + ".pak";
        PreUpdateTools::WriteWholeFile(dir / name, PreUpdateTools::WriteCodePack(entries, scramble, 2));
        // A count of 2 completes the request at the second entry and again at the third.
        EXPECT_EQ(ReadAll(name, 5),
            (std::vector<std::string>{
                "progress 1/2 1=x",
                "progress 2/2 a.dll=y",
                "callback 2/2 a.dll=y",
                "progress 3/2 100=z",
                "callback 3/2 100=z",
            }))
            << name;
    }
}

TEST_F(CodePackWriterTest, RefusesWhatAPackCannotCarry)
{
    // Images start at 1, so the hundredth would be named 100, the number of the first Lua module.
    // It is refused even though no modules are given.
    const std::vector<Bytes> tooManyImages(100, BytesOf("image"));
    EXPECT_THROW(PreUpdateTools::NumberCodePackEntries(tooManyImages, {}), std::invalid_argument);
    // Entries are found by name, so a repeated name is refused instead of being written twice.
    const std::vector<CodePackEntry> twice{{"1", BytesOf("a")}, {"1", BytesOf("b")}};
    EXPECT_THROW(PreUpdateTools::WriteCodePack(twice), std::invalid_argument);
}

// Modules are compiled while the entries are numbered, so a broken script stops the build and not
// the launcher.
TEST_F(CodePackWriterTest, ALuaModuleThatDoesNotCompileIsRefusedWithItsPathAndTheReason)
{
    struct Case {
        std::string source;
        std::string reason; // part of the compiler's message
    };
    // An incomplete statement, a function without its end, and a text starting with the escape
    // byte that marks precompiled Lua, which must be refused because source text is required.
    const Case cases[] = {
        {"local = 1", "<name> expected"},
        {"function f() return", "'end' expected"},
        {"\x1bLua precompiled", "attempt to load a binary chunk"},
    };
    for (const auto& c : cases) {
        const LuaModuleSource module{.source = c.source, .origin = dir / "broken.lua"};
        try {
            // The single module is viewed as a span of length one, so no vector is needed.
            PreUpdateTools::NumberCodePackEntries({}, std::span(&module, 1));
            ADD_FAILURE() << "accepted: " << c.source;
        } catch (const ReleaseInputError& error) {
            EXPECT_EQ(error.path(), dir / "broken.lua");
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(PreUpdateTools::ReadLuaModule(dir / "absent.lua"), ReleaseInputError);
    // The source must come back unchanged, comment included; checking compiles it without running
    // it.
    TestSupport::WriteFile(dir / "fine.lua", "return 1 -- runs nothing while checked: error('never')");
    EXPECT_EQ(PreUpdateTools::ReadLuaModule(dir / "fine.lua").source,
        "return 1 -- runs nothing while checked: error('never')");
}

} // namespace
