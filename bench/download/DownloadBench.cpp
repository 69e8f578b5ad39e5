// Downloads from nginx on a loopback port: PreDownloadManager against curl (one process for all
// files, and curl --parallel --parallel-max 10), measured in the same run and printed as
// ratios; then resume, frame time under load, and peak memory. A missed target is printed, not
// an exit status.
#include "BenchServers.h"
#include "common/Sha256.h"

#include "download/PreDownloadManager.h"
#include "engine/Clock.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "extract/FileExtractManager.h"
#include "storage/Utility.h"
#include "support/TempDir.h"
#include "support/TestZip.h"

#include <fmt/format.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Measures the download manager against curl, and against its own targets for resuming, frame
// time, hashing and memory. main publishes generated files below a served folder, starts nginx on
// it and runs the chosen figures, which print their results and return whether the target was met.
// A Fetcher holds an engine with the manager in it; RunFrames drives that engine until the
// completion callbacks have counted all files. The CDN path is a static shared by all fetches, so
// it is set before files are added. The memory figure starts this same program again as a child,
// so that its peak is measured alone.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using DownloadBench::Nginx;

constexpr int kRuns = 6; // each contender twice in each place of a round
// The SHA-256 figure is a ratio of two close times on a shared machine: more rounds of the two,
// so that each has its quiet spells (each contender still six times in each place of a round).
constexpr int kHashRuns = 12;
// A frame at 60 a second; the SHA-256 figure runs them at 1,000 a second, as the end of a
// download is seen only at a frame: 16.7 ms is a tenth of a fast download of the whole update.
constexpr std::chrono::microseconds kFrame(16667);
constexpr std::chrono::microseconds kFineFrame(1000);
// Where the service keeps bodies in progress: in the benchmark's own folder.
fs::path gKeptFolder;
constexpr std::int64_t kMiB = 1024 * 1024;

struct Workload {
    std::string name;
    std::string route; // files at /<route>/<index>
    std::vector<std::int64_t> sizes; // one per file
    std::int64_t bytes() const
    {
        std::int64_t total = 0;
        for (auto size : sizes)
            total += size;
        return total;
    }
};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Writes `size` bytes by repeating one random 1 MiB block, so a 400 MiB file needs little memory
// to make. The same size and seed give the same contents.
void WriteBytes(const fs::path& path, std::int64_t size, std::uint32_t seed)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < block.size(); i += 4) {
        const std::uint32_t word = random();
        std::memcpy(block.data() + i, &word, 4);
    }
    for (std::int64_t left = size; left > 0;) {
        const auto take = std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size()));
        out.write(block.data(), take);
        left -= take;
        // For a given file the index is the same after all but the last block: with 2.5 MiB, 1.5
        // MiB and then 0.5 MiB are left, and both give 524288. Flipping that byte makes
        // neighbouring blocks differ.
        block[static_cast<std::size_t>(left % static_cast<std::int64_t>(block.size()))] ^= 0x5a; // blocks differ
    }
}

void Publish(const Workload& w, const fs::path& root)
{
    fs::create_directories(root / w.route);
    // Seeds start at 1 and follow the index, so files of equal size within a workload still have
    // different contents.
    for (std::size_t i = 0; i < w.sizes.size(); ++i)
        WriteBytes(root / w.route / std::to_string(i), w.sizes[i], static_cast<std::uint32_t>(i + 1));
}

// Looks at presence and size only; the contents are not compared with what was published.
void CheckFiles(const Workload& w, const fs::path& folder)
{
    for (std::size_t i = 0; i < w.sizes.size(); ++i) {
        const auto path = folder / std::to_string(i);
        if (!fs::exists(path) || static_cast<std::int64_t>(fs::file_size(path)) != w.sizes[i])
            throw std::runtime_error(fmt::format("{}: {} is missing or has the wrong size", w.name, path.string()));
    }
}

