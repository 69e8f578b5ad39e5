/*
 * Plays a whole update cycle on one machine: it writes a sample game, builds a release from it,
 * serves that on a loopback address, launches a device, publishes a second release and launches
 * again. RunDemo drives these steps in order. The server runs inside this process, while each
 * launch is a child process of the same executable with the `run` command. Both launches use one
 * device folder, so the second finds the app that the first installed. A launch that fails ends
 * the demo with that launch's exit status.
 */
#include "host/ChildProcess.h"
#include "host/Commands.h"
#include "host/ReleaseInput.h"
#include "host/ReleaseServer.h"
#include "host/DemoReleases.h"
#include "host/SampleMedia.h"
#include "host/VersionComparison.h"

#include "storage/FileVersion.h"
#include "storage/Utility.h"
#include "tools/ReleaseInputError.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>

namespace PreUpdateHost {

namespace {

namespace fs = std::filesystem;

struct DemoOptions {
    // None: a new temporary folder is made. A folder named here is kept whatever `keep` says.
    std::optional<std::string> folder;
    bool keep = false;
    // Passed to each launch: its screen in a window, its size, a folder of screenshots per launch.
    bool window = false;
    // Handed to the launches as typed; nothing here checks it.
    std::optional<std::string> size;
    std::optional<std::string> screenshots;
};

fs::path NewDemoFolder()
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / fmt::format("preupdate-demo-{:08x}", random());
        // False means the folder exists already, so another name is tried. Only a folder made by
        // this very call is returned, which matters because DemoFolder may later delete it with
        // all it holds.
        if (fs::create_directory(candidate))
            return candidate;
    }
    throw UsageError("cannot make a folder for the demo in " + fs::temp_directory_path().string());
}

GameAsset::VersionDictionary ReadList(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return GameAsset::Utility::ReadFileVersion(bytes);
}

// Runs one launch as its own process, as an app start is a process start; it prints to our
// terminal directly.
int Launch(Console& console, const std::string& title, const fs::path& device, const std::optional<fs::path>& package,
    const DemoOptions& options, const std::string& launchName)
{
    // Flushed because the child writes to the same terminal by itself; text still buffered here
    // would show up after the child's output.
    console.out << "\n" << title << "\n" << std::flush;
    std::vector<std::string> arguments{"run", "--device", device.string(), "--timeout", "120"};
    if (options.window)
        arguments.push_back("--window");
    if (options.size)
        arguments.insert(arguments.end(), {"--size", *options.size});
    // Each launch gets a subfolder of its own, so the second does not write among the pictures of
    // the first: "shots" becomes an absolute path ending in shots/first-launch.
    if (options.screenshots)
        arguments.insert(
            arguments.end(), {"--screenshots", (fs::absolute(*options.screenshots) / launchName).string()});
    // Without a package the launch uses what the device folder already holds.
    if (package) {
        arguments.push_back("--package");
        arguments.push_back(package->string());
    }
    const auto status = RunChild(OwnExecutable(), arguments);
    // No status means that the child could not be started or was killed by a signal. Returning a
    // failure status keeps either from passing as a launch that reached the scene.
    return status ? *status : kExitUsage;
}

// Owns the demo's working folder for the length of a run. It is deleted at the end only when the
// demo made it up itself and --keep was not given; a folder the user named with --dir is left in
// place.
class DemoFolder {
public:
    DemoFolder(const DemoOptions& options)
        : m_path(options.folder ? fs::absolute(*options.folder) : NewDemoFolder())
        , m_remove(!options.folder && !options.keep)
    {
        // Needed for a folder given with --dir, which may not exist yet; a temporary one has been
        // made by now.
        fs::create_directories(m_path);
    }
    ~DemoFolder()
    {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor; whatever is left then stays in the temporary folder.
        std::error_code ignored;
        if (m_remove)
            fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }
    bool removed() const { return m_remove; }

private:
    fs::path m_path;
    bool m_remove;
};

