/*
 * Registers the `serve` subcommand and runs the release server until a signal ends it. The parsed
 * options reach Serve through the action handed to AddSubcommand. Serve blocks the stop signals,
 * checks the release folder, binds the address, prints the banner and starts the server, then
 * waits for a signal on the calling thread. The order matters: signals are blocked before the
 * server exists, and the banner is printed before it starts.
 */
#include "host/Commands.h"
#include "host/ReleaseServer.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <csignal>
#include <memory>
#include <mutex>
#include <pthread.h>

namespace PreUpdateHost {

namespace {

struct ServeOptions {
    std::string release;
    std::string bind = "127.0.0.1";
    int port = 8080;
};

bool IsLoopback(const std::string& host) { return host == "localhost" || host == "::1" || host.starts_with("127."); }

int Serve(const ServeOptions& options, Console& console)
{
    // Ctrl-C and a termination request end the server cleanly: the signals are taken by
    // sigwait below instead of interrupting a server thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A new thread inherits its creator's signal mask, so blocking has to come before the server
    // can start threads; otherwise one of them could take the signal and end the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ReleaseFolder::Check(options.release);
    // Declared before the server, whose callback captures it by reference, so that it is destroyed
    // after the server.
    std::mutex outputLock;
    ReleaseServer server(options.release, [&](const std::string& line) {
        std::lock_guard lock(outputLock);
        console.out << line << std::endl;
    });
    server.Bind(options.bind, options.port);
    {
        std::lock_guard lock(outputLock);
        if (!IsLoopback(options.bind))
            console.err << fmt::format("warning: serving on {}, which other machines can reach\n", options.bind);
        console.out << fmt::format(
                           "serving {} at {}\n  update info: {}?appid=<app>&appver=<version>\n  content:     {}\n"
                           "Ctrl-C stops the server.\n",
                           server.release().root.string(), server.Url(), server.Url(ReleaseFolder::kUpdateInfoPath),
                           server.Url(ReleaseFolder::kContentPrefix))
                    << std::flush;
    }
    server.Start();
    int received = 0;
    // Either signal has the same effect, so the received number is not looked at.
    sigwait(&stopSignals, &received);
    server.Stop();
    console.out << "server stopped\n";
    return kExitSuccess;
}

} // namespace

void AddServeCommand(CLI::App& program, CommandAction& selected)
{
    // The parser fills these fields after this function has returned; the captured shared pointer
    // keeps them alive until the action runs.
    auto options = std::make_shared<ServeOptions>();
    CLI::App* serve = AddSubcommand(program, selected, "serve",
        "Serve a release folder over HTTP for development: the update-info answer and the content files",
        [options](Console& console) { return Serve(*options, console); });
    serve
        ->add_option("--release", options->release,
            "Release folder made by `preupdate release build` (holds getPreUpdate.php and content/)")
        ->required();
    serve->add_option("--bind", options->bind, "Address to listen on; loopback unless you name another")
        ->capture_default_str();
    serve->add_option("--port", options->port, "Port to listen on; 0 picks a free one")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    serve->footer(
        "Answers GET /getPreUpdate.php?appid=ID&appver=V with release/apps/ID/getPreUpdate.php when the release has\n"
        "one for that app, else with release/getPreUpdate.php; serves every file of release/content/ below\n"
        "/content/ with its length (and the parts a Range asks for; 416 when none lies in the file). Nothing\n"
        "outside the content folder is ever served, nor an answer file that a link leads out of the release.\n"
        "64 workers; a client gets 3 seconds to send a request's head. A port in use is refused (exit status 1).\n"
        "One line per request.\n"
        "\n"
        "Examples:\n"
        "  preupdate serve --release out/release\n"
        "  preupdate serve --release out/release --port 0\n"
        "  preupdate serve --release out/release --bind 192.168.1.20 --port 8000   (reachable from a phone on the "
        "LAN)");
}

} // namespace PreUpdateHost
