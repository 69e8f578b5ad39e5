/*
 * Implements the `codepack` subcommands that print what a pack holds and build a new one.
 * AddCodePackCommands only describes the command line: the parser fills a shared options struct,
 * and the stored action reads it later, once parsing has succeeded. Listing takes the header off,
 * unscrambles the body and walks it as a zip archive; building reads the named files into entries,
 * lets the pack writer join and scramble them, and writes the result last. Expected failures in
 * both leave as UsageError, whose message names the argument or path.
 */
#include "host/Commands.h"
#include "host/HostFiles.h"

#include "engine/zip/ZipArchive.h"
#include "fileio/ScrambledPack.h"
#include "storage/Utility.h"
#include "tools/CodePackWriter.h"
#include "tools/FileOutput.h"
#include "tools/ReleaseInputError.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>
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
    // from_chars stops at the first character that is no digit, so the end has to be compared too:
    // "12.lua" parses as 12 but ends early and is refused. "+5", " 5" and numbers beyond 32 bits
    // are refused as well.
    if (name.empty() || error != std::errc() || end != name.data() + name.size())
        return "not a number: a launch refuses it";
    return number <= 99 ? "metadata image" : "code module";
}

struct ListOptions {
    std::string file;
};

// Prints the header fields as soon as the pack is unscrambled, before the zip archive is opened.
// With a wrong key or length the user therefore still sees the header next to the error.
int ListCodePack(const ListOptions& options, Console& console)
{
    std::vector<std::uint8_t> bytes = ReadInputFile(options.file, kLargestCodePack);
    if (bytes.size() < ScrambledPack::kMinimumFileBytes)
        throw UsageError(fmt::format("{}: {} bytes is too short for a code pack (at least {})", options.file,
            bytes.size(), ScrambledPack::kMinimumFileBytes));
    // These bytes are indexed without a check of their own, so the length test above has to come
    // first.
    const std::array<std::uint8_t, ScrambledPack::kHeaderBytes> header{
        bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]};
    std::vector<std::uint8_t> body(bytes.begin() + ScrambledPack::kHeaderBytes, bytes.end());
    // Taken now because the next statement moves `body` away, after which its size means nothing.
    const std::size_t bodyBytes = body.size();
    const ScrambledPack pack = ScrambledPack::FromHeaderAndBody(header, std::move(body));

    console.out << fmt::format("code pack {} ({} bytes)\n", PrintableName(options.file), bytes.size());
    console.out << fmt::format("header: xor length {}, xor key 0x{:02X}, swap length {} (body {} bytes)\n",
        pack.header().xorLength, pack.header().xorKey, pack.header().swapLength, bodyBytes);
    try {
        const auto archive = EngineHost::ZipArchive::OpenMemoryView(pack.archive());
        std::size_t files = 0;
        // The entry lines are collected here because the count line printed above them needs the
        // total, which is known only after the walk. An archive that fails halfway prints no
        // partial list.
        std::string lines;
        for (std::uint64_t index = 0; index < archive.EntryCount(); ++index) {
            const EngineHost::ZipEntryInfo entry = archive.Entry(index);
            // Folders are listed but left out of `files`, since the stored entry count is compared
            // with file entries alone.
            if (!entry.isFile) {
                lines += fmt::format("  {}  folder, skipped by a launch\n", PrintableName(entry.name));
                continue;
            }
            ++files;
            lines += fmt::format("  {}  {} bytes ({} stored)  {}\n", PrintableName(entry.name), entry.size,
                entry.compressedSize, EntryRole(entry.name));
        }
        console.out << fmt::format("entry count: {} ({} file entries in the archive)\n", pack.entryCount(), files);
        console.out << lines;
        // With 2 file entries, a stored count of 3 or of 0 gives the "never finishes" text and a
        // count of 1 the "more than once" text. It is a warning only: the exit status stays
        // kExitSuccess, so packs built with a false count can still be listed.
        if (pack.entryCount() != files)
            console.err << fmt::format("warning: the entry count {} differs from the {} file entries: a launch {}\n",
                pack.entryCount(), files,
                pack.entryCount() > files || pack.entryCount() == 0 ? "never finishes loading the code"
                                                                    : "starts the game scene more than once");
    } catch (const EngineHost::ZipArchiveError& error) {
        throw UsageError(fmt::format("{}: the unscrambled body is not a zip archive: {}", options.file, error.what()));
    }
    return kExitSuccess;
}

struct BuildOptions {
    std::string output;
    // Kept as a plain int, wider than the stored 16 bits, so that the range check on the option
    // sees the number as typed.
    std::optional<int> count;
    std::vector<std::string> entries;
    std::optional<std::string> xorKey;
    std::uint16_t xorLength = PreUpdateTools::kDefaultPackScramble.xorLength;
    std::uint16_t swapLength = PreUpdateTools::kDefaultPackScramble.swapLength;
};

