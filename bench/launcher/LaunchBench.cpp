// The launch end to end: the real `preupdate run` against nginx on loopback. Its download cost
// is T_all - T_none (a fresh device that fetches every file of a release, less a fresh device
// of the same package with nothing to fetch), against `curl --parallel --parallel-max 10`
// fetching the same URLs from the same server in the same run; the contenders take turns in
// rotating rounds and each keeps its best of five. Every launch also reports its frame steps.
// The same again over HTTPS (nginx with TLS and HTTP/2, a test authority made for the run).
// A missed target is printed, not fatal. `LaunchBench N` runs N files of 16 KiB only, `LaunchBench
// mix` the game-like mix only; PREUPDATE_BENCH_PERF=<prefix> records the first full launch of each
// workload with perf; PREUPDATE_BENCH_WRAP="<command and options>" runs the first full launch under
// it (strace -f -T -o <file>, perf trace ...); PREUPDATE_BENCH_EVENTS=<prefix> keeps every launch's
// --json events as <prefix>-<n>.jsonl (phases, status, slow frames: where a launch's time and
// frames went). Each launch also prints when its phases began.
// `LaunchBench --manifest [N|mix]` compares releases signed with a key (a signed manifest, each
// body's SHA-256 checked) with the same releases unsigned, and nothing else.
#include "BenchServers.h"
#include "LaunchBenchTools.h"

#include "common/ReplaceFile.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;
constexpr double kSlowFrameMs = 1000.0 / 60.0;

using LaunchBenchTools::GameReachedSummary;
using LaunchBenchTools::PrintTarget;
using LaunchBenchTools::Run;

double Since(Clock::time_point started) { return std::chrono::duration<double>(Clock::now() - started).count(); }

// Bytes that differ between files and between runs of the generator.
void WriteFileOfSize(const fs::path& path, std::int64_t size, std::mt19937_64& random)
{
    fs::create_directories(path.parent_path());
    std::vector<std::uint64_t> words(static_cast<std::size_t>((size + 7) / 8));
    for (auto& word : words)
        word = random();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), size);
}

struct Workload {
    std::string name; // as printed
    std::string route; // folder of its release on the server
    std::vector<std::int64_t> sizes;
    std::int64_t bytes() const
    {
        std::int64_t total = 0;
        for (const auto size : sizes)
            total += size;
        return total;
    }
    std::string FileName(std::size_t index) const { return fmt::format("data/{}/{}.bin", index / 1000, index); }
};

// What a launch printed at its end (the --json summary).
struct Launch {
    double seconds = 0;
    std::int64_t filesDownloaded = 0;
    double p50Ms = 0, p99Ms = 0, maxMs = 0;
    std::int64_t slowFrames = 0, frames = 0;
    std::string longestPhase;
    // When each phase began and when the last file arrived, in seconds since the launch began.
    std::vector<std::pair<std::string, double>> marks;
};

// The phases' starts and the last file's arrival, from a launch's --json events.
std::vector<std::pair<std::string, double>> MarksOf(const fs::path& events)
{
    std::vector<std::pair<std::string, double>> marks;
    std::ifstream in(events);
    double lastFile = -1;
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"event\":\"phase\"") != std::string::npos) {
            const auto event = nlohmann::json::parse(line);
            marks.emplace_back(event["phase"].get<std::string>(), event["time"].get<double>());
        } else if (line.find("\"event\":\"progress\"") != std::string::npos &&
            line.find("\"stage\":\"download\"") != std::string::npos) {
            const auto event = nlohmann::json::parse(line);
            if (event["files"] == event["totalFiles"] && lastFile < 0)
                lastFile = event["time"].get<double>();
        }
    }
    if (lastFile >= 0)
        marks.emplace_back("last file", lastFile);
    std::sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return marks;
}

class Bench {
public:
    Bench(const fs::path& dir, const std::string& program)
        : m_dir(dir)
        , m_program(program)
    {
        LaunchBenchTools::WriteGameModules(m_dir / "lua");
    }