// Starts a program, waits for it and returns its exit status, or -1 if a signal ended it. Callers
// can therefore treat anything but 0 as a failure. A plain name such as curl is looked up in PATH.
int Run(std::vector<std::string> command)
{
    std::vector<char*> argv;
    for (auto& part : command)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + command[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs frames at 60 a second until `done`, timing each frame's step.
std::vector<double> RunFrames(EngineHost::Engine& engine, const std::function<bool()>& done,
    const std::function<void()>& alsoEachFrame = {}, std::vector<double>* engineMs = nullptr,
    const std::function<void()>& betweenFrames = {}, std::chrono::microseconds frame = kFrame)
{
    std::vector<double> stepMs;
    // Frames follow a fixed timetable and not a pause after the work. If a step takes 20 ms of a
    // 16.7 ms frame, sleep_until returns at once and the next frame starts late, but the one after
    // is due at 33.3 ms as before.
    auto next = Clock::now();
    // The condition is tested before a frame, so if it already holds no frame runs and the
    // returned list is empty.
    while (!done()) {
        const auto start = Clock::now();
        engine.RunFrame();
        // Taken before alsoEachFrame runs, so this is the engine's share of the full step recorded
        // below.
        if (engineMs)
            engineMs->push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (alsoEachFrame)
            alsoEachFrame();
        stepMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (std::getenv("PREUPDATE_BENCH_SHOW_SLOW_FRAMES") && stepMs.back() > 1.0)
            std::printf("frame %zu: %.3f ms\n", stepMs.size(), stepMs.back());
        if (betweenFrames)
            betweenFrames();
        next += frame;
        std::this_thread::sleep_until(next);
    }
    return stepMs;
}

// An engine with one download manager, and counts of its results. `manager` points into the engine
// and must not be used once the engine is reset. The completion callbacks capture `this`, so a
// Fetcher has to stay where it is until its downloads have ended.
struct Fetcher {
    std::unique_ptr<EngineHost::Engine> engine =
        std::make_unique<EngineHost::Engine>(std::make_unique<EngineHost::RealClock>());
    GamePreUpdate::PreDownloadManager* manager = nullptr;
    // Counts failures as well as successes, so waiting for it to reach the number of files ends
    // even when some fail.
    std::size_t finished = 0;
    std::size_t failed = 0;

    explicit Fetcher(GamePreUpdate::DownloadSettings settings = {}, int limit = 10)
    {
        // A folder set by the caller is kept, as Resume needs; otherwise the shared one is filled
        // in.
        if (!settings.resumeFolder)
            settings.resumeFolder = gKeptFolder.string(); // empty: no resume
        manager =
            &engine->CreateObject("download").AddComponent<GamePreUpdate::PreDownloadManager>(std::move(settings));
        manager->SetMaxDownLoadNum(limit);
        engine->RunFrame(); // the start step starts the worker
    }
    void Add(const std::string& path, const fs::path& savePath, const GamePreUpdate::ExpectedBody& expected = {})
    {
        // The exception is null on success, so the comparison adds 0 or 1 to the failures. The
        // progress callback does nothing.
        manager->AddDownFile(
            path, "", savePath.string(), expected,
            [this](const std::string&, const std::shared_ptr<GamePreUpdate::DownloadException>& e) {
                failed += e != nullptr;
                ++finished;
            },
            [](std::int64_t, std::int64_t, std::int64_t, std::int32_t) {});
    }
};

// `signedDigests`, when given, holds each file's SHA-256, which the worker then checks as a
// signed release manifest has it do.
double FetchWithManager(const Workload& w, const std::string& base, const fs::path& folder,
    const std::vector<Tessera::Common::Sha256Digest>* signedDigests = nullptr, std::chrono::microseconds frame = kFrame)
{
    GameAsset::Utility::sCDNPath = base;
    // The engine is set up before the clock starts, so its construction and first frame are not
    // part of the measured time.
    Fetcher fetcher;
    const auto started = Clock::now();
    for (std::size_t i = 0; i < w.sizes.size(); ++i) {
        GamePreUpdate::ExpectedBody expected;
        if (signedDigests)
            expected = {.size = w.sizes[i], .crc32 = std::nullopt, .sha256 = (*signedDigests)[i]};
        fetcher.Add(fmt::format("{}/{}", w.route, i), folder / std::to_string(i), expected);
    }
    // The end is noticed only between frames, so the measured time is rounded up to a frame: up to
    // 16.7 ms by default, or 1 ms with kFineFrame.
    RunFrames(
        *fetcher.engine, [&] { return fetcher.finished == w.sizes.size(); }, {}, nullptr, {}, frame);
    // Read before the files are checked, so that the check costs the manager nothing;
    // FetchWithCurl does the same.
    const double seconds = Seconds(started);
    if (fetcher.failed != 0)
        throw std::runtime_error(fmt::format("{}: {} downloads failed", w.name, fetcher.failed));
    CheckFiles(w, folder);
    return seconds;
}

double FetchWithCurl(const Workload& w, const std::string& base, const fs::path& folder, bool parallel)
{
    // The list lies beside the download folder and not in it, and is written before the clock
    // starts. One curl process then fetches all the files from it.
    const fs::path config = folder.parent_path() / (folder.filename().string() + ".curlrc");
    {
        std::ofstream out(config);
        for (std::size_t i = 0; i < w.sizes.size(); ++i)
            out << fmt::format(
                "url = \"{}{}/{}?\"\noutput = \"{}\"\n", base, w.route, i, (folder / std::to_string(i)).string());
    }
    // --fail turns an HTTP error into a non-zero exit status; without it curl would save the error
    // page and report success.
    std::vector<std::string> command = {"curl", "--silent", "--no-progress-meter", "--show-error", "--fail"};
    if (parallel)
        command.insert(command.end(), {"--parallel", "--parallel-max", "10"});
    command.insert(command.end(), {"--config", config.string()});
    // Unlike the manager's time, this one includes starting the process and its exit.
    const auto started = Clock::now();
    const int status = Run(command);
    const double seconds = Seconds(started);
    if (status != 0)
        throw std::runtime_error(fmt::format("{}: curl failed ({})", w.name, status));
    CheckFiles(w, folder);
    return seconds;
}

double TimeOnce(
    const fs::path& work, const std::string& who, int run, const std::function<double(const fs::path&)>& fetch)
{
    // A folder of its own for each contender and run means that no download finds files of an
    // earlier one. `fetch` returns its own time, so creating and deleting the folder is not
    // counted.
    const auto folder = work / fmt::format("{}-{}", who, run);
    fs::create_directories(folder);
    const double seconds = fetch(folder);
    fs::remove_all(folder);
    if (std::getenv("PREUPDATE_BENCH_SHOW_ROUNDS"))
        std::printf("    round %d, %s: %.3f s\n", run, who.c_str(), seconds);
    return seconds;
}

template <class Fetch>
double Best(const fs::path& work, const std::string& who, Fetch fetch)
{
    // Larger than any real time, so the first run replaces it. The minimum is taken because other
    // load on the machine can only add time.
    double best = 1e9;
    for (int run = 0; run < kRuns; ++run)
        best = std::min(best, TimeOnce(work, who, run, fetch));
    return best;
}

// Prints a figure beside its target and returns whether it was met; a figure equal to the target
// counts as met. `atLeast` is false where less is better, as for memory or frame time.
bool PrintTarget(const char* what, double ratio, double target, bool atLeast = true, const char* unit = "x")
{
    const bool met = atLeast ? ratio >= target : ratio <= target;
    std::printf("    %s: %.2f%s, target %s %.2f%s: %s\n", what, ratio, unit, atLeast ? ">=" : "<=", target, unit,
        met ? "met" : "MISSED");
    return met;
}

// The downloads with each body's SHA-256 checked on the file threads against without: rounds
// of both, alternating, best of each, with frames at 1,000 a second so that the end of each is
// seen within a millisecond.
bool SignedDigests(const Workload& w, const std::string& base, const fs::path& root, const fs::path& work)
{
    // The digests are computed from the served files before any round, so this work stays out of
    // both times.
    std::vector<Tessera::Common::Sha256Digest> digests;
    for (std::size_t i = 0; i < w.sizes.size(); ++i) {
        std::ifstream in(root / w.route / std::to_string(i), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        digests.push_back(Tessera::Common::Sha256Of(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
    }
    double plain = 1e9, hashed = 1e9;
    for (int run = 0; run < kHashRuns; ++run) {
        // In even rounds the plain download goes first, in odd rounds the hashed one. In round 0,
        // turn 0 the test below compares true with false and takes the plain branch; in round 1 it
        // compares true with true and takes the hashed one.
        const bool hashedFirst = run % 2 == 1;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == hashedFirst)
                hashed = std::min(hashed, TimeOnce(work, "ours-sha256", run, [&](const fs::path& f) {
                    return FetchWithManager(w, base, f, &digests, kFineFrame);
                }));
            else
                plain = std::min(plain, TimeOnce(work, "ours", run, [&](const fs::path& f) {
                    return FetchWithManager(w, base, f, nullptr, kFineFrame);
                }));
        }
    }
    std::printf("%s with signed SHA-256 (%zu files, %.1f MB, best of %d, 1,000 frames/s)\n", w.name.c_str(),
        w.sizes.size(), static_cast<double>(w.bytes()) / 1e6, kHashRuns);
    std::printf(
        "  %-38s %8.3f s %8.1f MB/s\n", "ours, CRC-32 only", plain, static_cast<double>(w.bytes()) / plain / 1e6);
    std::printf("  %-38s %8.3f s %8.1f MB/s\n", "ours, CRC-32 and SHA-256", hashed,
        static_cast<double>(w.bytes()) / hashed / 1e6);
    // Both fetch the same bytes, so the ratio of speeds is the inverse ratio of times: 1.8 s plain
    // and 2.0 s hashed give 0.9, which just meets the target.
    return PrintTarget("with SHA-256/without (MB/s)", plain / hashed, 0.9);
}

// `perFile` changes only the unit in the label, since for one workload the ratio is the same in
// files and in bytes. A target of 0 means that the ratio is printed but not judged.
bool Throughput(const Workload& w, const std::string& base, const fs::path& work, bool perFile, double targetVsParallel,
    double targetVsOne)
{
    // Rounds of all three, each round starting with the next of them, so that a slower spell
    // of the machine, or a place in the round that is faster, weighs on each of them alike.
    struct Contender {
        const char* who;
        std::function<double(const fs::path&)> fetch;
        double best = 1e9;
    };
    Contender contenders[] = {
        {"ours", [&](const fs::path& f) { return FetchWithManager(w, base, f); }},
        {"curl-parallel", [&](const fs::path& f) { return FetchWithCurl(w, base, f, true); }},
        {"curl", [&](const fs::path& f) { return FetchWithCurl(w, base, f, false); }},
    };
    constexpr int kContenders = static_cast<int>(std::size(contenders));
    for (int run = 0; run < kRuns; ++run) {
        for (int turn = 0; turn < kContenders; ++turn) {
            // Round 0 runs ours, curl-parallel, curl; round 1 runs curl-parallel, curl, ours; and
            // so on. Six rounds put each of the three in each place twice, which holds only while
            // kRuns is a multiple of three.
            Contender& c = contenders[(run + turn) % kContenders];
            c.best = std::min(c.best, TimeOnce(work, c.who, run, c.fetch));
        }
    }
    // The indexes follow the order of the array above.
    const double ours = contenders[0].best;
    const double parallel = contenders[1].best;
    const double one = contenders[2].best;
    std::printf("%s (%zu files, %.1f MB, best of %d)\n", w.name.c_str(), w.sizes.size(),
        static_cast<double>(w.bytes()) / 1e6, kRuns);
    const auto print = [&](const char* who, double seconds) {
        std::printf("  %-38s %8.3f s %9.1f files/s %8.1f MB/s\n", who, seconds,
            static_cast<double>(w.sizes.size()) / seconds, static_cast<double>(w.bytes()) / seconds / 1e6);
    };
    print("ours, MaxDownLoadNum 10, 60 frames/s", ours);
    print("curl --parallel --parallel-max 10", parallel);
    print("curl, one process", one);
    const char* unit = perFile ? "files/s" : "MB/s";
    bool met = true;
    // The other's time is divided by ours, so above 1 means ours is faster: 1.2 s against 1.0 s is
    // 1.20x. &= does not short-circuit, so the second comparison is printed even after a miss.
    if (targetVsParallel > 0)
        met &= PrintTarget(fmt::format("ours/curl-parallel-10 ({})", unit).c_str(), parallel / ours, targetVsParallel);
    else
        std::printf("    ours/curl-parallel-10 (%s): %.2fx\n", unit, parallel / ours);
    if (targetVsOne > 0)
        met &= PrintTarget(fmt::format("ours/one curl ({})", unit).c_str(), one / ours, targetVsOne);
    else
        std::printf("    ours/one curl (%s): %.2fx\n", unit, one / ours);
    return met;
}

// A 200 MiB file cut off by the server at half, then fetched again.
bool Resume(const Nginx& nginx, const fs::path& root, const fs::path& work)
{
    constexpr std::int64_t kSize = 200 * kMiB;
    fs::create_directories(root / "resume");
    WriteBytes(root / "resume" / "big.bin", kSize, 77);
    DownloadBench::CuttingRelay relay(nginx.port());
    GameAsset::Utility::sCDNPath = relay.Url("/");
    GamePreUpdate::DownloadSettings settings;
    // A kept folder has to be set, because the second try can only continue from what the first
    // one left there.
    settings.resumeFolder = (work / "kept").string();
    Fetcher fetcher(settings);
    const auto savePath = work / "big.bin";

    // The relay counts all bytes sent back, response headers included, so slightly less than half
    // of the file's body gets through.
    relay.CutNextConnectionAfter(static_cast<std::uint64_t>(kSize / 2));
    fetcher.Add("resume/big.bin", savePath);
    RunFrames(*fetcher.engine, [&] { return fetcher.finished == 1; });
    // Noted before the second try, which uses the same counters.
    const bool firstFailed = fetcher.failed == 1;
    // The same path and save path again; the relay has already used up its cut, so this connection
    // runs to its end.
    fetcher.Add("resume/big.bin", savePath);
    RunFrames(*fetcher.engine, [&] { return fetcher.finished == 2; });
    const double secondBytes = static_cast<double>(relay.BytesOfLastConnection());
    // The failure count still being 1 shows that the second try succeeded.
    const bool whole =
        fetcher.failed == 1 && fs::exists(savePath) && static_cast<std::int64_t>(fs::file_size(savePath)) == kSize;
    fetcher.engine.reset(); // closes the kept-alive connection before the relay stops
    fs::remove(savePath);
    std::printf("Resume of a 200 MiB file cut at half by the server (first try %s, second %s)\n",
        firstFailed ? "failed as cut" : "NOT CUT", whole ? "complete" : "INCOMPLETE");
    std::printf(
        "  bytes sent on the second try: %.1f MB of %.1f MB\n", secondBytes / 1e6, static_cast<double>(kSize) / 1e6);
    // A perfect resume sends about 0.50 of the file; the 0.55 leaves room for headers and for
    // received bytes that were not kept. PrintTarget stands first so that its line appears even if
    // the other checks fail.
    return PrintTarget("second try / file", secondBytes / static_cast<double>(kSize), 0.55, false) && firstFailed &&
        whole;
}

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

// 2000 x 16 KiB at MaxDownLoadNum 10 while a 2000-entry archive extracts; frames at 60 a second.
bool FrameTime(const Workload& small, const std::string& base, const fs::path& work)
{
    std::vector<TestSupport::ZipEntry> entries;
    std::mt19937 random(1224);
    for (int i = 0; i < 2000; ++i) {
        std::string text(64 * 1024, ' ');
        for (auto& c : text)
            c = static_cast<char>('a' + random() % 8);
        entries.push_back({"res/" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".txt", text});
    }
    TestSupport::WriteZip(work / "frames.zip", entries);
    // Drops about 125 MiB of text before the measured part begins.
    entries.clear();
    fs::create_directories(work / "frames-out");
    fs::create_directories(work / "frames-dl");

    GameAsset::Utility::sCDNPath = base;
    Fetcher fetcher;
    auto& extraction = Tessera::GameAssets::FileExtractManager::Instance();
    // Set by the completion callback through a reference to this local; RunFrames below does not
    // return before it is true.
    bool extracted = false;
    extraction.DescompressFile((work / "frames").string(), (work / "frames-out").string(), std::nullopt,
        [&] { extracted = true; }, [](float) {}, {});
    std::vector<double> engineMs;
    std::vector<double> extractionMs;
    // Rounds of the 2000 files, one after the other, for as long as the archive extracts.
    std::size_t rounds = 0;
    // `rounds` counts the rounds started, so all downloads are done when `finished` equals rounds
    // times the files per round: 4000 after two rounds. Each round saves into a new folder.
    const auto startRound = [&] {
        const auto folder = work / "frames-dl" / std::to_string(rounds++);
        fs::create_directories(folder);
        for (std::size_t i = 0; i < small.sizes.size(); ++i)
            fetcher.Add(fmt::format("{}/{}", small.route, i), folder / std::to_string(i));
    };
    startRound();
    // Ends only when the archive is extracted and the last round has come in; a round under way
    // when the extraction ends is still completed.
    const auto steps = RunFrames(
        *fetcher.engine, [&] { return extracted && fetcher.finished == rounds * small.sizes.size(); },
        [&] {
            // The pump runs inside the timed step, so its time is part of the total as well as
            // listed on its own.
            const auto pumped = Clock::now();
            extraction.ProcessMsg();
            extractionMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - pumped).count());
        },
        &engineMs,
        [&] {
            // Outside the timed step: queueing the next round is the benchmark's work, not a frame's.
            if (!extracted && fetcher.finished == rounds * small.sizes.size())
                startRound();
        });
    if (fetcher.failed != 0)
        throw std::runtime_error("frame time: downloads failed");
    std::printf("Frame time: 2000 x 16 KiB downloading at MaxDownLoadNum 10 (%zu rounds) while a 2000-entry archive "
                "extracts, 60 frames/s (%zu frames)\n",
        rounds, steps.size());
    std::printf("  per-frame step: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", Percentile(steps, 0.5),
        Percentile(steps, 0.99), *std::max_element(steps.begin(), steps.end()));
    const auto print = [](const char* what, const std::vector<double>& ms) {
        std::printf("  %s: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", what, Percentile(ms, 0.5), Percentile(ms, 0.99),
            *std::max_element(ms.begin(), ms.end()));
    };
    print("of which the engine's frame (download dispatch)", engineMs);
    print("of which the extraction pump", extractionMs);
    return PrintTarget("p99 of the whole step", Percentile(steps, 0.99), 2.0, false, " ms");
}

// The child of the memory figure: fetches `count` files of `sizeMiB` from `base`/memory-<sizeMiB>/.
int MemoryChild(const std::string& base, int count, int sizeMiB, const fs::path& folder)
{
    EngineHost::Log::SetConsoleEnabled(false);
    GameAsset::Utility::sCDNPath = base;
    // main sets this folder only after it has branched off to the child, so the child has to set
    // its own.
    gKeptFolder = folder / ".kept";
    Fetcher fetcher;
    for (int i = 0; i < count; ++i)
        fetcher.Add(fmt::format("memory-{}/{}", sizeMiB, i), folder / std::to_string(i));
    RunFrames(*fetcher.engine, [&] { return fetcher.finished == static_cast<std::size_t>(count); });
    // The peak of this process alone: the parent's is not inherited into this figure.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The line reads like "VmHWM:   51200 kB". Skipping the six characters of the label leaves
        // a number that stol reads past the blanks and up to the unit, in KiB. The parent picks it
        // up from the file.
        if (line.starts_with("VmHWM:"))
            std::ofstream(folder / "peak") << std::stol(line.substr(6)) << "\n";
    }
    return fetcher.failed == 0 ? 0 : 1;
}