// "NAME=FILE", or FILE alone for an entry named as the file.
PreUpdateTools::CodePackEntry ReadEntry(const std::string& argument)
{
    // Only the first "=" splits: "1=a=b" is entry "1" from file "a=b". Without one, "out/100"
    // becomes entry "100". A file whose own path holds "=" must therefore be given in the
    // NAME=FILE form.
    const std::size_t equals = argument.find('=');
    const std::string name =
        equals == std::string::npos ? std::filesystem::path(argument).filename().string() : argument.substr(0, equals);
    const std::string file = equals == std::string::npos ? argument : argument.substr(equals + 1);
    // Runs before the file is read. It also settles the empty name, so the number check below need
    // not test for it.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos)
        throw UsageError(
            fmt::format("{}: the entry name must be a plain name (entries sit at the pack's root)", argument));
    PreUpdateTools::CodePackEntry entry{name, ReadInputFile(file, kLargestCodePack)};
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (error != std::errc() || end != name.data() + name.size())
        throw UsageError(fmt::format(
            "{}: the entry name '{}' is not a number (1-99: metadata images, 100 on: code modules)", argument, name));
    // Only code modules go through the Lua check; metadata images are packed as they are. The
    // file's path goes along with its text.
    if (number > 99)
        PreUpdateTools::CheckLuaModule({std::string(entry.bytes.begin(), entry.bytes.end()), file});
    return entry;
}

// Builds the whole pack in memory and writes it last, so an entry that is refused leaves an
// earlier output file untouched. A UsageError from ReadEntry matches none of the handlers below
// and passes through unchanged.
int BuildCodePack(const BuildOptions& options, Console& console)
{
    std::vector<PreUpdateTools::CodePackEntry> entries;
    try {
        for (const auto& argument : options.entries)
            entries.push_back(ReadEntry(argument));
        const PreUpdateTools::PackScramble scramble{
            options.xorLength, KeyByteOption(options.xorKey, GameAsset::Utility::XORKey), options.swapLength};
        // The cast would wrap 65536 to 0; the 0 to 65535 check on --count keeps such numbers out.
        // No --count stays none, and the message below then prints the number of entries.
        const auto count =
            options.count ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*options.count)) : std::nullopt;
        const auto pack = PreUpdateTools::WriteCodePack(entries, scramble, count);
        PreUpdateTools::WriteWholeFile(options.output, pack);
        console.out << fmt::format("wrote {}: {} entries, entry count {}, {} bytes\n", options.output, entries.size(),
            count ? *count : entries.size(), pack.size());
    } catch (const PreUpdateTools::ReleaseInputError& refused) {
        throw UsageError(refused.what());
    } catch (const std::invalid_argument& refused) {
        throw UsageError(refused.what());
    } catch (const std::system_error& failed) {
        throw UsageError(fmt::format("{}: {}", options.output, failed.what()));
    }
    return kExitSuccess;
}

} // namespace

void AddCodePackCommands(CLI::App& program, CommandAction& selected)
{
    CLI::App* codepack = program.add_subcommand("codepack", "Build and inspect code packs (<platform>/gcode.pak)");
    // Exactly one subcommand has to follow, so `codepack` alone is a parse error and no action
    // gets selected.
    codepack->require_subcommand(1);

    // The parser keeps references to these fields and the action runs after this function has
    // returned. The shared pointer captured by the action keeps the struct alive for both.
    auto list = std::make_shared<ListOptions>();
    CLI::App* listCommand = AddSubcommand(*codepack, selected, "list",
        "Print a code pack's header fields, its entry count and every entry with its size",
        [list](Console& console) { return ListCodePack(*list, console); });
    listCommand->add_option("FILE", list->file, "The code pack file")->required();
    listCommand->footer("Example:\n  preupdate codepack list release/content/android/gcode.pak");

    auto build = std::make_shared<BuildOptions>();
    CLI::App* buildCommand = AddSubcommand(*codepack, selected, "build",
        "Write a code pack: the entries in a zip archive, the entry count, scrambled",
        [build](Console& console) { return BuildCodePack(*build, console); });
    buildCommand
        ->add_option("-o,--output", build->output, "The pack file to write (replaced whole, never half-written)")
        ->required();
    buildCommand->add_option("--count", build->count, "Entry count stored in the pack (default: the number of entries)")
        ->check(CLI::Range(0, 65535));
    // The positional arguments keep their order in the vector, and BuildCodePack adds entries in
    // that order, which makes the typed order the load order.
    buildCommand
        ->add_option("ENTRY", build->entries,
            "NAME=FILE or FILE (named as the file), in load order. Names are numbers: 1-99 metadata images of\n"
            "compiled modules, 100 on Lua code modules (checked to compile)")
        ->required();
    buildCommand->add_option("--xor-key", build->xorKey,
        fmt::format("Scrambling key byte, decimal or 0x hex (default: this build's key, 0x{:02X})",
            GameAsset::Utility::XORKey & 0xFF));
    // capture_default_str copies the field's present value into the help text, so the defaults set
    // in BuildOptions are also the ones shown.
    buildCommand->add_option("--xor-length", build->xorLength, "How many body bytes are XORed")->capture_default_str();
    buildCommand->add_option("--swap-length", build->swapLength, "How many body bytes the swap step covers")
        ->capture_default_str();
    buildCommand->footer(
        "Examples:\n"
        "  preupdate codepack build -o android/gcode.pak 1=utility.meta 100=GameMain.lua 101=GameScene.lua\n"
        "  preupdate codepack build -o bad.pak --count 5 1 100        (a pack whose count lies, for testing)");
}

} // namespace PreUpdateHost