    // A release of `files` (and the one file every release has) below the server's `route`;
    // returns the peak memory of `release build` in KiB.
    long BuildRelease(const std::string& route, const std::string& cdnBase, const Workload* files, std::uint64_t seed,
        const fs::path& signKey = {})
    {
        const fs::path content = m_dir / "content" / route;
        fs::remove_all(content);
        std::mt19937_64 random(seed);
        WriteText(content / "data" / "base.txt", "in every release");
        if (files)
            for (std::size_t i = 0; i < files->sizes.size(); ++i)
                WriteFileOfSize(content / files->FileName(i), files->sizes[i], random);
        long peakKiB = 0;
        std::vector<std::string> command = {m_program, "release", "build", "--content", content.string(), "--modules",
            (m_dir / "lua").string(), "--out", (m_dir / "served" / route).string(), "--cdn",
            cdnBase + "/" + route + "/content"};
        if (!signKey.empty())
            command.insert(command.end(), {"--sign-key", signKey.string()});
        const int status = Run(command, {}, &peakKiB);
        if (status != 0)
            throw std::runtime_error("release build of " + route + " failed");
        return peakKiB;
    }

    // The next launch runs under `perf record`, its profile written to `output`.
    void ProfileNextLaunch(const std::string& output) { m_profileOutput = output; }

    // A launch of a fresh device with `package` (or, with none, of the device the last launch
    // left), asking `updateUrl`; with `publicKey`, the release must be signed with its key.
    Launch RunLaunch(const fs::path& package, const std::string& updateUrl, const std::string& caFile,
        const std::string& publicKey = {})
    {
        const fs::path device = m_dir / "device";
        if (!package.empty())
            fs::remove_all(device);
        std::vector<std::string> command;
        if (!m_profileOutput.empty())
            command = {"perf", "record", "-q", "-e", "cpu-clock:u", "-F", "2000", "--call-graph", "dwarf,32768", "-o",
                m_profileOutput, "--"};
        m_profileOutput.clear();
        if (const char* wrap = std::getenv("PREUPDATE_BENCH_WRAP"); wrap && !package.empty() && m_wrapNext) {
            std::istringstream words(wrap);
            for (std::string word; words >> word;)
                command.push_back(word);
            m_wrapNext = false;
        }
        command.insert(command.end(),
            {m_program, "run", "--device", device.string(), "--update-url", updateUrl, "--json", "--timeout", "600"});
        if (!package.empty())
            command.insert(command.end(), {"--package", package.string()});
        if (!caFile.empty())
            command.insert(command.end(), {"--ca-file", caFile});
        if (!publicKey.empty())
            command.insert(command.end(), {"--code-pack-key", publicKey});
        const fs::path events = m_dir / "events.jsonl";
        SettleTheDisk();
        const auto started = Clock::now();
        const int status = Run(command, events);
        Launch launch;
        launch.seconds = Since(started);
        if (const char* kept = std::getenv("PREUPDATE_BENCH_EVENTS"))
            fs::copy_file(events, fmt::format("{}-{}.jsonl", kept, ++m_launches), fs::copy_options::overwrite_existing);
        const nlohmann::json summary = GameReachedSummary(status, events, updateUrl);
        launch.filesDownloaded = summary["filesDownloaded"];
        launch.marks = MarksOf(events);
        if (!summary.contains("frames"))
            return launch; // a program from before the frames were reported
        const auto& frames = summary["frames"];
        launch.frames = frames["count"];
        launch.p50Ms = frames["p50Ms"];
        launch.p99Ms = frames["p99Ms"];
        launch.maxMs = frames["maxMs"];
        launch.slowFrames = frames["slowFrames"];
        launch.longestPhase = frames["longestPhase"];
        return launch;
    }

    // Each contender starts on a quiet disk: the last one's files and the removal of its folder
    // are flushed first, so that none pays for another's writes (a fresh device's first run
    // waited up to 1.7 s behind the writes made before it).
    void SettleTheDisk() { Tessera::Common::SyncFileSystem(m_dir); }

    // Seconds curl took, and how long one flush of its files' file system took after it: curl
    // leaves its files in the page cache, where the launch makes them durable before the list
    // names them, so the sum is curl doing the same work.
    struct CurlFetch {
        double seconds = 0;
        double flushSeconds = 0;
    };

