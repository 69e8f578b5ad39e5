// Extraction throughput against bsdtar and unzip, measured in the same run: a resource archive
// of 2000 text files of 64 KiB, and a 200 MB archive of 20 large entries that hardly compress
// (pictures, sounds). The service is pumped once per 16 ms frame, as the launcher does, so its
// time includes waiting for the frame that delivers Finish, and the one flush of the file system
// that puts its files on the disk before Finish (the peers flush nothing, and that flush also
// waits for whatever else the machine has written). It runs with its default thread count and
// with one thread. Contenders take turns, best of kRounds each, every run into an empty folder.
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

// Builds two zip archives in a temporary folder, has four contenders unpack each one in turn, and
// prints the best time and throughput of each along with ratios against the peers. Main describes
// the contenders as callables, and Measure clears the output folder, times each call and checks
// what was written before the next one starts. The in-process contenders share one manager
// instance and set its thread count before every extraction, while the peers run as child
// processes. A failed start, extraction or output check throws and ends the benchmark, whereas a
// missed target only shows in the printed figures.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr auto kFrame = std::chrono::milliseconds(16);

// Text drawn from a small vocabulary with numbers mixed in: it deflates to roughly a third,
// like the scripts, tables and configuration files of a resource archive.
std::string TextContent(std::mt19937& random, std::size_t size)
{
    static constexpr std::array<const char*, 24> kWords = {"monster", "level", "skill", "damage", "quest", "reward",
        "item", "gold", "player", "guild", "attack", "defence", "speed", "range", "cooldown", "effect", "buff", "map",
        "npc", "dialog", "true", "false", "nil", "return"};
    std::string text;
    // The loop stops at the first append that reaches size, so the text can overshoot before the
    // cut below. The longest append is 18 characters, "cooldown" plus " = 99999;\n", which the 32
    // spare bytes cover without reallocation.
    text.reserve(size + 32);
    while (text.size() < size) {
        text += kWords[random() % kWords.size()];
        text += (random() % 4 == 0) ? " = " + std::to_string(random() % 100000) + ";\n" : " ";
    }
    text.resize(size);
    return text;
}

// Already compressed media: nine pieces in ten are noise, the tenth is text.
std::string MediaContent(std::mt19937& random, std::size_t size)
{
    constexpr std::size_t kPiece = 4096;
    std::string bytes;
    bytes.reserve(size);
    // Whole pieces are appended until size is reached, then the excess is cut off. For 10,000,000
    // bytes that is 2442 pieces, or 10,002,432 bytes, of which the last 2,432 are dropped. Pieces
    // 9, 19, 29 and so on are the text ones.
    for (std::size_t piece = 0; bytes.size() < size; ++piece) {
        if (piece % 10 == 9) {
            bytes += TextContent(random, kPiece);
        } else {
            for (std::size_t i = 0; i < kPiece; i += 4) {
                const std::uint32_t word = random();
                bytes.append(reinterpret_cast<const char*>(&word), 4);
            }
        }
    }
    bytes.resize(size);
    return bytes;
}

struct Archive {
    const char* what;
    fs::path path;
    std::size_t files = 0;
    std::uintmax_t bytes = 0; // uncompressed
};

Archive MakeArchive(const fs::path& path, const char* what, int files, std::size_t fileSize, bool media)
{
    // The fixed seed gives every run of the benchmark the same contents. One generator serves all
    // files in sequence, so each file continues the random stream instead of repeating the one
    // before.
    std::mt19937 random(20261223);
    std::vector<TestSupport::ZipEntry> entries;
    entries.reserve(static_cast<std::size_t>(files));
    for (int i = 0; i < files; ++i) {
        entries.push_back({"res/" + std::to_string(i % 20) + "/file" + std::to_string(i) + (media ? ".bin" : ".txt"),
            media ? MediaContent(random, fileSize) : TextContent(random, fileSize)});
    }
    TestSupport::WriteZip(path, entries);
    // The count is widened before the multiplication, so the total is computed in 64 bits.
    // CheckOutput later holds each contender to exactly this number, 131,072,000 bytes for 2000
    // files of 65,536.
    return {what, path, static_cast<std::size_t>(files), static_cast<std::uintmax_t>(files) * fileSize};
}

