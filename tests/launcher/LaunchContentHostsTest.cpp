// Fallback content hosts: a transfer that fails for a reason of its host goes to the next host
// the update-info answer names before it counts as a failure; a host that keeps failing is left
// out for the rest of the launch.
#include "LaunchFixture.h"

#include "launcher/ContentHosts.h"
#include "launcher/UpdateInfoAnswer.h"
#include "storage/Utility.h"
#include "support/LoopbackSockets.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace LauncherTests;
using EngineHost::LogLevel;
using GamePreUpdate::ContentHosts;
using GamePreUpdate::PreUpdateType;

namespace {

// Accepts every connection on 127.0.0.1 and resets it at once: a content host that is up and
// broken.
class ResettingServer {
public:
    // Relies on the order of the members: m_port gets its 0 first, then ListenOnLoopback fills in
    // the port, and the thread starts once the listener is ready. With m_port declared after
    // m_listener, its initializer would wipe out the port.
    ResettingServer()
        : m_listener(TestSupport::ListenOnLoopback(64, m_port, "the resetting server"))
        , m_thread([this](std::stop_token stop) { Run(stop); })
    {
    }
    // The thread polls and accepts on the listener, so it has to be over before the listener is
    // closed.
    ~ResettingServer()
    {
        m_thread.request_stop();
        m_thread.join();
        ::close(m_listener);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    int connections() const { return m_connections.load(); }

private:
    // Polls for 20 ms at a time, so that the destructor does not wait for a connection that never
    // comes.
    void Run(std::stop_token stop)
    {
        while (!stop.stop_requested()) {
            pollfd waiting{m_listener, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0)
                continue;
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            // Counted before the reset goes out, so a client that has met the reset is already in
            // the number.
            ++m_connections;
            const linger reset{1, 0}; // close sends a reset, not a farewell
            ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(connection);
        }
    }

    int m_port = 0;
    const int m_listener;
    std::atomic<int> m_connections{0};
    std::jthread m_thread; // last: stopped before the rest goes
};

class LaunchContentHostsTest : public LaunchFixture {
protected:
    // The answer naming `first` as "cdn" and `second` in "cdnlist".
    std::string AnswerWithHosts(const std::string& first, const std::string& second) const
    {
        // The extra text continues the settings object after its other members, hence the leading
        // comma.
        return AnswerWithCdn(first, R"(,"cdnlist":[")" + second + R"("])");
    }
    // The prepared files and `count` new ones.
    std::map<std::string, std::string> ReleaseWithNewFiles(int count) const
    {
        // Starts from the files the device already has, so the new ones, data/new0.txt and
        // onwards, are all that is left to download.
        auto files = PreparedFiles();
        for (int index = 0; index < count; ++index)
            files["data/new" + std::to_string(index) + ".txt"] = "new content " + std::to_string(index);
        return files;
    }
};

// The first host fails every transfer while the second holds the whole release. The launch must
// complete with every file and the version list in the cache, and without one failure being
// counted against it.
TEST_F(LaunchContentHostsTest, AFirstHostThatResetsEveryConnectionGivesWayToTheSecond)
{
    ResettingServer broken;
    PreparedAndroid();
    const auto release = ReleaseWithNewFiles(6);
    PublishRelease(release);
    SetUpdateAnswer(AnswerWithHosts(broken.Url("/cdn"), CdnBase()));
    Launch();
    ASSERT_TRUE(StepUntilGameStarted());
    EXPECT_EQ(CountLines(LogLevel::Info, "下载失败重新加入 "), 0)
        << "a failure on a host with another after it does not count";
    EXPECT_EQ(CountLines(LogLevel::Info, "preLoad数量   6     6"), 1);
    EXPECT_EQ(CountLines(LogLevel::Info, "failed on the content host " + broken.Url("/cdn/")), 6);
    for (const auto& [name, content] : release)
        EXPECT_EQ(CachedFile("common/" + name), content) << name;
    EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), VersionListOf(release));
    // Once only: after the third failure in a row the host is left out. The address ends in a
    // slash that the answer did not have, as host addresses are kept with one.
    EXPECT_EQ(
        CountLines(LogLevel::Warning, "the content host " + broken.Url("/cdn/") + " failed 3 transfers in a row"), 1);
    EXPECT_GE(broken.connections(), ContentHosts::kFailuresInARow)
        << "the list and the first files met the broken host";
}

