// Fetches the same files from one loopback server through PreDownloadManager and with one
// curl process, and prints files/s and MB/s of each and their ratio.
#include "download/PreDownloadManager.h"

#include "engine/Clock.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "storage/Utility.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kRuns = 5;
// Frame rates of the engine that dispatches the completions: a game's usual one, and a host
// that steps frames every millisecond. Only the wait for the last dispatch differs.
constexpr int kFrameRates[] = {60, 1000};

struct Workload {
    const char* name;
    const char* route; // served under /<route>/<index>
    int files;
    std::size_t fileSize;
};

struct Figures {
    double seconds = 0;
    double filesPerSecond(const Workload& w) const { return w.files / seconds; }
    double megabytesPerSecond(const Workload& w) const
    {
        return static_cast<double>(w.files) * static_cast<double>(w.fileSize) / seconds / 1e6;
    }
};

std::string Bytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 131 + i / 4093) % 26);
    return bytes;
}

void CheckFiles(const Workload& w, const fs::path& folder)
{
    for (int i = 0; i < w.files; ++i) {
        const auto path = folder / std::to_string(i);
        if (!fs::exists(path) || fs::file_size(path) != w.fileSize)
            throw std::runtime_error(fmt::format("{}: {} is missing or has the wrong size", w.name, path.string()));
    }
}

Figures FetchWithManager(const Workload& w, const std::string& base, const fs::path& folder, int framesPerSecond)
{
    EngineHost::Engine engine(std::make_unique<EngineHost::RealClock>());
    auto& manager = engine.CreateObject("download").AddComponent<GamePreUpdate::PreDownloadManager>();
    GameAsset::Utility::sCDNPath = base;
    int finished = 0;
    int failed = 0;
    const GamePreUpdate::DownloadProgress ignoreProgress = [](std::int64_t, std::int64_t, std::int64_t, std::int32_t) {};
    engine.RunFrame(); // the start step starts the worker

    const auto started = Clock::now();
    for (int i = 0; i < w.files; ++i) {
        manager.AddDownFile(
            fmt::format("{}/{}", w.route, i), "", (folder / std::to_string(i)).string(),
            [&](const std::string&, const std::shared_ptr<GamePreUpdate::DownloadException>& e) {
                failed += e != nullptr;
                if (++finished == w.files)
                    engine.Quit();
            },
            ignoreProgress);
    }
    engine.Run(nullptr, framesPerSecond);
    const Figures figures{std::chrono::duration<double>(Clock::now() - started).count()};
    if (failed != 0)
        throw std::runtime_error(fmt::format("{}: {} downloads failed", w.name, failed));
    CheckFiles(w, folder);
    return figures;
}

Figures FetchWithCurl(const Workload& w, const std::string& base, const fs::path& folder)
{
    const fs::path config = folder.parent_path() / (folder.filename().string() + ".curlrc");
    {
        std::ofstream out(config);
        for (int i = 0; i < w.files; ++i)
            out << fmt::format("url = \"{}{}/{}?\"\noutput = \"{}\"\n", base, w.route, i, (folder / std::to_string(i)).string());
    }
    const std::string command = fmt::format("curl --silent --show-error --fail --config '{}'", config.string());
    const auto started = Clock::now();
    const int status = std::system(command.c_str());
    const Figures figures{std::chrono::duration<double>(Clock::now() - started).count()};
    if (status != 0)
        throw std::runtime_error(fmt::format("{}: curl failed ({})", w.name, status));
    CheckFiles(w, folder);
    return figures;
}

void Print(const char* who, const Workload& w, const Figures& f)
{
    std::printf("  %-22s %8.3f s %10.1f files/s %9.1f MB/s\n", who, f.seconds, f.filesPerSecond(w), f.megabytesPerSecond(w));
}

} // namespace

int main()
{
    EngineHost::Log::SetConsoleEnabled(false);
    const Workload workloads[] = {
        {"2000 files of 16 KiB", "small", 2000, 16 * 1024},
        {"20 files of 20 MiB", "large", 20, 20 * 1024 * 1024},
    };

    auto small = std::make_shared<const std::string>(Bytes(workloads[0].fileSize));
    auto large = std::make_shared<const std::string>(Bytes(workloads[1].fileSize));
    TestSupport::LoopbackServer server;
    server.server().set_tcp_nodelay(true);
    server.server().set_keep_alive_max_count(1000000);
    server.server().Get(R"(/small/\d+)", [small](const httplib::Request&, httplib::Response& response) {
        response.set_content(*small, "application/octet-stream");
    });
    server.server().Get(R"(/large/\d+)", [large](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(large->size(), "application/octet-stream",
                                      [large](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          sink.write(large->data() + offset, std::min<std::size_t>(length, 1 << 20));
                                          return true;
                                      });
    });
    server.Start();
    const std::string base = server.Url("/");
    TestSupport::TempDir dir;

    std::printf("Downloads from one loopback server: PreDownloadManager vs one curl process for all files\n");
    bool allMet = true;
    for (const auto& w : workloads) {
        std::printf("%s (best of %d runs)\n", w.name, kRuns);
        Figures bestCurl{1e9};
        Figures bestOurs[std::size(kFrameRates)];
        for (auto& best : bestOurs)
            best.seconds = 1e9;
        for (int run = 0; run < kRuns; ++run) {
            const auto curlFolder = dir / fmt::format("{}-curl-{}", w.route, run);
            fs::create_directories(curlFolder);
            bestCurl.seconds = std::min(bestCurl.seconds, FetchWithCurl(w, base, curlFolder).seconds);
            fs::remove_all(curlFolder);
            for (std::size_t rate = 0; rate < std::size(kFrameRates); ++rate) {
                const auto oursFolder = dir / fmt::format("{}-ours-{}-{}", w.route, run, rate);
                fs::create_directories(oursFolder);
                const Figures ours = FetchWithManager(w, base, oursFolder, kFrameRates[rate]);
                bestOurs[rate].seconds = std::min(bestOurs[rate].seconds, ours.seconds);
                fs::remove_all(oursFolder);
            }
        }
        Print("curl", w, bestCurl);
        const bool small = w.fileSize < 1024 * 1024;
        const double target = small ? 1.0 : 0.9;
        for (std::size_t rate = 0; rate < std::size(kFrameRates); ++rate) {
            const std::string who = fmt::format("ours, {} frames/s", kFrameRates[rate]);
            Print(who.c_str(), w, bestOurs[rate]);
            const double ratio = small ? bestOurs[rate].filesPerSecond(w) / bestCurl.filesPerSecond(w)
                                       : bestOurs[rate].megabytesPerSecond(w) / bestCurl.megabytesPerSecond(w);
            const bool met = ratio >= target;
            allMet = allMet && met;
            std::printf("    ratio ours/curl (%s): %.2fx, target >= %.1fx: %s\n", small ? "files/s" : "MB/s", ratio,
                        target, met ? "met" : "MISSED");
        }
    }
    std::printf("%s\n", allMet ? "all download targets met" : "some download targets MISSED (see above)");
    return 0;
}
