// Updates by patch end to end: `preupdate run` on nginx for a phone at the previous release of
// the seeded update that ReleasePatchesBench makes, fetched whole (the same release served
// without its patch index) against by patch. Each cost is T_all - T_none (a phone at the previous
// release, less a phone already at the new one), on loopback and with nginx limited to 20 MB/s in
// all (`limit_rate` of 2 MB/s on each of the launcher's 10 connections), a phone's bandwidth.
// PREUPDATE_BENCH_SCALE (default 0.25 here) scales every file; a missed target is printed. Last,
// the peak memory of a launch that applies one patch to a 40 MiB texture, against the base's size.
#include "BenchServers.h"
#include "LaunchBenchTools.h"
#include "SeededUpdate.h"

#include "support/TempDir.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using LaunchBenchTools::GameReachedSummary;
using LaunchBenchTools::PrintTarget;
using LaunchBenchTools::Run;

constexpr int kLoopbackRounds = 3;
constexpr int kLimitedRounds = 1;
// `PatchLaunchBench --peak-of FILE OUTPUT COMMAND...` runs COMMAND, its output to OUTPUT, and
// writes its peak memory (KiB) to FILE.
constexpr const char* kPeakOf = "--peak-of";
// The base of the memory launch: the largest file of the seeded update.
constexpr std::size_t kMemoryBaseBytes = 40 << 20;

// Files this large are linked into each launch's device rather than copied: the launcher
// replaces cached files by renaming new ones over them, never by writing into them.
constexpr std::uintmax_t kLinkedFileBytes = 1 << 20;

struct Launch {
    double seconds = 0;
    std::int64_t filesDownloaded = 0;
    std::int64_t filesPatched = 0;
    std::int64_t bytesDownloaded = 0;
    std::int64_t bytesAsWholeFiles = 0;
};

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// `from` as a new folder `to`, its large files linked.
void CopyDevice(const fs::path& from, const fs::path& to)
{
    fs::remove_all(to);
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        const fs::path target = to / fs::relative(entry.path(), from);
        if (entry.is_directory())
            fs::create_directories(target);
        else if (entry.is_regular_file() && entry.file_size() >= kLinkedFileBytes)
            fs::create_hard_link(entry.path(), target);
        else if (entry.is_regular_file())
            fs::copy_file(entry.path(), target);
    }
}

class PatchBenchLaunches {
public:
    PatchBenchLaunches(const fs::path& dir, std::string program, std::string self)
        : m_dir(dir)
        , m_program(std::move(program))
        , m_self(std::move(self))
    {
        LaunchBenchTools::WriteGameModules(m_dir / "lua");
    }

    fs::path Served() const { return m_dir / "served"; }

    // The release of `files` below the server's `route`, with patches from `previous` when given.
    void BuildRelease(const std::string& route, const std::string& serverBase, const PatchBench::Files& files,
        const std::string& previous = "")
    {
        PatchBench::MakeContent(m_dir / "content", files);
        std::vector<std::string> command{m_program, "release", "build", "--content", (m_dir / "content").string(),
            "--modules", (m_dir / "lua").string(), "--out", (Served() / route).string(), "--cdn",
            serverBase + "/" + route + "/content"};
        if (!previous.empty())
            command.insert(command.end(), {"--previous", (Served() / previous).string()});
        if (Run(command) != 0)
            throw std::runtime_error("release build of " + route + " failed");
    }

    // `route` again as `alias`, answering with the content address of another server.
    void ServeThrough(
        const std::string& route, const std::string& alias, const std::string& serverBase, const std::string& otherBase)
    {
        fs::create_directories(Served() / alias);
        fs::create_directory_symlink(Served() / route / "content", Served() / alias / "content");
        std::string answer = ReadText(Served() / route / "getPreUpdate.php");
        const std::string from = serverBase + "/" + route + "/content", to = otherBase + "/" + route + "/content";
        const auto at = answer.find(from);
        if (at == std::string::npos)
            throw std::runtime_error("the update-info answer of " + route + " does not name " + from);
        answer.replace(at, from.size(), to);
        WriteText(Served() / alias / "getPreUpdate.php", answer);
    }

