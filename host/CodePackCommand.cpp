#include "host/Commands.h"
#include "host/HostFiles.h"

#include "engine/zip/ZipArchive.h"
#include "fileio/ScrambledPack.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <charconv>
#include <memory>

namespace PreUpdateHost {

namespace {

using Tessera::GameAssets::ScrambledPack;

// Far above any real code pack; keeps a wrong argument from filling the memory.
constexpr std::uint64_t kLargestCodePack = 1ull << 30;

// How a launch treats an entry: numbers up to 99 are metadata images of compiled modules,
// larger numbers Lua code modules, anything else is refused with an alert.
std::string EntryRole(const std::string& name)
{
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (name.empty() || error != std::errc() || end != name.data() + name.size())
        return "not a number: a launch refuses it";
    return number <= 99 ? "metadata image" : "code module";
}

struct ListOptions {
    std::string file;
};

int ListCodePack(const ListOptions& options, Console& console)
{
    std::vector<std::uint8_t> bytes = ReadInputFile(options.file, kLargestCodePack);
    if (bytes.size() < ScrambledPack::kMinimumFileBytes)
        throw UsageError(fmt::format("{}: {} bytes is too short for a code pack (at least {})", options.file, bytes.size(),
                                     ScrambledPack::kMinimumFileBytes));
    const std::array<std::uint8_t, ScrambledPack::kHeaderBytes> header{bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]};
    std::vector<std::uint8_t> body(bytes.begin() + ScrambledPack::kHeaderBytes, bytes.end());
    const std::size_t bodyBytes = body.size();
    const ScrambledPack pack = ScrambledPack::FromHeaderAndBody(header, std::move(body));

    console.out << fmt::format("code pack {} ({} bytes)\n", PrintableName(options.file), bytes.size());
    console.out << fmt::format("header: xor length {}, xor key 0x{:02X}, swap length {} (body {} bytes)\n", pack.header().xorLength,
                               pack.header().xorKey, pack.header().swapLength, bodyBytes);
    try {
        const auto archive = EngineHost::ZipArchive::OpenMemoryView(pack.archive());
        std::size_t files = 0;
        std::string lines;
        for (std::uint64_t index = 0; index < archive.EntryCount(); ++index) {
            const EngineHost::ZipEntryInfo entry = archive.Entry(index);
            if (!entry.isFile) {
                lines += fmt::format("  {}  folder, skipped by a launch\n", PrintableName(entry.name));
                continue;
            }
            ++files;
            lines += fmt::format("  {}  {} bytes ({} stored)  {}\n", PrintableName(entry.name), entry.size, entry.compressedSize,
                                 EntryRole(entry.name));
        }
        console.out << fmt::format("entry count: {} ({} file entries in the archive)\n", pack.entryCount(), files);
        console.out << lines;
        if (pack.entryCount() != files)
            console.err << fmt::format("warning: the entry count {} differs from the {} file entries: a launch {}\n", pack.entryCount(), files,
                                       pack.entryCount() > files || pack.entryCount() == 0 ? "never finishes loading the code"
                                                                                           : "starts the game scene more than once");
    } catch (const EngineHost::ZipArchiveError& error) {
        throw UsageError(fmt::format("{}: the unscrambled body is not a zip archive: {}", options.file, error.what()));
    }
    return kExitSuccess;
}

} // namespace

void AddCodePackCommands(CLI::App& program, CommandAction& selected)
{
    CLI::App* codepack = program.add_subcommand("codepack", "Build and inspect code packs (<platform>/gcode.pak)");
    codepack->require_subcommand(1);

    auto list = std::make_shared<ListOptions>();
    CLI::App* listCommand = codepack->add_subcommand("list", "Print a code pack's header fields, its entry count and every entry with its size");
    listCommand->add_option("FILE", list->file, "The code pack file")->required();
    listCommand->footer("Example:\n  preupdate codepack list release/content/android/gcode.pak");
    listCommand->callback([list, &selected] { selected = [list](Console& console) { return ListCodePack(*list, console); }; });
}

} // namespace PreUpdateHost