int RunDemo(const DemoOptions& options, Console& console)
{
    // Declared first, so destroyed last: the log file and the server below, which work inside this
    // folder, are gone before it is removed. This holds for the early returns and for exceptions
    // too.
    const DemoFolder folder(options);
    const fs::path game = folder.path() / "game";
    const fs::path release = folder.path() / "release";
    const fs::path phone = folder.path() / "phone";
    console.out << fmt::format(
        "preupdate demo: a sample game, its update server and two launches on an Android device\n"
        "working folder: {}{}\n",
        folder.path().string(), folder.removed() ? " (removed at the end; --keep keeps it)" : "");

    // Data files come in two kinds, hence 2 * 120 + 60 = 300, the number of files WriteContent
    // makes for release 1.
    console.out << "\n[1/5] making the sample game: " << 2 * DemoReleases::kDataFiles + DemoReleases::kPictures
                << " content files, a splash picture, a splash movie (ffmpeg), two Lua modules\n"
                << std::flush;
    DemoReleases::WriteContent(game / "content", 1);
    ReleaseInput input;
    input.contentFolder = game / "content";
    input.modules = DemoReleases::Modules(1);
    input.splashPicture = GradientPicturePng(640, 360, 7);
    input.splashMovie = SampleMovie(folder.path() / "scratch", 1.5);
    input.splashSeconds = 1.5;
    input.splashLightSeconds = 0.75;

    // The server serves whatever the release folder holds at each request, so it can start
    // first and the release can name its address.
    std::mutex logLock;
    // The log, the counter and the mutex are captured by reference in the server's callback, so
    // they must be declared before the server and outlive it. Ending each line with std::endl
    // flushes it, which makes the log readable while the demo runs.
    std::ofstream serverLog(folder.path() / "server.log");
    int requests = 0;
    ReleaseServer server(release, [&](const std::string& line) {
        std::lock_guard lock(logLock);
        serverLog << line << std::endl;
        ++requests;
    });
    // Port 0 lets the system choose a free port, so the address is known only after Bind. The two
    // addresses written into the release below depend on it.
    const int port = server.Bind("127.0.0.1", 0);
    server.Start();
    input.cdn = server.Url(ReleaseFolder::kContentPrefix.substr(0, ReleaseFolder::kContentPrefix.size() - 1));
    input.updateHost = fmt::format("127.0.0.1:{}", port);

    console.out << fmt::format("[2/5] building release 1 and serving it at {} (requests logged in {})\n", server.Url(),
                       (folder.path() / "server.log").string())
                << std::flush;
    const auto layout = BuildReleaseFolder(input, release);
    // Read now because the second build writes into the same release folder; afterwards the list
    // of release 1 could no longer be compared.
    const auto firstList = ReadList(layout.versionList);
    console.out << fmt::format(
        "      {} files in the version list, app package {}\n", firstList.size(), layout.appPackage.string());

    const int first =
        Launch(console, "[3/5] first launch: splash, first-run extraction, update check, code modules, game scene",
            phone, layout.appPackage, options, "first-launch");
    if (first != kExitSuccess) {
        console.out << fmt::format(
            "\npreupdate demo: the first launch did not reach the game scene (exit status {})\n", first);
        return first;
    }

    // Only the content and the modules change. `input` keeps its addresses and the server keeps
    // running, so the app installed from release 1 finds release 2 where it looked before.
    DemoReleases::WriteContent(game / "content", 2);
    input.modules = DemoReleases::Modules(2);
    BuildReleaseFolder(input, release);
    // The path from the first build still holds, since both builds go to the same folder; this
    // time it yields the list of release 2.
    const auto secondList = ReadList(layout.versionList);
    std::vector<std::string> changed;
    // Works out the changed files from the two version lists, the first in the role of the
    // device's and the second as the server's. The names are thus known before the second launch
    // downloads anything.
    for (const auto& entry :
        CompareVersionLists(firstList, secondList, EngineHost::DeviceProfile{}.identifier, 0).entries)
        if (entry.fetched())
            changed.push_back(entry.server.name);
    console.out << fmt::format("\n[4/5] published release 2 on the same server: {} files changed ({})\n",
        changed.size(), fmt::join(changed, ", "));

    // No package this time: the same `phone` folder holds the app from the first launch, and
    // installing again would hide whether an update works.
    const int second =
        Launch(console, "[5/5] second launch: the app is installed already; it downloads only the changed files", phone,
            std::nullopt, options, "second-launch");
    // Has to come before the summary: `requests` is read there without the lock, which relies on
    // the callback no longer running.
    server.Stop();
    if (second != kExitSuccess) {
        console.out << fmt::format(
            "\npreupdate demo: the second launch did not reach the game scene (exit status {})\n", second);
        return second;
    }
    console.out << fmt::format(
        "\npreupdate demo: both launches reached the game scene \"gamemain\"; the server answered {} requests\n",
        requests);
    // removed() tells what the destructor is going to do; at this point the folder still exists in
    // either case.
    if (!folder.removed())
        console.out << fmt::format(
            "kept: {} (game/ the sample, release/ what a content server publishes, phone/ the device)\n",
            folder.path().string());
    else
        console.out << "the working folder goes now; `preupdate demo --keep` (make demo DEMO_ARGS=--keep) keeps it "
                       "with the launch logs\n";
    return kExitSuccess;
}

} // namespace

void AddDemoCommand(CLI::App& program, CommandAction& selected)
{
    // Shared with the action, which runs after this function has returned, while the parser writes
    // into the same fields.
    auto options = std::make_shared<DemoOptions>();
    CLI::App* demo = AddSubcommand(program, selected, "demo",
        "Build a sample release, serve it, launch on an Android device, publish a change, launch again",
        [options](Console& console) {
            // Translated out here rather than inside RunDemo: by the time the handler runs,
            // RunDemo's locals are destroyed and a temporary folder has been removed.
            try {
                return RunDemo(*options, console);
            } catch (const PreUpdateTools::ReleaseInputError& refused) {
                throw UsageError(refused.what());
            }
        });
    demo->add_option(
        "--dir", options->folder, "Working folder for the sample game, the release and the device (kept afterwards)");
    demo->add_flag("--keep", options->keep, "Keep the temporary working folder at the end");
    demo->add_flag("--window", options->window, "Show each launch's screen in a window (needs a display)");
    demo->add_option("--size", options->size, "Screen size of each launch, WIDTHxHEIGHT (default 1280x720)");
    demo->add_option("--screenshots", options->screenshots,
        "Folder for the launches' PNG screenshots (first-launch/, second-launch/); headless without --window");
    demo->footer("The first launch shows the splash, extracts the packaged resources, checks for updates, loads the\n"
                 "code modules and enters the game scene; the second launch, after a new release changed a few files\n"
                 "and one module, downloads only those. Exit status 0 when both reached the game scene.\n"
                 "\n"
                 "Examples:\n"
                 "  preupdate demo\n"
                 "  preupdate demo --dir out/demo      (then look at out/demo/release and out/demo/phone)");
}

} // namespace PreUpdateHost
