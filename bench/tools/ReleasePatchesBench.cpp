// A realistic update made from a seed (textures with a region redrawn, levels with lines edited,
// Lua modules edited, a few files replaced and a few added): the bytes a phone at the previous
// release fetches with patches against whole files, the time of `release build --previous`
// against a build without, and the peak memory of applying the largest patch in a process of its
// own. PREUPDATE_BENCH_SCALE (default 1) scales every file's size, for small machines.
#include "delta/PatchApplier.h"
#include "storage/Utility.h"
#include "support/TempDir.h"
#include "tools/FileOutput.h"
#include "tools/ReleaseBuilder.h"
#include "tools/ReleasePatches.h"
#include "tools/VersionListWriter.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr unsigned kSeed = 20261225;
constexpr int kFiles = 200;

void Write(const fs::path& path, const Bytes& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Raw RGBA: smooth gradients with a little noise, as a rendered atlas is.
Bytes Texture(std::mt19937& random, std::size_t size)
{
    Bytes pixels(size / 4 * 4);
    const std::size_t width = 1024;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const std::size_t x = (i / 4) % width, y = (i / 4) / width;
        pixels[i] = static_cast<std::uint8_t>(x / 4 + random() % 4);
        pixels[i + 1] = static_cast<std::uint8_t>(y / 4 + random() % 4);
        pixels[i + 2] = static_cast<std::uint8_t>((x + y) / 8);
        pixels[i + 3] = 255;
    }
    return pixels;
}

// A region of 128 x 128 pixels drawn anew.
void Redraw(std::mt19937& random, Bytes& pixels)
{
    const std::size_t width = 1024, rows = pixels.size() / 4 / width;
    if (rows < 128)
        return;
    const std::size_t top = random() % (rows - 128), left = random() % (width - 128);
    for (std::size_t y = top; y < top + 128; ++y)
        for (std::size_t x = left; x < left + 128; ++x)
            for (int c = 0; c < 3; ++c)
                pixels[(y * width + x) * 4 + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(random());
}

// JSON-like level text or Lua source, line by line.
Bytes Text(std::mt19937& random, std::size_t size, bool lua)
{
    std::string text;
    while (text.size() < size) {
        text += lua ? "local value" + std::to_string(random() % 1000) + " = compute(" +
                std::to_string(random() % 100000) + ")\n"
                    : "{\"id\":" + std::to_string(random() % 100000) + ",\"x\":" + std::to_string(random() % 4096) +
                ",\"kind\":\"wall\"},\n";
    }
    return Bytes(text.begin(), text.end());
}

// A few lines edited, one inserted.
void EditLines(std::mt19937& random, Bytes& text)
{
    for (int edit = 0; edit < 5; ++edit) {
        const std::size_t at = random() % text.size();
        const std::string line = "{\"id\":" + std::to_string(random()) + ",\"edited\":true},\n";
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), line.begin(), line.end());
    }
}

struct Update {
    std::vector<std::pair<std::string, Bytes>> before, after;
};

void MakeContent(const fs::path& folder, const std::vector<std::pair<std::string, Bytes>>& files)
{
    fs::remove_all(folder);
    for (const auto& [name, bytes] : files)
        Write(folder / name, bytes);
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

double BuildSeconds(PreUpdateTools::ReleaseDescription description, const fs::path& out, std::vector<fs::path> previous)
{
    description.patches.previousReleases = std::move(previous);
    fs::remove_all(out);
    const auto start = Clock::now();
    PreUpdateTools::ReleaseBuilder::Build(description, out);
    return Seconds(Clock::now() - start);
}

bool Report(const char* what, double value, const char* unit, double target, bool atMost = true)
{
    const bool met = atMost ? value <= target : value >= target;
    std::printf("  %s: %.2f%s, target %s %.2f%s: %s\n", what, value, unit, atMost ? "<=" : ">=", target, unit,
        met ? "met" : "MISSED");
    return met;
}

// Applies one patch in this program started anew and prints its peak resident memory (the
// process's own high-water mark: a spawned child's rusage would count the parent's pages too).
int ApplyChild(char** argv)
{
    Tessera::Delta::ApplyPatchFile(argv[2], std::nullopt, argv[3],
        {std::stoull(argv[5]), static_cast<std::uint32_t>(std::stoul(argv[6]))}, {}, argv[4]);
    std::ifstream status("/proc/self/status");
    std::ofstream peak(std::string(argv[4]) + ".peak");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            peak << std::stoll(line.substr(6)) * 1024 << "\n";
    }
    return 0;
}