    // A launch of a copy of `device` (with `package` on a device that has none yet) asking
    // `updateUrl`; `keep`, when given, receives the device as the launch left it.
    Launch RunLaunch(const fs::path& device, const std::string& updateUrl, const fs::path& package = {},
        const fs::path& keep = {}, long* peakKiB = nullptr)
    {
        const fs::path launched = m_dir / "device";
        if (device.empty())
            fs::remove_all(launched);
        else
            CopyDevice(device, launched);
        std::vector<std::string> command{
            m_program, "run", "--device", launched.string(), "--update-url", updateUrl, "--json", "--timeout", "900"};
        if (!package.empty())
            command.insert(command.end(), {"--package", package.string()});
        // The peak is the launch's through a process of this program started afresh: a child
        // spawned from this large one would carry its high-water mark of memory.
        const fs::path peakFile = m_dir / "peak.txt";
        const fs::path events = m_dir / "events.jsonl";
        if (peakKiB)
            command.insert(command.begin(), {m_self, kPeakOf, peakFile.string(), events.string()});
        Launch launch;
        const auto started = Clock::now();
        const int status = Run(command, events);
        if (peakKiB)
            std::ifstream(peakFile) >> *peakKiB;
        launch.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        const nlohmann::json summary = GameReachedSummary(status, events, updateUrl);
        launch.filesDownloaded = summary["filesDownloaded"];
        launch.filesPatched = summary.value("filesPatched", 0);
        launch.bytesDownloaded = summary["bytesDownloaded"];
        launch.bytesAsWholeFiles = summary.value("bytesAsWholeFiles", 0);
        if (!keep.empty()) {
            fs::remove_all(keep);
            fs::rename(launched, keep);
        }
        return launch;
    }

private:
    fs::path m_dir;
    std::string m_program;
    std::string m_self; // this program, for kPeakOf
};

struct Compared {
    Launch patched, whole; // the best of the rounds
    double none = 1e9;
};

// The phone at the previous release updated by patch and by whole files, and the phone already
// updated, in rotating rounds; each keeps its best.
Compared Compare(PatchBenchLaunches& launches, const fs::path& atPrevious, const fs::path& atNew,
    const std::string& patchUrl, const std::string& wholeUrl, int rounds)
{
    Compared best;
    best.patched.seconds = best.whole.seconds = 1e9;
    const std::array<std::function<void()>, 3> contenders = {
        [&] {
            const Launch launch = launches.RunLaunch(atPrevious, patchUrl);
            if (launch.filesPatched == 0)
                throw std::runtime_error("the launch by patch applied no patch");
            if (launch.seconds < best.patched.seconds)
                best.patched = launch;
        },
        [&] {
            const Launch launch = launches.RunLaunch(atPrevious, wholeUrl);
            if (launch.filesPatched != 0)
                throw std::runtime_error("the launch by whole files applied a patch");
            if (launch.seconds < best.whole.seconds)
                best.whole = launch;
        },
        [&] { best.none = std::min(best.none, launches.RunLaunch(atNew, patchUrl).seconds); },
    };
    for (int round = 0; round < rounds; ++round)
        for (std::size_t turn = 0; turn < contenders.size(); ++turn)
            contenders[(static_cast<std::size_t>(round) + turn) % contenders.size()]();
    return best;
}