TEST_F(LaunchContentHostsTest, BothHostsFailingEndInTheDownloadAlertAfterTheLimit)
{
    ResettingServer broken;
    PreparedAndroid();
    PublishRelease(StandardRelease());
    // Many more failures than the launch allows, so the second host cannot recover before the
    // limit is reached.
    FailTimes("data/new.txt", 1000); // the second host serves the list and answers 500 for the file
    SetUpdateAnswer(AnswerWithHosts(broken.Url("/cdn"), CdnBase()));
    Launch();
    ASSERT_TRUE(StepUntilMessage(PreUpdateType::DownloadError));
    // The alert comes with the counter exactly at its limit, neither before it nor after further
    // attempts.
    EXPECT_EQ(driver().nowErrorNums, driver().maxErrorNums);
    EXPECT_EQ(Count("DownloadError"), 1);
    // Both hosts were left out after three failures in a row; the later failures counted at once.
    EXPECT_EQ(CountLines(LogLevel::Warning, "failed 3 transfers in a row"), 2);
    EXPECT_FALSE(Cached("common/data/new.txt"));
    // The old list stays, as the release is not complete without data/new.txt. The new list would
    // claim a file that the cache lacks.
    EXPECT_EQ(CachedFile("common/FileVersionAndroid.json"), PreparedList());
}

// A 404 is an answer about the file, not a trouble of its host, so it must count as a failure at
// once and not send the transfer on. The second host does have the file, so asking it would let
// the launch succeed and the test fail.
TEST_F(LaunchContentHostsTest, AFileMissingOnTheFirstHostIsNotAskedOfTheSecond)
{
    TestSupport::LoopbackServer other;
    ServeContentOn(other.server());
    other.Start();
    PreparedAndroid();
    PublishRelease(StandardRelease());
    // Raised on a server's thread and read by the test, hence atomic.
    std::atomic<int> askedOfTheSecond{0};
    const int firstPort = server.port();
    // Both servers share this hook, so the Host header is what tells them apart. Returning false
    // leaves the request to the normal serving; true means that the answer is already set.
    AnswerCdnWith(
        [&](const std::string& name, const std::string&, const httplib::Request& request, httplib::Response& response) {
            if (name != "data/new.txt")
                return false;
            if (request.get_header_value("Host") != "127.0.0.1:" + std::to_string(firstPort)) {
                ++askedOfTheSecond;
                return false;
            }
            response.status = 404; // the first host lacks the new file
            return true;
        });
    SetUpdateAnswer(AnswerWithHosts(CdnBase(), other.Url("/cdn")));
    Launch();
    ASSERT_TRUE(StepUntilMessage(PreUpdateType::DownloadError));
    EXPECT_EQ(driver().nowErrorNums, driver().maxErrorNums) << "a status below 500 counts at once";
    EXPECT_EQ(askedOfTheSecond, 0);
    EXPECT_EQ(CountLines(LogLevel::Info, "failed on the content host"), 0);
    // The hook refers to this function's local variables, so the launch is ended and the hook
    // removed before they go out of scope.
    EndLaunch();
    AnswerCdnWith(nullptr);
    other.Stop();
}