// Peak resident bytes of the apply, or -1 when it failed.
long long PeakOfApply(const char* self, const fs::path& base, const fs::path& patch, const fs::path& out,
    const GameAsset::BundleInfo& target)
{
    fs::remove(out);
    const std::string size = std::to_string(target.size), crc = std::to_string(target.crc);
    std::vector<std::string> arguments = {self, "--apply", base.string(), patch.string(), out.string(), size, crc};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, self, nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    long long peak = -1;
    std::ifstream(out.string() + ".peak") >> peak;
    return peak;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::string(argv[1]) == "--apply")
        return ApplyChild(argv);
    const char* scaleText = std::getenv("PREUPDATE_BENCH_SCALE");
    const double scale = scaleText ? std::atof(scaleText) : 1.0;
    std::printf("release patches: %d files of %.0f KiB to %.0f MiB (scale %.2f), seed %u, %u cores\n", kFiles,
        64 * scale, 40 * scale, scale, kSeed, std::thread::hardware_concurrency());

    std::mt19937 random(kSeed);
    Update update;
    const double smallest = std::log(64.0 * 1024 * scale), largest = std::log(40.0 * 1024 * 1024 * scale);
    for (int i = 0; i < kFiles; ++i) {
        const auto size = static_cast<std::size_t>(
            std::exp(smallest + (largest - smallest) * std::uniform_real_distribution<>(0, 1)(random)));
        const int kind = i % 10;
        const std::string name = kind < 5 ? "textures/atlas" + std::to_string(i) + ".rgba"
            : kind < 8                    ? "levels/level" + std::to_string(i) + ".json"
                                          : "lua/module" + std::to_string(i) + ".lua";
        Bytes before = kind < 5 ? Texture(random, size)
                                : Text(random, std::min<std::size_t>(size, kind < 8 ? size : 256 * 1024), kind >= 8);
        Bytes after = before;
        if (i % 40 == 7)
            after = kind < 5 ? Texture(random, size) : Text(random, after.size(), kind >= 8); // replaced wholly
        else if (kind < 5)
            Redraw(random, after);
        else
            EditLines(random, after);
        update.before.emplace_back(name, std::move(before));
        update.after.emplace_back(name, std::move(after));
    }
    for (int i = 0; i < 5; ++i)
        update.after.emplace_back("levels/added" + std::to_string(i) + ".json", Text(random, 200 * 1024, false));

    TestSupport::TempDir work;
    PreUpdateTools::ReleaseDescription description;
    description.contentFolder = work / "content";
    description.buildAppPackage = false;
    description.metadataImages = {{'i', 'm', 'g'}};
    description.luaModules = {{.source = "return 1", .origin = "main.lua"}};
    description.updateInfo = {.cdn = "http://127.0.0.1:1/content", .loginHost = "login", .chargeHost = "pay"};
    description.launchConfiguration = PreUpdateTools::StandardLaunchConfiguration("127.0.0.1:1");
    if (const char* level = std::getenv("PREUPDATE_BENCH_PATCH_LEVEL"))
        description.patches.settings.compressionLevel = std::atoi(level);
    std::printf(
        "  patch level %d, %u threads\n", description.patches.settings.compressionLevel, description.patches.threads);

    MakeContent(description.contentFolder, update.before);
    update.before.clear();
    BuildSeconds(description, work / "r1", {});
    MakeContent(description.contentFolder, update.after);
    update.after.clear();
    const double whole = BuildSeconds(description, work / "r2-whole", {});
    const double patched = BuildSeconds(description, work / "r2", {work / "r1"});

    const auto listOf = [](const fs::path& release) {
        auto bytes = PreUpdateTools::ReadWholeFile(release / "content" / "FileVersionAndroid.json");
        return GameAsset::Utility::ReadFileVersion(bytes);
    };
    const auto oldList = listOf(work / "r1"), newList = listOf(work / "r2");
    const auto indexBytes = PreUpdateTools::ReadWholeFile(work / "r2" / "content" / "PatchesAndroid.json");
    const auto index = Tessera::Delta::ParsePatchIndex(indexBytes);
    std::uint64_t fetched = 0, wholeBytes = 0;
    std::size_t byPatch = 0, files = 0;
    const Tessera::Delta::PatchEntry* largestPatch = nullptr;
    std::string largestName;
    for (const auto& [name, entry] : newList) {
        const auto local = oldList.find(name);
        if (local != oldList.end() && local->second.crc == entry.crc)
            continue;
        const auto file =
            PreUpdateTools::FetchOf(entry, local != oldList.end() ? std::optional(local->second) : std::nullopt, index);
        ++files;
        fetched += file.bytes();
        wholeBytes += file.wholeBytes;
        if (file.patch) {
            ++byPatch;
            const auto* inIndex =
                Tessera::Delta::FindPatch(index, name, local->second.crc, local->second.size, entry.crc);
            if (!largestPatch || entry.size > newList.at(largestName).size) {
                largestPatch = inIndex;
                largestName = name;
            }
        }
    }
    std::printf("  a phone at the previous release: %zu files to fetch, %zu by patch, %.1f MiB instead of %.1f MiB\n",
        files, byPatch, static_cast<double>(fetched) / (1 << 20), static_cast<double>(wholeBytes) / (1 << 20));
    std::printf("  release build: %.2f s whole files, %.2f s with --previous\n", whole, patched);
    bool met = Report("bytes fetched with patches / whole files",
        100.0 * static_cast<double>(fetched) / static_cast<double>(wholeBytes), "%", 15);
    met = Report("release build --previous / without", patched / whole, "x", 2.0) && met;
    if (largestPatch) {
        const auto& target = newList.at(largestName);
        const long long peak = PeakOfApply(argv[0], work / "r1" / "content" / largestName,
            work / "r2" / "content" / largestPatch->patch, work / "applied", target);
        std::printf(
            "  applying the patch of %s (%.1f MiB base, %.1f MiB patch) in a process of its own: peak %.1f MiB\n",
            largestName.c_str(), static_cast<double>(largestPatch->baseSize) / (1 << 20),
            static_cast<double>(largestPatch->patchSize) / (1 << 20), static_cast<double>(peak) / (1 << 20));
        met = Report("peak memory of the apply - base size",
                  static_cast<double>(peak - static_cast<long long>(largestPatch->baseSize)) / (1 << 20), " MiB", 64) &&
            peak > 0 && met;
    }
    std::printf("  not measured here: launch time end to end (the launcher does not fetch patches yet)\n");
    std::printf("%s\n", met ? "all release patch targets met" : "some release patch targets MISSED (see above)");
    return 0;
}