    CurlFetch FetchWithCurl(const Workload& w, const std::string& contentBase, const std::string& caFile)
    {
        const fs::path folder = m_dir / "curl";
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path config = m_dir / "curl.rc";
        {
            std::ofstream out(config);
            for (std::size_t i = 0; i < w.sizes.size(); ++i)
                out << fmt::format("url = \"{}/{}?\"\noutput = \"{}\"\n", contentBase, w.FileName(i),
                    (folder / std::to_string(i)).string());
        }
        std::vector<std::string> command = {
            "curl", "--silent", "--fail", "--parallel", "--parallel-max", "10", "--config", config.string()};
        if (!caFile.empty())
            command.insert(command.end(), {"--cacert", caFile, "--http2"});
        SettleTheDisk();
        const auto started = Clock::now();
        const int status = Run(command);
        CurlFetch fetch;
        fetch.seconds = Since(started);
        if (status != 0)
            throw std::runtime_error(fmt::format("{}: curl failed ({})", w.name, status));
        const auto flushStarted = Clock::now();
        Tessera::Common::SyncFileSystem(folder);
        fetch.flushSeconds = Since(flushStarted);
        fs::remove_all(folder);
        return fetch;
    }

    // A signing key pair made by `release keygen`: the private key's path; its public key in
    // hexadecimal into `publicKey`.
    fs::path MakeSigningKey(std::string& publicKey)
    {
        const fs::path key = m_dir / "keys" / "release.pem";
        fs::create_directories(key.parent_path());
        const fs::path said = m_dir / "keygen.txt";
        if (Run({m_program, "release", "keygen", "-o", key.string(), "--force"}, said) != 0)
            throw std::runtime_error("release keygen failed");
        std::ifstream in(said);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string marker = "public key for the launcher: ";
        const auto at = text.find(marker);
        if (at == std::string::npos)
            throw std::runtime_error("release keygen did not give the public key: " + text);
        publicKey = text.substr(at + marker.size(), 64);
        return key;
    }

    fs::path ContentFolder(const std::string& route) const { return m_dir / "content" / route; }
    fs::path ServedFolder(const std::string& route) const { return m_dir / "served" / route; }

