/*
 * Turns metadata images and Lua source into the bytes of a code pack. Module files are read and
 * test-compiled, images and modules are numbered into named entries, and the entries are zipped,
 * counted and scrambled. Numbering compiles each module again, so text that came from memory meets
 * the same test as text read from disk. Packing looks at the number and names of the entries, not
 * at their content.
 */
#include "tools/CodePackWriter.h"

#include "tools/FileOutput.h"
#include "tools/ReleaseInputError.h"
#include "tools/ZipWriter.h"

#include <lua.hpp>

#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>

namespace PreUpdateTools {
namespace {

struct LuaStateClose {
    void operator()(lua_State* state) const { lua_close(state); }
};

} // namespace

LuaModuleSource ReadLuaModule(const std::filesystem::path& file)
{
    // Declared outside the try block, so that just the read error is translated; a compile error
    // from CheckLuaModule already names the file.
    std::vector<std::uint8_t> bytes;
    try {
        bytes = ReadWholeFile(file);
    } catch (const std::system_error& error) {
        throw ReleaseInputError(file, std::string("cannot be read: ") + error.what());
    }
    LuaModuleSource module{.source = std::string(bytes.begin(), bytes.end()), .origin = file};
    CheckLuaModule(module);
    return module;
}

void CheckLuaModule(const LuaModuleSource& module)
{
    const std::unique_ptr<lua_State, LuaStateClose> state(luaL_newstate());
    if (!state)
        throw std::bad_alloc();
    // The leading "=" makes Lua use the rest as the chunk name unchanged, so an error reads like
    // "main.lua:3: ..." instead of quoting the source.
    const std::string chunkName = "=" + module.origin.filename().string();
    // Text only: a code pack carries source, never precompiled chunks.
    if (luaL_loadbufferx(state.get(), module.source.data(), module.source.size(), chunkName.c_str(), "t") != LUA_OK) {
        // The message belongs to the Lua state. It is copied into the exception before unwinding
        // closes that state.
        const char* message = lua_tostring(state.get(), -1);
        throw ReleaseInputError(
            module.origin, std::string("does not compile: ") + (message ? message : "unknown error"));
    }
}

std::vector<CodePackEntry> NumberCodePackEntries(
    std::span<const std::vector<std::uint8_t>> metadataImages, std::span<const LuaModuleSource> modules)
{
    if (metadataImages.size() > static_cast<std::size_t>(kLastMetadataImageNumber))
        throw std::invalid_argument(
            "a code pack holds at most " + std::to_string(kLastMetadataImageNumber) + " metadata images");
    std::vector<CodePackEntry> entries;
    int number = 1;
    for (const auto& image : metadataImages)
        entries.push_back(CodePackEntry{.name = std::to_string(number++), .bytes = image});
    // Modules start at 100 however few images there are: two images and two modules are named "1",
    // "2", "100" and "101".
    number = kFirstCodeModuleNumber;
    for (const LuaModuleSource& module : modules) {
        CheckLuaModule(module);
        entries.push_back(CodePackEntry{.name = std::to_string(number++),
            .bytes = std::vector<std::uint8_t>(module.source.begin(), module.source.end())});
    }
    return entries;
}

std::vector<std::uint8_t> WriteCodePack(
    std::span<const CodePackEntry> entries, const PackScramble& scramble, std::optional<std::uint16_t> entryCount)
{
    if (entries.size() > std::numeric_limits<std::uint16_t>::max())
        throw std::invalid_argument("a code pack counts at most 65535 entries");
    std::set<std::string> names;
    std::vector<ZipFileEntry> files;
    for (const CodePackEntry& entry : entries) {
        if (!names.insert(entry.name).second)
            throw std::invalid_argument("two code pack entries are named " + entry.name);
        files.push_back(ZipFileEntry{.name = entry.name, .bytes = entry.bytes});
    }
    // The size check above keeps this cast from truncating. A given count replaces the real one
    // without being compared with it.
    const auto count = entryCount.value_or(static_cast<std::uint16_t>(entries.size()));
    return WriteScrambledPack(ZipArchiveBytes(files), count, scramble);
}

} // namespace PreUpdateTools