// NextAfterFailure does two things: it counts a failure of the named host and returns the next one
// to ask. The steps build on each other, so moving or adding a call changes what the later ones
// expect.
TEST(ContentHostsTest, FailuresInARowLeaveAHostOut)
{
    ContentHosts hosts;
    // The second "a/" is dropped, and the order of first mention is kept.
    hosts.Use({"a/", "b/", "a/", "c/"});
    EXPECT_EQ(hosts.bases(), (std::vector<std::string>{"a/", "b/", "c/"}));
    EXPECT_EQ(hosts.First(), "a/");
    EXPECT_EQ(hosts.NextAfterFailure("a/"), "b/");
    EXPECT_EQ(hosts.NextAfterFailure("a/"), "b/");
    hosts.Succeeded("a/"); // a success starts the count again
    EXPECT_EQ(hosts.NextAfterFailure("a/"), "b/");
    EXPECT_EQ(hosts.NextAfterFailure("a/"), "b/");
    EXPECT_FALSE(hosts.Skipped("a/"));
    // The third failure since the success. The two before the success no longer count; with them
    // this would be the fifth, and the host would have been left out two calls earlier.
    EXPECT_EQ(hosts.NextAfterFailure("a/"), "b/");
    EXPECT_TRUE(hosts.Skipped("a/"));
    EXPECT_TRUE(hosts.AnotherServes("a/"));
    EXPECT_EQ(hosts.First(), "b/");
    for (int failure = 0; failure < ContentHosts::kFailuresInARow; ++failure)
        EXPECT_EQ(hosts.NextAfterFailure("b/"), "c/");
    EXPECT_EQ(hosts.NextAfterFailure("c/"), std::nullopt) << "the last host has none after it";
    // With one failure of the three, c/ is still in use. The two calls below bring it to three,
    // and their results do not matter.
    EXPECT_EQ(hosts.First(), "c/");
    hosts.NextAfterFailure("c/");
    hosts.NextAfterFailure("c/");
    EXPECT_EQ(hosts.First(), "a/") << "every host left out: the first again";
    EXPECT_FALSE(hosts.AnotherServes("c/")) << "nothing to move its files to";
    // Named again: what is known of each host stays.
    hosts.Use({"a/", "d/"});
    EXPECT_TRUE(hosts.Skipped("a/"));
    EXPECT_EQ(hosts.First(), "d/");
}

// With no other host the failures return nothing, and First still names the lone host after its
// limit, so there remains an address to ask.
TEST(ContentHostsTest, ALoneHostHasNoOtherToServe)
{
    ContentHosts hosts;
    hosts.Use({"a/"});
    for (int failure = 0; failure < ContentHosts::kFailuresInARow; ++failure)
        EXPECT_EQ(hosts.NextAfterFailure("a/"), std::nullopt);
    EXPECT_FALSE(hosts.AnotherServes("a/"));
    EXPECT_EQ(hosts.First(), "a/");
}

TEST(ContentHostsTest, TheAnswersFallbackAddresses)
{
    struct Case {
        std::string name;
        std::string cdnlist; // the member as it stands in the settings, empty: none
        std::vector<std::string> expected;
        GamePreUpdate::UpdateInfoOutcome outcome;
    };
    // Each address gets a closing slash. Within an array, entries that are no http address, here a
    // file path and the number 7, are dropped and the rest is kept; a member that is no array
    // fails the whole answer.
    const Case kCases[] = {
        {"none", "", {}, GamePreUpdate::UpdateInfoOutcome::Applied},
        {"two", R"(,"cdnlist":["http://b.test/c","https://c.test/c"])", {"http://b.test/c/", "https://c.test/c/"},
            GamePreUpdate::UpdateInfoOutcome::Applied},
        {"one not an address", R"(,"cdnlist":["file:///etc","http://b.test/c",7])", {"http://b.test/c/"},
            GamePreUpdate::UpdateInfoOutcome::Applied},
        {"not an array", R"(,"cdnlist":"http://b.test/c")", {}, GamePreUpdate::UpdateInfoOutcome::Failed},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Set before each case, so that the result shows the old addresses being replaced, also
        // when the answer names none or fails.
        ContentHosts::sFallbackCDNPaths = {"http://stale.test/"};
        const std::string settings = R"({"loginhost":"l","chargehost":"c","cdn":"http://a.test/c")" + c.cdnlist + "}";
        // The settings travel as a JSON text inside the JSON answer: dump puts them in quotes and
        // escapes the quotes within.
        const std::string answer = R"({"ErrorCode":0,"Data":)" + nlohmann::json(settings).dump() + "}";
        EXPECT_EQ(GamePreUpdate::EvaluateUpdateInfoAnswer(answer, 200), c.outcome);
        EXPECT_EQ(ContentHosts::sFallbackCDNPaths, c.expected);
    }
    // The list is static and would otherwise reach the tests that run after this one.
    ContentHosts::sFallbackCDNPaths.clear();
}

} // namespace