    static void WriteText(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

private:
    fs::path m_dir;
    std::string m_program;
    std::string m_profileOutput;
    int m_launches = 0;
    bool m_wrapNext = true; // PREUPDATE_BENCH_WRAP applies to the first launch of a fresh device
};

// When the launch's phases began: "start 0.000, splash 0.018, ...".
std::string MarksText(const Launch& launch)
{
    std::string line;
    for (const auto& [what, seconds] : launch.marks)
        line += fmt::format("{}{} {:.3f}", line.empty() ? "" : ", ", what, seconds);
    return line;
}

// With PREUPDATE_BENCH_SHOW_ROUNDS set: each launch as it ends, and when its phases began.
void ShowRound(int round, const char* who, const Launch& launch)
{
    if (std::getenv("PREUPDATE_BENCH_SHOW_ROUNDS"))
        std::printf("    round %d, %s: %.3f s; %s\n", round, who, launch.seconds, MarksText(launch).c_str());
}

void PrintFrames(const char* who, const Launch& launch)
{
    std::printf("    frames of %s: %lld steps, p50 %.2f ms, p99 %.2f ms, max %.2f ms (%s), %lld over 16.7 ms\n", who,
        static_cast<long long>(launch.frames), launch.p50Ms, launch.p99Ms, launch.maxMs, launch.longestPhase.c_str(),
        static_cast<long long>(launch.slowFrames));
}

void PrintMarks(const char* who, const Launch& launch)
{
    std::printf("    phases of %s (s since the launch began): %s\n", who, MarksText(launch).c_str());
}

bool FrameTargets(const std::string& what, const std::vector<Launch>& launches)
{
    double p99 = 0, max = 0;
    for (const auto& launch : launches) {
        p99 = std::max(p99, launch.p99Ms);
        max = std::max(max, launch.maxMs);
    }
    bool met = PrintTarget(what + ", frame step p99 (worst launch)", p99, 2.0, false, " ms");
    met &= PrintTarget(what + ", longest frame step", max, kSlowFrameMs, false, " ms");
    return met;
}

struct Result {
    double perFileSeconds = 0;
    bool met = true;
};

// T_all - T_none against curl for one workload, in rotating rounds.
Result Compare(Bench& bench, const Workload& w, const fs::path& package, const std::string& serverBase,
    const std::string& noneRoute, const std::string& caFile, double target)
{
    const std::string allUrl = serverBase + "/" + w.route + "/getPreUpdate.php";
    const std::string noneUrl = serverBase + "/" + noneRoute + "/getPreUpdate.php";
    double bestAll = 1e9, bestNone = 1e9, bestCurl = 1e9, bestCurlFlushed = 1e9;
    std::vector<Launch> launches;
    Launch worstAll, fastestAll, fastestNone;
    if (const char* profile = std::getenv("PREUPDATE_BENCH_PERF"))
        bench.ProfileNextLaunch(fmt::format("{}-{}.data", profile, w.route));
    int round = 0;
    const std::array<std::function<void()>, 3> contenders = {
        [&] {
            const Launch launch = bench.RunLaunch(package, allUrl, caFile);
            if (launch.filesDownloaded < static_cast<std::int64_t>(w.sizes.size()))
                throw std::runtime_error(
                    fmt::format("{}: the launch fetched {} files", w.name, launch.filesDownloaded));
            ShowRound(round, "T_all", launch);
            if (launch.seconds < bestAll)
                fastestAll = launch;
            bestAll = std::min(bestAll, launch.seconds);
            if (launch.maxMs >= worstAll.maxMs)
                worstAll = launch;
            launches.push_back(launch);
        },
        [&] {
            const Launch launch = bench.RunLaunch(package, noneUrl, caFile);
            ShowRound(round, "T_none", launch);
            if (launch.seconds < bestNone)
                fastestNone = launch;
            bestNone = std::min(bestNone, launch.seconds);
            launches.push_back(launch);
        },
        [&] {
            const auto fetch = bench.FetchWithCurl(w, serverBase + "/" + w.route + "/content", caFile);
            if (std::getenv("PREUPDATE_BENCH_SHOW_ROUNDS"))
                std::printf(
                    "    round %d, curl: %.3f s, then its syncfs %.3f s\n", round, fetch.seconds, fetch.flushSeconds);
            bestCurl = std::min(bestCurl, fetch.seconds);
            bestCurlFlushed = std::min(bestCurlFlushed, fetch.seconds + fetch.flushSeconds);
        },
    };
    for (round = 0; round < kRounds; ++round)
        for (std::size_t turn = 0; turn < contenders.size(); ++turn)
            contenders[(round + turn) % contenders.size()]();
    const double ours = std::max(bestAll - bestNone, 1e-3);
    const double files = static_cast<double>(w.sizes.size());
    std::printf("%s (%zu files, %.1f MB, best of %d)\n", w.name.c_str(), w.sizes.size(),
        static_cast<double>(w.bytes()) / 1e6, kRounds);
    std::printf("    preupdate run: T_all %.3f s, T_none %.3f s, downloads %.3f s = %.0f files/s, %.1f MB/s\n", bestAll,
        bestNone, ours, files / ours, static_cast<double>(w.bytes()) / 1e6 / ours);
    std::printf("    curl --parallel --parallel-max 10: %.3f s = %.0f files/s, %.1f MB/s\n", bestCurl, files / bestCurl,
        static_cast<double>(w.bytes()) / 1e6 / bestCurl);
    std::printf(
        "    curl, then one syncfs of its files (on disk, as the launch leaves them): %.3f s; ours/that %.2fx\n",
        bestCurlFlushed, bestCurlFlushed / ours);
    PrintFrames("the slowest full launch", worstAll);
    PrintMarks("the fastest full launch", fastestAll);
    PrintMarks("the fastest launch with nothing to fetch", fastestNone);
    Result result;
    result.perFileSeconds = ours / files;
    result.met = PrintTarget("ours/curl-parallel-10", bestCurl / ours, target, true, "x");
    result.met &= FrameTargets(w.name, launches);
    return result;
}

Workload Uniform(std::size_t files)
{
    return {fmt::format("{} files of 16 KiB", files), fmt::format("n{}", files),
        std::vector<std::int64_t>(files, 16 * kKiB)};
}

// The most entries a version list holds, less the code pack, the scene package, the list itself
// and the base file: small files, so that the list is what costs.
Workload LargestList() { return {"65,530 files of 8 bytes", "n65530", std::vector<std::int64_t>(65530, 8)}; }

Workload GameLikeMix()
{
    Workload mix{"game-like update: 600 files, log-normal 1 KiB..50 MiB (seed 20261224)", "mix", {}};
    std::mt19937 random(20261224);
    std::lognormal_distribution<double> spread(std::log(64.0 * 1024), 2.0);
    for (int i = 0; i < 600; ++i)
        mix.sizes.push_back(std::clamp<std::int64_t>(static_cast<std::int64_t>(spread(random)), 1024, 50 * kMiB));
    return mix;
}

// A signing key, and the release with nothing to fetch built with it.
struct SigningSetup {
    fs::path privateKey;
    std::string publicKey; // as the launch is given it
    fs::path package; // the app package of that release
    std::string noneRoute;
};

// The release of `w` built with a signing key and launched with its public key (a signed
// manifest fetched and checked after the server list, and each body's SHA-256 checked on the
// download worker), against the same release built and launched without, each T_all - T_none;
// the four launches take turns in rotating rounds, best of five each.
bool CompareSigned(Bench& bench, const Workload& w, const fs::path& package, const std::string& serverBase,
    const std::string& noneRoute, const SigningSetup& signing)
{
    const std::string signedRoute = "signed-" + w.route;
    bench.BuildRelease(w.route, serverBase, &w, 2);
    bench.BuildRelease(signedRoute, serverBase, &w, 2, signing.privateKey);
    struct Contender {
        std::string url;
        const fs::path& package;
        std::string publicKey;
        bool fetchesAll;
        double best = 1e9;
    };
    const auto urlOf = [&](const std::string& route) { return serverBase + "/" + route + "/getPreUpdate.php"; };
    std::array<Contender, 4> contenders = {{
        {urlOf(w.route), package, {}, true},
        {urlOf(noneRoute), package, {}, false},
        {urlOf(signedRoute), signing.package, signing.publicKey, true},
        {urlOf(signing.noneRoute), signing.package, signing.publicKey, false},
    }};
    std::vector<Launch> signedLaunches;
    Launch worstSigned, worstUnsigned;
    for (int round = 0; round < kRounds; ++round)
        for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
            Contender& c = contenders[(static_cast<std::size_t>(round) + turn) % contenders.size()];
            const char* profile = std::getenv("PREUPDATE_BENCH_PERF");
            if (profile && round == 0 && c.fetchesAll)
                bench.ProfileNextLaunch(
                    fmt::format("{}-{}{}.data", profile, w.route, c.publicKey.empty() ? "" : "-signed"));
            const Launch launch = bench.RunLaunch(c.package, c.url, "", c.publicKey);
            if (c.fetchesAll && launch.filesDownloaded < static_cast<std::int64_t>(w.sizes.size()))
                throw std::runtime_error(
                    fmt::format("{}: the launch asking {} fetched {} files", w.name, c.url, launch.filesDownloaded));
            c.best = std::min(c.best, launch.seconds);
            if (std::getenv("PREUPDATE_BENCH_SHOW_ROUNDS"))
                std::printf("    round %d, %s%s: %.3f s\n", round, c.publicKey.empty() ? "" : "signed ",
                    c.fetchesAll ? "T_all" : "T_none", launch.seconds);
            Launch& worst = c.publicKey.empty() ? worstUnsigned : worstSigned;
            if (launch.maxMs >= worst.maxMs)
                worst = launch;
            if (!c.publicKey.empty())
                signedLaunches.push_back(launch);
        }
    const double without = std::max(contenders[0].best - contenders[1].best, 1e-3);
    const double with = std::max(contenders[2].best - contenders[3].best, 1e-3);
    std::printf("%s, signed release manifest (%zu files, %.1f MB, best of %d)\n", w.name.c_str(), w.sizes.size(),
        static_cast<double>(w.bytes()) / 1e6, kRounds);
    std::printf("    without a manifest: T_all %.3f s, T_none %.3f s, downloads %.3f s = %.1f MB/s\n",
        contenders[0].best, contenders[1].best, without, static_cast<double>(w.bytes()) / 1e6 / without);
    std::printf("    with the manifest (SHA-256 checked): T_all %.3f s, T_none %.3f s, downloads %.3f s = %.1f MB/s\n",
        contenders[2].best, contenders[3].best, with, static_cast<double>(w.bytes()) / 1e6 / with);
    PrintFrames("the slowest signed launch", worstSigned);
    PrintFrames("the slowest unsigned launch", worstUnsigned);
    bool met = PrintTarget("downloads with/without the manifest", with / without, 1.10, false, "x");
    met &= FrameTargets(w.name + " signed", signedLaunches);
    for (const auto& route : {w.route, signedRoute}) {
        fs::remove_all(bench.ContentFolder(route));
        fs::remove_all(bench.ServedFolder(route));
    }
    return met;
}

