// A realistic update made from a seed (textures with a region redrawn, levels with lines edited,
// Lua modules edited, a few files replaced and a few added): the bytes a phone at the previous
// release fetches with patches against whole files, the time of `release build --previous`
// against a build without, and the peak memory of applying the largest patch in a process of its
// own. PREUPDATE_BENCH_SCALE (default 1) scales every file's size, for small machines.
#include "SeededUpdate.h"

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

// POSIX has the program declare this itself; PeakOfApply passes it on so that the child gets the
// same environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

using PatchBench::kFiles;
using PatchBench::kSeed;
using PatchBench::MakeContent;

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Takes the description by value, so the release list set here does not leak into the caller's
// next build. An empty `previous` gives the build without patches that the timings are compared
// with.
double BuildSeconds(PreUpdateTools::ReleaseDescription description, const fs::path& out, std::vector<fs::path> previous)
{
    description.patches.previousReleases = std::move(previous);
    // The old output goes before the clock starts, so deleting it is not part of the measured
    // time.
    fs::remove_all(out);
    const auto start = Clock::now();
    PreUpdateTools::ReleaseBuilder::Build(description, out);
    return Seconds(Clock::now() - start);
}

// Prints one figure beside its target and returns whether it was met, so main can gather the
// results. A missed target changes the text only, not the program's exit status.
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
    // The arguments follow the order PeakOfApply lays down: 2 base, 3 patch, 4 output, 5 target
    // size, 6 target CRC. An exception is not caught here, so the child ends abnormally and the
    // parent sees a failure.
    Tessera::Delta::ApplyPatchFile(argv[2], std::nullopt, argv[3],
        {std::stoull(argv[5]), static_cast<std::uint32_t>(std::stoul(argv[6]))}, {}, argv[4]);
    // Read after the apply has ended: the high-water mark does not fall when memory is freed, so
    // it still holds the peak.
    std::ifstream status("/proc/self/status");
    std::ofstream peak(std::string(argv[4]) + ".peak");
    for (std::string line; std::getline(status, line);) {
        // The label is six characters long; stoll skips the blanks after it and stops at the unit.
        // The kernel reports KiB, so 2048 becomes 2097152 bytes.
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
    // Seven entries in the order ApplyChild reads them; main recognises the child by this count
    // and by "--apply", so all three places change together.
    std::vector<std::string> arguments = {self, "--apply", base.string(), patch.string(), out.string(), size, crc};
    // posix_spawn wants writable char pointers closed by a null. They point into the strings of
    // `arguments`, which must stay unchanged until the spawn is done.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn returns the error number itself, so anything but 0 means no child was started
    // and there is nothing to wait for.
    if (posix_spawn(&child, self, nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    // A child ended by a signal, as after an uncaught exception, fails WIFEXITED and counts as a
    // failed apply just like a nonzero exit status.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    // Stays -1 when the peak file is missing or empty, since the extraction then leaves the
    // variable untouched.
    long long peak = -1;
    std::ifstream(out.string() + ".peak") >> peak;
    return peak;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before any other work: the child measures its whole process, so generating the
    // update here would raise the peak it reports.
    if (argc == 7 && std::string(argv[1]) == "--apply")
        return ApplyChild(argv);
    const double scale = PatchBench::BenchScale(1.0);
    std::printf("release patches: %d files of %.0f KiB to %.0f MiB (scale %.2f), seed %u, %u cores\n", kFiles,
        64 * scale, 40 * scale, scale, kSeed, std::thread::hardware_concurrency());

    PatchBench::Update update = PatchBench::MakeSeededUpdate(scale);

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

    // The order matters: r1 has to be built from the old content before MakeContent empties the
    // shared content folder and fills it with the new one.
    MakeContent(description.contentFolder, update.before);
    // The bytes are on disk now; dropping them frees the memory of a whole release before the
    // builds run.
    update.before.clear();
    BuildSeconds(description, work / "r1", {});
    MakeContent(description.contentFolder, update.after);
    update.after.clear();
    // Both builds read the same new content and differ only in the previous release, so their
    // ratio shows what making patches costs.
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
        // Same name and same CRC: the phone keeps its copy, so the file counts in neither sum. An
        // added file has no old entry and goes on without a local version.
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
            // Largest means the size of the patched result, not of the patch. The null test comes
            // first because `largestName` is still empty then and at() would throw.
            if (!largestPatch || entry.size > newList.at(largestName).size) {
                largestPatch = inIndex;
                largestName = name;
            }
        }
    }
    std::printf("  a phone at the previous release: %zu files to fetch, %zu by patch, %.1f MiB instead of %.1f MiB\n",
        files, byPatch, static_cast<double>(fetched) / (1 << 20), static_cast<double>(wholeBytes) / (1 << 20));
    std::printf("  release build: %.2f s whole files, %.2f s with --previous\n", whole, patched);
    // With 30 MiB fetched instead of 200 MiB this is 15.00%, which just meets the target.
    bool met = Report("bytes fetched with patches / whole files",
        100.0 * static_cast<double>(fetched) / static_cast<double>(wholeBytes), "%", 15);
    // Report stands before `&& met` so that its line is printed even when an earlier target was
    // missed.
    met = Report("release build --previous / without", patched / whole, "x", 2.0) && met;
    if (largestPatch) {
        const auto& target = newList.at(largestName);
        // The base comes from the old release and the patch from the new one, as on a phone that
        // is updating.
        const long long peak = PeakOfApply(argv[0], work / "r1" / "content" / largestName,
            work / "r2" / "content" / largestPatch->patch, work / "applied", target);
        std::printf(
            "  applying the patch of %s (%.1f MiB base, %.1f MiB patch) in a process of its own: peak %.1f MiB\n",
            largestName.c_str(), static_cast<double>(largestPatch->baseSize) / (1 << 20),
            static_cast<double>(largestPatch->patchSize) / (1 << 20), static_cast<double>(peak) / (1 << 20));
        // Only memory beyond the base counts: a 100 MiB peak over a 40 MiB base gives 60 MiB and
        // meets the target. A failed apply returns -1, which would fall below the limit, so `peak
        // > 0` is needed to count it as missed.
        met = Report("peak memory of the apply - base size",
                  static_cast<double>(peak - static_cast<long long>(largestPatch->baseSize)) / (1 << 20), " MiB", 64) &&
            peak > 0 && met;
    }
    std::printf("  launch time end to end: bench/launcher PatchLaunchBench\n");
    std::printf("%s\n", met ? "all release patch targets met" : "some release patch targets MISSED (see above)");
    return 0;
}