bool Report(const std::string& where, const Compared& c, double target, int rounds)
{
    const double byPatch = std::max(c.patched.seconds - c.none, 1e-3);
    const double byWhole = std::max(c.whole.seconds - c.none, 1e-3);
    std::printf("%s (best of %d)\n", where.c_str(), rounds);
    std::printf("    by patch: T_all %.3f s, %lld files (%lld by patch), %.1f MiB fetched\n", c.patched.seconds,
        static_cast<long long>(c.patched.filesDownloaded), static_cast<long long>(c.patched.filesPatched),
        static_cast<double>(c.patched.bytesDownloaded) / (1 << 20));
    std::printf("    whole files: T_all %.3f s, %lld files, %.1f MiB fetched\n", c.whole.seconds,
        static_cast<long long>(c.whole.filesDownloaded), static_cast<double>(c.whole.bytesDownloaded) / (1 << 20));
    std::printf("    T_none %.3f s: the update by patch %.3f s, by whole files %.3f s\n", c.none, byPatch, byWhole);
    return PrintTarget("whole files / by patch, T_all - T_none", byWhole / byPatch, target, true, "x");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 4 && std::string(argv[1]) == kPeakOf) {
        long peakKiB = -1;
        const int status = Run(std::vector<std::string>(argv + 4, argv + argc), argv[3], &peakKiB);
        std::ofstream(argv[2]) << peakKiB << "\n";
        return status;
    }
    const std::string nginxExecutable = PREUPDATE_NGINX_EXECUTABLE;
    if (nginxExecutable.empty() || nginxExecutable.ends_with("NOTFOUND"))
        throw std::runtime_error("nginx is not installed (scripts/install-deps.sh installs it)");
    const double scale = PatchBench::BenchScale(0.25);
    std::printf("launch by patch: %d files of %.0f KiB to %.1f MiB (scale %.2f), seed %u\n", PatchBench::kFiles,
        64 * scale, 40 * scale, scale, PatchBench::kSeed);
    TestSupport::TempDir dir;
    PatchBenchLaunches launches(dir.path(), PREUPDATE_PROGRAM_PATH, fs::absolute(argv[0]).string());
    fs::create_directories(launches.Served());
    const DownloadBench::Nginx plain(nginxExecutable, launches.Served(), dir / "nginx");
    const DownloadBench::Nginx limited(
        nginxExecutable, launches.Served(), dir / "nginx-limited", nullptr, "    limit_rate 2m;\n");
    const std::string base = plain.Url(""), limitedBase = limited.Url("");

    // The app holds one file; r1 is the previous release, r2 the new one with patches from r1,
    // r2-whole the same content without them.
    launches.BuildRelease("app", base, {{"data/base.txt", {'b'}}});
    PatchBench::Update update = PatchBench::MakeSeededUpdate(scale);
    launches.BuildRelease("r1", base, update.before);
    update.before.clear();
    launches.BuildRelease("r2", base, update.after, "r1");
    launches.BuildRelease("r2-whole", base, update.after);
    update.after.clear();
    launches.ServeThrough("r2", "r2-limited", base, limitedBase);
    launches.ServeThrough("r2-whole", "r2-whole-limited", base, limitedBase);

    const auto url = [](const std::string& server, const std::string& route) {
        return server + "/" + route + "/getPreUpdate.php";
    };
    const fs::path atPrevious = dir / "phone-r1", atNew = dir / "phone-r2";
    launches.RunLaunch({}, url(base, "r1"), launches.Served() / "app" / "device" / "base.apk", atPrevious);
    launches.RunLaunch(atPrevious, url(base, "r2"), {}, atNew);

    bool met = true;
    const Compared loopback =
        Compare(launches, atPrevious, atNew, url(base, "r2"), url(base, "r2-whole"), kLoopbackRounds);
    met &= Report("on loopback", loopback, 1.0, kLoopbackRounds);
    met &= PrintTarget("bytes fetched by patch / whole files",
        100.0 * static_cast<double>(loopback.patched.bytesDownloaded) /
            static_cast<double>(std::max<std::int64_t>(loopback.whole.bytesDownloaded, 1)),
        15, false, "%");
    if (loopback.patched.bytesAsWholeFiles != loopback.whole.bytesDownloaded)
        std::printf("    the launch by patch says whole files would fetch %lld bytes, the other fetched %lld\n",
            static_cast<long long>(loopback.patched.bytesAsWholeFiles),
            static_cast<long long>(loopback.whole.bytesDownloaded));

    const Compared slow = Compare(launches, atPrevious, atNew, url(limitedBase, "r2-limited"),
        url(limitedBase, "r2-whole-limited"), kLimitedRounds);
    met &= Report("nginx at 20 MB/s (limit_rate 2m on each of 10 connections)", slow, 3.0, kLimitedRounds);
    // One texture of 40 MiB with a region redrawn, fetched by patch; the phone already at the new
    // release launches too, for the launch's own memory.
    auto [before, after] = PatchBench::RedrawnTexture(PatchBench::kSeed, kMemoryBaseBytes);
    launches.BuildRelease("m1", base, {{"textures/large.rgba", before}});
    before = {};
    launches.BuildRelease("m2", base, {{"textures/large.rgba", after}}, "m1");
    after = {};
    const fs::path atM1 = dir / "phone-m1", atM2 = dir / "phone-m2";
    launches.RunLaunch({}, url(base, "m1"), launches.Served() / "app" / "device" / "base.apk", atM1);
    long peakKiB = -1, noUpdatePeakKiB = -1;
    const Launch applying = launches.RunLaunch(atM1, url(base, "m2"), {}, atM2, &peakKiB);
    if (applying.filesPatched != 1)
        throw std::runtime_error("the memory launch applied no patch");
    launches.RunLaunch(atM2, url(base, "m2"), {}, {}, &noUpdatePeakKiB);
    std::printf("peak memory of a launch applying a patch to a %.0f MiB base: %.1f MiB (%.1f MiB with nothing to "
                "update)\n",
        static_cast<double>(kMemoryBaseBytes) / (1 << 20), static_cast<double>(peakKiB) / 1024,
        static_cast<double>(noUpdatePeakKiB) / 1024);
    met &= peakKiB > 0 &&
        PrintTarget("peak memory - base size",
            (static_cast<double>(peakKiB) * 1024 - static_cast<double>(kMemoryBaseBytes)) / (1 << 20), 64, false,
            " MiB");
    std::printf("%s\n", met ? "all launch-by-patch targets met" : "some launch-by-patch targets MISSED (see above)");
    return 0;
}