bool Memory(const std::string& base, const fs::path& root, const fs::path& work)
{
    struct Shape {
        int count;
        int sizeMiB;
    };
    // Both shapes total 400 MiB, so a difference in peak comes from the size and number of files
    // and not from the amount downloaded.
    const Shape shapes[] = {{1, 400}, {20, 20}};
    long peakKiB[2] = {};
    for (int s = 0; s < 2; ++s) {
        // The route has to match the one MemoryChild builds from the size, for example memory-400.
        Workload w{"memory", fmt::format("memory-{}", shapes[s].sizeMiB),
            std::vector<std::int64_t>(static_cast<std::size_t>(shapes[s].count), shapes[s].sizeMiB * kMiB)};
        Publish(w, root);
        const auto folder = work / w.route;
        fs::create_directories(folder);
        // Runs this same executable again, once for each shape: the peak of a process never falls,
        // so in a shared process the first shape would hide a lower second one.
        const int status = Run({fs::read_symlink("/proc/self/exe").string(), "--memory-child", base,
            std::to_string(shapes[s].count), std::to_string(shapes[s].sizeMiB), folder.string()});
        if (status != 0)
            throw std::runtime_error("the memory child failed");
        std::ifstream(folder / "peak") >> peakKiB[s];
        fs::remove(folder / "peak");
        CheckFiles(w, folder);
        // Both copies are deleted before the next shape, which needs another 400 MiB for each of
        // its own.
        fs::remove_all(folder);
        fs::remove_all(root / w.route);
    }
    std::printf("Peak resident memory (VmHWM of a process that only downloads): one 400 MiB file %.1f MiB, 20 x 20 MiB "
                "%.1f MiB\n",
        peakKiB[0] / 1024.0, peakKiB[1] / 1024.0);
    // The peaks are in KiB: 61440 and 56320 differ by 5120, which is 5 MiB and within the 16
    // allowed.
    const double difference = std::abs(static_cast<double>(peakKiB[0] - peakKiB[1])) / 1024.0;
    return PrintTarget("difference", difference, 16.0, false, " MiB");
}

} // namespace