// Starts a program found through PATH, waits for it and returns its exit code, or -1 if it ended
// without exiting normally, for instance by a signal. The command needs at least one element, the
// program's name.
int Run(const std::vector<std::string>& command)
{
    // These pointers refer to the strings inside command, which must stay unchanged until the
    // spawn has returned. The list has to end with a null pointer.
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

void ExtractWithManager(const fs::path& archive, const fs::path& out, int threads)
{
    auto& manager = Tessera::GameAssets::FileExtractManager::Instance();
    manager.SetExtractThreads(threads);
    // The callbacks write to these locals by reference, so the function must not return before the
    // job has finished. They are plain variables, which relies on the callbacks running on this
    // thread, inside ProcessMsg.
    bool finished = false;
    int failures = 0;
    // The manager is given the archive's path without its extension: media.zip is passed as media.
    fs::path withoutZip = archive;
    withoutZip.replace_extension();
    manager.DescompressFile(
        withoutZip.string(), out.string(), std::nullopt, [&] { finished = true; }, [](float) {},
        [&](const std::string&, const std::exception_ptr&) { ++failures; });
    // Deadlines advance by a fixed step from the start, so time spent in ProcessMsg does not
    // stretch the frame interval. After a call of 40 ms the overdue deadlines pass without
    // sleeping until the schedule is caught up. The first pump comes one frame after the start, so
    // no run can take less than 16 ms.
    auto nextFrame = Clock::now();
    while (!finished) {
        nextFrame += kFrame;
        std::this_thread::sleep_until(nextFrame);
        manager.ProcessMsg();
    }
    if (failures != 0)
        throw std::runtime_error(std::to_string(failures) + " entries failed");
}

// Both totals must match, counting regular files only, so a contender that skips or truncates
// entries cannot post a fast time.
void CheckOutput(const fs::path& out, const Archive& archive, const std::string& who)
{
    std::size_t files = 0;
    std::uintmax_t bytes = 0;
    for (const auto& item : fs::recursive_directory_iterator(out)) {
        if (item.is_regular_file()) {
            ++files;
            bytes += item.file_size();
        }
    }
    if (files != archive.files || bytes != archive.bytes)
        throw std::runtime_error(
            who + " wrote " + std::to_string(files) + " files of " + std::to_string(bytes) + " bytes");
}

struct Contender {
    std::string who;
    std::function<void(const Archive&, const fs::path&)> extract;
    // Starts above any real time so that the first round replaces it.
    double best = 1e9;
};

void Measure(const fs::path& work, const Archive& archive, std::vector<Contender>& contenders)
{
    for (int round = 0; round < kRounds; ++round) {
        for (Contender& contender : contenders) {
            const fs::path out = work / "out";
            fs::remove_all(out);
            fs::create_directories(out);
            const auto start = Clock::now();
            contender.extract(archive, out);
            // The clock is read before CheckOutput, so neither the check nor the clearing of the
            // folder counts towards the time.
            contender.best = std::min(contender.best, std::chrono::duration<double>(Clock::now() - start).count());
            CheckOutput(out, archive, contender.who);
            fs::remove_all(out);
        }
    }
    const double megabytes = static_cast<double>(archive.bytes) / 1e6;
    std::printf("%s: %zu files, %.1f MB, archive %.1f MB, best of %d\n", archive.what, archive.files, megabytes,
        static_cast<double>(fs::file_size(archive.path)) / 1e6, kRounds);
    for (const Contender& contender : contenders)
        std::printf("  %-40s %7.3f s %8.1f MB/s\n", contender.who.c_str(), contender.best, megabytes / contender.best);
}

double Ratio(const std::vector<Contender>& contenders, std::size_t ours, std::size_t peer)
{
    // Both contenders unpack the same bytes, so the throughput ratio is the inverse ratio of
    // times: 0.30 s for the peer against 0.12 s for ours gives 2.5.
    return contenders[peer].best / contenders[ours].best;
}

} // namespace

int main()
{
    auto& manager = Tessera::GameAssets::FileExtractManager::Instance();
    // Zero selects the default, which is read back as a number because the single-thread runs
    // overwrite the setting.
    manager.SetExtractThreads(0);
    const int defaultThreads = manager.ExtractThreads();
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("extraction: %u cores, default pool %d threads, pumped every %lld ms\n", cores, defaultThreads,
        static_cast<long long>(kFrame.count()));

    TestSupport::TempDir work;
    const Archive archives[] = {
        MakeArchive(work / "resources.zip", "2000-entry archive", 2000, 64 * 1024, false),
        MakeArchive(work / "media.zip", "200 MB archive of 20 entries", 20, 10 * 1000 * 1000, true),
    };
    for (const Archive& archive : archives) {
        // The order matters: the Ratio calls below address these entries by index, 0 and 1 for the
        // manager, 2 for bsdtar and 3 for unzip. The list is rebuilt for each archive, so best
        // times do not carry over.
        std::vector<Contender> contenders = {
            {"FileExtractManager, " + std::to_string(defaultThreads) + " threads",
                [&](const Archive& a, const fs::path& out) { ExtractWithManager(a.path, out, defaultThreads); }},
            {"FileExtractManager, 1 thread",
                [](const Archive& a, const fs::path& out) { ExtractWithManager(a.path, out, 1); }},
            {"bsdtar -xf",
                [](const Archive& a, const fs::path& out) {
                    if (Run({"bsdtar", "-xf", a.path.string(), "-C", out.string()}) != 0)
                        throw std::runtime_error("bsdtar failed");
                }},
            {"unzip -q",
                [](const Archive& a, const fs::path& out) {
                    if (Run({"unzip", "-q", "-o", a.path.string(), "-d", out.string()}) != 0)
                        throw std::runtime_error("unzip failed");
                }},
        };
        Measure(work.path(), archive, contenders);
        // Compares addresses, so the loop must iterate by reference; only the first archive has
        // targets. An unknown core count is reported as 0 and falls under fewer than 4 cores.
        const bool targeted = &archive == &archives[0];
        std::printf("  ours / bsdtar: %.2fx MB/s with %d threads%s, %.2fx with 1 thread%s\n", Ratio(contenders, 0, 2),
            defaultThreads, targeted ? (cores >= 4 ? " (target >= 2.0x)" : " (fewer than 4 cores: no target)") : "",
            Ratio(contenders, 1, 2), targeted ? " (target >= 1.0x)" : "");
        std::printf("  ours / unzip:  %.2fx MB/s with %d threads, %.2fx with 1 thread\n", Ratio(contenders, 0, 3),
            defaultThreads, Ratio(contenders, 1, 3));
    }
    manager.StopAllJobs();
    // The last manager run left the count at 1.
    manager.SetExtractThreads(0);
    return 0;
}
