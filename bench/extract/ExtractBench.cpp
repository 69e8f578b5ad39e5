// Extraction throughput: one zip of 2000 files of 64 KiB, unpacked through FileExtractManager
// and by the bsdtar and unzip programs. The service is pumped once per 16 ms frame, as the
// launcher does, so its time includes waiting for the frame that delivers Finish; a second run
// pumps every millisecond, which comes close to the job's own speed.
#include "extract/FileExtractManager.h"
#include "support/TempDir.h"
#include "support/TestZip.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 2000;
constexpr std::size_t kFileSize = 64 * 1024;
constexpr int kRounds = 3;
constexpr auto kFrame = std::chrono::milliseconds(16);
constexpr auto kShortFrame = std::chrono::milliseconds(1);

// Text drawn from a small vocabulary with numbers mixed in: it deflates to roughly a third,
// like the scripts, tables and configuration files of a resource archive.
std::string FileContent(std::mt19937& random)
{
    static constexpr std::array<const char*, 24> kWords = {
        "monster", "level", "skill", "damage", "quest", "reward", "item", "gold", "player", "guild",
        "attack", "defence", "speed", "range", "cooldown", "effect", "buff", "map", "npc", "dialog",
        "true", "false", "nil", "return"};
    std::string text;
    text.reserve(kFileSize + 32);
    while (text.size() < kFileSize) {
        text += kWords[random() % kWords.size()];
        text += (random() % 4 == 0) ? " = " + std::to_string(random() % 100000) + ";\n" : " ";
    }
    text.resize(kFileSize);
    return text;
}

int Run(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const std::string& part : command)
        argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + command[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ExtractWithManager(const fs::path& archiveWithoutZip, const fs::path& out, std::chrono::milliseconds frame)
{
    auto& manager = Tessera::GameAssets::FileExtractManager::Instance();
    bool finished = false;
    int failures = 0;
    manager.DescompressFile(archiveWithoutZip.string(), out.string(), std::nullopt, [&] { finished = true; },
                            [](float) {}, [&](const std::string&, const std::exception_ptr&) { ++failures; });
    auto nextFrame = Clock::now();
    while (!finished) {
        nextFrame += frame;
        std::this_thread::sleep_until(nextFrame);
        manager.ProcessMsg();
    }
    if (failures != 0)
        throw std::runtime_error(std::to_string(failures) + " entries failed");
}

void CheckOutput(const fs::path& out, const char* who)
{
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
    for (const auto& item : fs::recursive_directory_iterator(out)) {
        if (item.is_regular_file()) {
            ++files;
            bytes += item.file_size();
        }
    }
    if (files != kFiles || bytes != kFiles * kFileSize)
        throw std::runtime_error(std::string(who) + " wrote " + std::to_string(files) + " files");
}

// Best of kRounds, each into an empty folder.
double BestSeconds(const fs::path& work, const char* who, const std::function<void(const fs::path&)>& extract)
{
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path out = work / ("out-" + std::string(who));
        fs::remove_all(out);
        fs::create_directories(out);
        const auto start = Clock::now();
        extract(out);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        CheckOutput(out, who);
        fs::remove_all(out);
    }
    return best;
}

} // namespace

int main()
{
    TestSupport::TempDir work;
    std::mt19937 random(20261223);
    std::vector<TestSupport::ZipEntry> entries;
    entries.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i)
        entries.push_back({"res/" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".txt", FileContent(random)});
    const fs::path archive = work / "bench.zip";
    TestSupport::WriteZip(archive, entries);
    entries.clear();

    struct Result {
        const char* who;
        double seconds;
    };
    std::vector<Result> results;
    results.push_back({"FileExtractManager", BestSeconds(work.path(), "ours", [&](const fs::path& out) {
                           ExtractWithManager(work / "bench", out, kFrame);
                       })});
    const double shortFrames = BestSeconds(work.path(), "ours", [&](const fs::path& out) {
        ExtractWithManager(work / "bench", out, kShortFrame);
    });
    results.push_back({"bsdtar -xf", BestSeconds(work.path(), "bsdtar", [&](const fs::path& out) {
                           if (Run({"bsdtar", "-xf", archive.string(), "-C", out.string()}) != 0)
                               throw std::runtime_error("bsdtar failed");
                       })});
    results.push_back({"unzip -q", BestSeconds(work.path(), "unzip", [&](const fs::path& out) {
                           if (Run({"unzip", "-q", "-o", archive.string(), "-d", out.string()}) != 0)
                               throw std::runtime_error("unzip failed");
                       })});
    Tessera::GameAssets::FileExtractManager::Instance().StopAllJobs();

    const double megabytes = kFiles * static_cast<double>(kFileSize) / 1e6;
    std::printf("extraction: %d files of %zu KiB (%.1f MB), archive %.1f MB, best of %d\n", kFiles, kFileSize / 1024,
                megabytes, static_cast<double>(fs::file_size(archive)) / 1e6, kRounds);
    const auto print = [&](const char* who, double seconds) {
        std::printf("  %-34s %7.3f s %8.0f files/s %7.1f MB/s\n", who, seconds, kFiles / seconds, megabytes / seconds);
    };
    print("FileExtractManager, 16 ms frames", results[0].seconds);
    print("FileExtractManager, 1 ms frames", shortFrames);
    for (std::size_t peer = 1; peer < results.size(); ++peer)
        print(results[peer].who, results[peer].seconds);
    for (std::size_t peer = 1; peer < results.size(); ++peer)
        std::printf("  ours / %-11s %.2fx MB/s with frames, %.2fx with 1 ms frames%s\n", results[peer].who,
                    results[peer].seconds / results[0].seconds, results[peer].seconds / shortFrames,
                    peer == 1 ? " (target >= 1.0x)" : "");
    return 0;
}