// `LaunchBench --manifest [N|mix]...`: the signed-release comparison only, for N files of 16 KiB
// or the game-like mix, by default for 5,000 and 20,000 files and the mix.
int SignedReleaseMode(const std::string& nginxExecutable, const std::vector<std::string>& sizes)
{
    std::vector<Workload> workloads;
    for (const auto& size : sizes)
        workloads.push_back(size == "mix" ? GameLikeMix() : Uniform(std::stoul(size)));
    if (workloads.empty())
        workloads = {Uniform(5000), Uniform(20000), GameLikeMix()};
    TestSupport::TempDir dir;
    const fs::path served = dir / "served";
    fs::create_directories(served);
    const DownloadBench::Nginx nginx(nginxExecutable, served, dir / "nginx");
    const char* program = std::getenv("PREUPDATE_BENCH_PROGRAM");
    Bench bench(dir.path(), program ? program : PREUPDATE_PROGRAM_PATH);
    const std::string base = nginx.Url("");
    SigningSetup signing;
    signing.privateKey = bench.MakeSigningKey(signing.publicKey);
    signing.noneRoute = "signed-base";
    bench.BuildRelease("base", base, nullptr, 1);
    bench.BuildRelease(signing.noneRoute, base, nullptr, 1, signing.privateKey);
    signing.package = served / signing.noneRoute / "device" / "base.apk";
    bool met = true;
    for (const Workload& w : workloads)
        met &= CompareSigned(bench, w, served / "base" / "device" / "base.apk", base, "base", signing);
    std::printf("%s\n", met ? "all signed-release targets met" : "some signed-release targets MISSED (see above)");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string nginxExecutable = PREUPDATE_NGINX_EXECUTABLE;
    if (nginxExecutable.empty() || nginxExecutable.ends_with("NOTFOUND"))
        throw std::runtime_error("nginx is not installed (scripts/install-deps.sh installs it)");
    if (argc >= 2 && std::string(argv[1]) == "--manifest")
        return SignedReleaseMode(nginxExecutable, {argv + 2, argv + argc});
    // `LaunchBench 20000` runs that size only, `LaunchBench mix` the mix only (for profiles).
    std::vector<Workload> workloads;
    if (argc == 2 && std::string(argv[1]) == "mix") {
        workloads.push_back(GameLikeMix());
    } else if (argc == 2) {
        workloads.push_back(Uniform(std::stoul(argv[1])));
    } else {
        for (const std::size_t files : {1000, 5000, 20000})
            workloads.push_back(Uniform(files));
        workloads.push_back(GameLikeMix());
    }
    TestSupport::TempDir dir;
    const fs::path served = dir / "served";
    fs::create_directories(served);
    fs::create_directories(dir / "tls");
    const auto certificates = TestSupport::CreateTestCertificates(dir / "tls");
    const DownloadBench::Nginx::Tls tls{certificates.certificate, certificates.key};
    const DownloadBench::Nginx plain(nginxExecutable, served, dir / "nginx");
    const DownloadBench::Nginx secure(nginxExecutable, served, dir / "nginx-tls", &tls);
    // PREUPDATE_BENCH_PROGRAM: another build of the program to launch (an earlier one, to compare).
    const char* program = std::getenv("PREUPDATE_BENCH_PROGRAM");
    Bench bench(dir.path(), program ? program : PREUPDATE_PROGRAM_PATH);
    const std::string plainBase = plain.Url("");
    const std::string secureBase = secure.Url("");

    bool met = true;
    // The app's package holds the one base file; "base" is the release with nothing new.
    bench.BuildRelease("base", plainBase, nullptr, 1);
    const fs::path package = served / "base" / "device" / "base.apk";
    std::vector<double> perFile;
    for (const Workload& w : workloads) {
        const long buildPeakKiB = bench.BuildRelease(w.route, plainBase, &w, 2);
        if (w.route == "n20000") {
            const double peakMiB = static_cast<double>(buildPeakKiB) / 1024.0;
            const double limitMiB = 64.0 + 2.0 * static_cast<double>(w.sizes.size()) / 1024.0;
            std::printf("release build of %zu files of 16 KiB (%.1f MB): peak RSS %.1f MiB\n", w.sizes.size(),
                static_cast<double>(w.bytes()) / 1e6, peakMiB);
            met &= PrintTarget("release build peak RSS", peakMiB, limitMiB, false, " MiB");
        }
        const Result result = Compare(bench, w, package, plainBase, "base", "", w.route == "mix" ? 1.0 : 1.2);
        met &= result.met;
        if (w.route != "mix")
            perFile.push_back(result.perFileSeconds);
        if (w.route == "n20000") {
            // A first run that extracts the 20,000 files its package holds, with nothing to fetch.
            const Launch extracting = bench.RunLaunch(
                served / w.route / "device" / "base.apk", plainBase + "/" + w.route + "/getPreUpdate.php", "");
            std::printf("first run extracting 20000 packaged files: %.3f s\n", extracting.seconds);
            PrintFrames("the extracting launch", extracting);
            met &= FrameTargets("extracting first run", {extracting});
        }
        fs::remove_all(dir / "content" / w.route);
        fs::remove_all(served / w.route);
    }
    if (argc != 2) {
        // A launch whose lists hold 65,535 entries and that has nothing to fetch: the second
        // launch of a device whose first run extracted them all.
        const Workload w = LargestList();
        bench.BuildRelease(w.route, plainBase, &w, 3);
        const std::string url = plainBase + "/" + w.route + "/getPreUpdate.php";
        bench.RunLaunch(served / w.route / "device" / "base.apk", url, "");
        const Launch nothing = bench.RunLaunch({}, url, "");
        std::printf(
            "a launch with a %zu-entry list and nothing to fetch: %.3f s\n", w.sizes.size() + 4, nothing.seconds);
        PrintFrames("that launch", nothing);
        met &= FrameTargets("65,535-entry list, nothing to fetch", {nothing});
        fs::remove_all(dir / "content" / w.route);
        fs::remove_all(served / w.route);
    }
    if (perFile.size() >= 2)
        met &= PrintTarget("cost per file, most files / fewest", perFile.back() / perFile.front(), 1.25, false, "x");

    if (argc != 2) {
        // Over HTTPS: the same server program with TLS and HTTP/2, curl over the same TLS.
        std::printf("over HTTPS (nginx TLS + HTTP/2, test authority):\n");
        Workload w = Uniform(5000);
        w.route = "tls5000";
        w.name += " over HTTPS";
        // The app's package stays the plain one: --update-url and the answer's content address decide.
        bench.BuildRelease("tls-base", secureBase, nullptr, 1);
        bench.BuildRelease(w.route, secureBase, &w, 2);
        met &= Compare(bench, w, package, secureBase, "tls-base", certificates.authority.string(), 1.0).met;
    }
    std::printf(
        "%s\n", met ? "all end-to-end launch targets met" : "some end-to-end launch targets MISSED (see above)");
    return 0;
}