int main(int argc, char** argv)
{
    // Tested before anything else, so that the child neither publishes files nor starts an nginx.
    // The six arguments are the program, the flag, the base URL, the count, the size in MiB and
    // the folder.
    if (argc == 6 && std::string(argv[1]) == "--memory-child")
        return MemoryChild(argv[2], std::stoi(argv[3]), std::stoi(argv[4]), argv[5]);
    EngineHost::Log::SetConsoleEnabled(false);
    TestSupport::TempDir dir;
    const fs::path root = dir / "served";
    const fs::path work = dir / "work";
    fs::create_directories(root);
    fs::create_directories(work);
    gKeptFolder = work / ".kept";

    const Workload small{"2000 files of 16 KiB", "small", std::vector<std::int64_t>(2000, 16 * 1024)};
    const Workload large{"20 files of 20 MiB", "large", std::vector<std::int64_t>(20, 20 * kMiB)};
    Workload update{"game-like update: 600 files, log-normal 1 KiB..50 MiB (seed 20261224)", "update", {}};
    std::mt19937 random(20261224);
    // The logarithm of 64 KiB as the mean puts the median at 64 KiB. A spread of 2 places about
    // two thirds of the sizes between some 9 KiB and 470 KiB, with a few very large ones; the
    // clamp below holds them to 1 KiB and 50 MiB.
    std::lognormal_distribution<double> spread(std::log(64.0 * 1024), 2.0);
    for (int i = 0; i < 600; ++i)
        update.sizes.push_back(std::clamp<std::int64_t>(static_cast<std::int64_t>(spread(random)), 1024, 50 * kMiB));
    // The cast gives all three pointers one type, which the braced list needs, as `update` alone
    // is not const.
    for (const Workload* w : {&small, &large, const_cast<const Workload*>(&update)})
        Publish(*w, root);

    const std::string nginxExecutable = PREUPDATE_NGINX_EXECUTABLE;
    // CMake leaves a value ending in NOTFOUND when a program it searched for is missing.
    if (nginxExecutable.empty() || nginxExecutable.ends_with("NOTFOUND"))
        throw std::runtime_error("nginx is not installed (scripts/install-deps.sh installs it)");
    // Declared after `dir`, so it is destroyed first: nginx has stopped before its folders are
    // removed.
    const Nginx nginx(nginxExecutable, root, dir / "nginx");
    // The base ends in a slash, and routes are appended to it without one.
    const std::string base = nginx.Url("/");
    if (argc >= 3 && std::string(argv[1]) == "--profile") {
        if (argc == 4 && std::string(argv[3]) == "beside")
            gKeptFolder.clear(); // bodies written beside their save paths, no resume
        if (std::string(argv[2]) == "frames")
            return FrameTime(small, base, work), 0;
        // Only ours, again and again, for a profiler to watch one workload.
        const Workload& w = std::string(argv[2]) == "large" ? large : small;
        // Ten lines, each the best of kRuns downloads, so the workload runs 60 times.
        for (int run = 0; run < 10; ++run)
            std::printf("%s: %.3f s\n", w.name.c_str(),
                Best(work, "ours", [&](const fs::path& f) { return FetchWithManager(w, base, f); }));
        return 0;
    }
    // Figures named on the command line, or all of them.
    const std::vector<std::string> chosen(argv + 1, argv + argc);
    const auto wanted = [&](const char* figure) {
        return chosen.empty() || std::find(chosen.begin(), chosen.end(), figure) != chosen.end();
    };
    std::printf("Downloads from nginx on 127.0.0.1:%d; %u cores\n", nginx.port(), std::thread::hardware_concurrency());
    bool met = true;
    // Small files are judged against parallel curl and large ones against a single curl; the 0
    // leaves the other ratio unjudged.
    if (wanted("small"))
        met &= Throughput(small, base, work, true, 1.2, 0);
    if (wanted("large"))
        met &= Throughput(large, base, work, false, 0, 1.5);
    if (wanted("update"))
        met &= Throughput(update, base, work, false, 1.0, 0);
    if (wanted("sha256")) {
        met &= SignedDigests(update, base, root, work);
        met &= SignedDigests(large, base, root, work);
    }
    if (wanted("resume"))
        met &= Resume(nginx, root, work);
    if (wanted("frames"))
        met &= FrameTime(small, base, work);
    if (wanted("memory"))
        met &= Memory(base, root, work);
    std::printf("%s\n", met ? "all download targets met" : "some download targets MISSED (see above)");
    return 0;
}
