/*
 * Runs the preupdate program against a real nginx child process on loopback, once with a single
 * nginx process and once with a worker under another user. In both tests a release is built first,
 * because nginx serves that folder and the launch installs the package made with it; the port is
 * chosen earlier still, since the build writes the address into the release. The launch's printed
 * report is then checked against nginx's access log, so both ends must agree on what was fetched.
 */
#include "host/ProgramRun.h"

#include "host/ChildProcess.h"

#include "support/LoopbackSockets.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

using HostTests::RunPreupdate;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace {

namespace fs = std::filesystem;

// Tells whether something is listening on the port by opening a connection and closing it at once.
// No request is sent, so the probe proves a listener, not that the configuration serves the right
// files.
bool Accepts(int port)
{
    const int client = TestSupport::ConnectToLoopback(port);
    if (client >= 0)
        ::close(client);
    return client >= 0;
}

// nginx on 127.0.0.1:`port` in the foreground, everything it writes inside `folder`, serving
// `release` with the configuration the README gives: one process, or, with `worker` set, a
// master and one worker running as that user, as an installed nginx does.
class Nginx {
public:
    // Writes the configuration, starts nginx and blocks until the port accepts or about ten
    // seconds have passed. A failure does not throw: it leaves ready() false, so a test must
    // assert that before launching anything.
    Nginx(const fs::path& folder, const fs::path& release, int port, const std::string& worker = {})
    {
        // nginx opens its logs at startup and does not create their parent folder, so this must
        // come before the start.
        fs::create_directories(folder / "logs");
        const fs::path configuration = folder / "nginx.conf";
        // With "daemon off" the started process stays nginx itself instead of forking away, so the
        // pid kept below is the one to signal and wait for. `worker` is pasted into the "user"
        // directive as it stands, which lets a caller pass a user and a group separated by a
        // space.
        WriteFile(configuration,
            "daemon off;\n" +
                (worker.empty() ? std::string("master_process off;\n")
                                : "master_process on;\nworker_processes 1;\nuser " + worker + ";\n") +
                "pid " + (folder / "nginx.pid").string() +
                ";\n"
                "error_log " +
                (folder / "logs" / "error.log").string() +
                ";\n"
                "events { worker_connections 64; }\n"
                "http {\n"
                "    access_log " +
                (folder / "logs" / "access.log").string() +
                ";\n"
                "    client_body_temp_path " +
                (folder / "body").string() +
                ";\n"
                "    proxy_temp_path " +
                (folder / "proxy").string() +
                ";\n"
                "    fastcgi_temp_path " +
                (folder / "fastcgi").string() +
                ";\n"
                "    uwsgi_temp_path " +
                (folder / "uwsgi").string() +
                ";\n"
                "    scgi_temp_path " +
                (folder / "scgi").string() +
                ";\n"
                "    server {\n"
                "        listen 127.0.0.1:" +
                std::to_string(port) +
                ";\n"
                "        root " +
                release.string() +
                ";\n"
                "        location = /getPreUpdate.php { default_type application/json; try_files /getPreUpdate.php "
                "=404; }\n"
                "        location /content/ { default_type application/octet-stream; try_files $uri =404; }\n"
                "        location / { return 404; }\n"
                "    }\n"
                "}\n");
        // The -e option covers messages nginx writes before it has read the configuration, so a
        // configuration error also lands in the log the tests print. A child that could not be
        // started becomes pid 0.
        m_pid = PreUpdateHost::StartChild("nginx",
            {"-p", folder.string(), "-e", (folder / "logs" / "error.log").string(), "-c", configuration.string()})
                    .value_or(0);
        if (m_pid == 0)
            return;
        // The steady clock keeps the limit right if the system time is changed while waiting.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Accepts(port) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The loop ends on success or on timeout without saying which, so one more probe decides.
        m_ready = Accepts(port);
    }
    ~Nginx() { Stop(); }

    bool ready() const { return m_ready; }

    // Safe to call twice: the pid is cleared after the first stop, so the destructor does nothing
    // when a test has already stopped the server.
    void Stop()
    {
        if (m_pid == 0)
            return;
        ::kill(m_pid, SIGQUIT); // a graceful stop
        // Waiting for the exit matters to a caller that launches next and expects the port to be
        // closed.
        PreUpdateHost::WaitForChild(m_pid, std::chrono::seconds(10));
        m_pid = 0;
    }

private:
    // Zero means there is no child to stop. It must not reach kill(), where pid 0 addresses the
    // caller's whole process group.
    pid_t m_pid = 0;
    bool m_ready = false;
};

TEST(NginxLaunchTest, ALaunchUpdatesFromNginxServingABuiltReleaseAndAlertsOnceItIsGone)
{
    TestSupport::TempDir folder;
    // Needed before the builds, since --cdn puts this port into both releases, and nginx is later
    // told to listen on the same one.
    const int port = TestSupport::UnusedLoopbackPort();
    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    WriteFile(folder / "content" / "data" / "a.json", R"({"a":1})");
    WriteFile(folder / "lua" / "1-main.lua",
        "engine.register_component('Main', { start = function(self) engine.log('main started') end })\n");
    WriteFile(folder / "lua" / "2-scene.lua",
        "engine.register_scene('gamemain', function(scene) scene:create_object('Root'):add_component('Main') end)\n");
    const auto built = RunPreupdate({"release", "build", "--content", (folder / "content").string(), "--modules",
        (folder / "lua").string(), "--out", (folder / "release").string(), "--cdn", address + "/content"});
    ASSERT_EQ(built.status, 0) << built.err;
    // The release on the server changes after the app was packaged: the launch must fetch it.
    WriteFile(folder / "content" / "data" / "b.json", R"({"b":2})");
    // Built into a folder of its own, so the first release's package and version list stay as they
    // were for the launch and for the diff below.
    const auto published = RunPreupdate({"release", "build", "--content", (folder / "content").string(), "--modules",
        (folder / "lua").string(), "--out", (folder / "published").string(), "--cdn", address + "/content"});
    ASSERT_EQ(published.status, 0) << published.err;

    // Declared after `folder`, so it is destroyed first: nginx has been stopped by the time the
    // folder holding its logs and files goes.
    Nginx nginx(folder / "nginx", folder / "published", port);
    ASSERT_TRUE(nginx.ready()) << ReadFile(folder / "nginx" / "logs" / "error.log");

    const auto launch = RunPreupdate({"run", "--device", (folder / "phone").string(), "--package",
        (folder / "release" / "device" / "base.apk").string(), "--timeout", "60"});
    EXPECT_EQ(launch.status, 0) << launch.out << launch.err;
    EXPECT_NE(launch.out.find("launch entered the game scene \"gamemain\""), std::string::npos) << launch.out;
    // What the launch fetched is what the two version lists differ in.
    const auto diff =
        RunPreupdate({"versions", "diff", (folder / "release" / "content" / "FileVersionAndroid.json").string(),
            (folder / "published" / "content" / "FileVersionAndroid.json").string()});
    EXPECT_NE(diff.out.find("fetch  data/b.json  new"), std::string::npos) << diff.out;
    // Takes the last line of the diff. The search starts at size - 2 to step over the final
    // newline: in "a\n1 of 2\n" (9 characters) it starts at 7, finds the newline at 1, and the
    // text from 2 on is "1 of 2\n". With a single line rfind gives npos, and npos + 1 wraps to 0,
    // the whole text.
    const std::string fetched = diff.out.substr(diff.out.rfind('\n', diff.out.size() - 2) + 1);
    const std::string files = fetched.substr(0, fetched.find(" of "));
    // The words on both sides pin the number, so an expected 1 is not met by 11 or 12.
    EXPECT_NE(launch.out.find("  downloaded: " + files + " files,"), std::string::npos) << launch.out << fetched;
    EXPECT_EQ(ReadFile(folder / "phone" / "files" / "Bundles" / "common" / "data" / "b.json"), R"({"b":2})");
    const std::string access = ReadFile(folder / "nginx" / "logs" / "access.log");
    EXPECT_NE(
        access.find("GET /getPreUpdate.php?appid=com.tessera.preupdate&appver=1.0.0 HTTP/1.1\" 200"), std::string::npos)
        << access;
    // nginx logs the request line as it was sent, so the bare "?" after the name is part of what
    // is expected.
    EXPECT_NE(access.find("GET /content/data/b.json? HTTP/1.1\" 200"), std::string::npos) << access;

    nginx.Stop();
    // No --package this time: the first launch installed the app on this device folder. Status 2
    // sets a launch stopped at an alert apart from the status 1 of bad arguments.
    const auto offline = RunPreupdate({"run", "--device", (folder / "phone").string(), "--timeout", "60"});
    EXPECT_EQ(offline.status, 2) << offline.out;
    EXPECT_NE(offline.out.find("!! alert (network): "), std::string::npos) << offline.out;
}

// A release folder made under the usual umask is served by a web server's worker that runs as
// another user: its folders are 0755 and its files 0644, not the build folder's private 0700.
TEST(NginxLaunchTest, AReleaseIsServedByAWorkerOfAnotherUser)
{
    // A master without root cannot switch its worker to another user, so the case would prove
    // nothing.
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting nginx workers as another user needs root";
    TestSupport::TempDir folder;
    // The worker must reach the release through the test's own folder.
    fs::permissions(folder.path(),
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
            fs::perms::others_exec);
    // The build runs as a child and inherits this mask: 0777 becomes 0755 and 0666 becomes 0644.
    // The old mask is put back before the first assertion, which could leave the test early.
    const mode_t saved = ::umask(022);
    const int port = TestSupport::UnusedLoopbackPort();
    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    WriteFile(folder / "content" / "data" / "a.json", R"({"a":1})");
    WriteFile(folder / "lua" / "scene.lua", "engine.register_scene('gamemain', function(scene) end)\n");
    const auto built = RunPreupdate({"release", "build", "--content", (folder / "content").string(), "--modules",
        (folder / "lua").string(), "--out", (folder / "release").string(), "--cdn", address + "/content"});
    ::umask(saved);
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_EQ(fs::status(folder / "release").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(folder / "release" / "content" / "FileVersionAndroid.json").permissions(), fs::perms(0644));

    // The group is looked up because its name differs between systems, and nginx, given a user
    // alone, assumes a group of the same name.
    const passwd* nobody = ::getpwnam("nobody");
    const group* nobodyGroup = nobody ? ::getgrgid(nobody->pw_gid) : nullptr;
    if (!nobodyGroup)
        GTEST_SKIP() << "no user nobody to run the worker as";
    Nginx nginx(folder / "nginx", folder / "release", port, std::string("nobody ") + nobodyGroup->gr_name);
    ASSERT_TRUE(nginx.ready()) << ReadFile(folder / "nginx" / "logs" / "error.log");
    const auto launch = RunPreupdate({"run", "--device", (folder / "phone").string(), "--package",
        (folder / "release" / "device" / "base.apk").string(), "--timeout", "60"});
    EXPECT_EQ(launch.status, 0) << launch.out << launch.err;
    // The package and the server hold the same release, so nothing is left to update.
    EXPECT_NE(launch.out.find("  update:     up to date\n"), std::string::npos) << launch.out;
    EXPECT_EQ(launch.out.find("!! "), std::string::npos) << launch.out;
    const std::string access = ReadFile(folder / "nginx" / "logs" / "access.log");
    const auto listed = access.find("GET /content/FileVersionAndroid.json");
    ASSERT_NE(listed, std::string::npos) << access;
    // The search is cut at the end of the line, so a 200 logged for some other request cannot
    // satisfy it.
    EXPECT_NE(access.substr(listed, access.find('\n', listed) - listed).find("\" 200 "), std::string::npos) << access;
}

} // namespace
