// The launch's events reach every subscriber in the order they joined; joining and leaving from
// inside a callback neither skips nor repeats anyone, and a handle that goes away leaves.
#include "launcher/LaunchEvents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using GamePreUpdate::CodeLoadOutcome;
using GamePreUpdate::CodeLoadResult;
using GamePreUpdate::CodePart;
using GamePreUpdate::LaunchEvents;
using GamePreUpdate::LaunchObserver;
using GamePreUpdate::LaunchPhase;
using GamePreUpdate::PreUpdateType;

// Turns each event into a line of text that starts with the subscriber's name, and the tests
// compare those lines with the order they expect. Subscribers write into one shared list, so its
// order shows who was told what and when. Events and subscriptions go through LaunchEvents without
// an object, so a handle must be gone by the end of its test or it would hear the next one. The
// list is held by reference and is therefore declared before the handles, which makes it outlive
// them.
LaunchObserver Recording(std::vector<std::string>& heard, const std::string& who)
{
    return {
        .message =
            [&heard, who](PreUpdateType type, const auto&) {
                heard.push_back(who + " " + std::string(GamePreUpdate::PreUpdateTypeName(type)));
            },
        .phase =
            [&heard, who](LaunchPhase phase) {
                heard.push_back(who + " phase " + std::string(GamePreUpdate::LaunchPhaseName(phase)));
            },
        .alert = [&heard, who](
                     const GamePreUpdate::LaunchAlert& alert) { heard.push_back(who + " alert " + alert.text); },
        .downloadsQueued =
            [&heard, who](std::int32_t files, std::int64_t bytes) {
                heard.push_back(who + " queued " + std::to_string(files) + "/" + std::to_string(bytes));
            },
        .fileArrived =
            [&heard, who](const std::string& name, std::int64_t bytes) {
                heard.push_back(who + " arrived " + name + "/" + std::to_string(bytes));
            },
        .codeLoad =
            [&heard, who](
                const CodeLoadOutcome& outcome) { heard.push_back(who + " code " + outcome.name + " " + outcome.why); },
    };
}

TEST(LaunchEventsTest, EveryEventReachesEverySubscriberInTheOrderTheyJoined)
{
    std::vector<std::string> heard;
    auto first = LaunchEvents::Subscribe(Recording(heard, "a"));
    auto second = LaunchEvents::Subscribe(Recording(heard, "b"));
    // This message also starts a phase, which is told as an event of its own: both subscribers
    // hear the message before either hears of the phase.
    LaunchEvents::Message(PreUpdateType::LoadAssembly, {});
    LaunchEvents::Message(PreUpdateType::UpdatePreTips, {});
    LaunchEvents::Alert({.type = GamePreUpdate::UpdateAlertType::NetWorkError, .text = "网络错误"});
    LaunchEvents::DownloadsQueued(3, 300);
    LaunchEvents::FileArrived("data/a.bin", 100);
    LaunchEvents::CodeLoad({CodeLoadResult::Failed, CodePart::CodeModule, "101", "bad chunk"});
    EXPECT_EQ(heard,
        (std::vector<std::string>{"a LoadAssembly", "b LoadAssembly", "a phase code",
            "b phase code", // the phase after the message, to all
            "a UpdatePreTips", "b UpdatePreTips", // no phase starts there
            "a alert 网络错误", "b alert 网络错误", "a queued 3/300", "b queued 3/300", "a arrived data/a.bin/100",
            "b arrived data/a.bin/100", "a code 101 bad chunk", "b code 101 bad chunk"}));
}

TEST(LaunchEventsTest, AnEmptyMemberIsSkippedAndAGoneHandleHearsNothing)
{
    std::vector<std::string> heard;
    // Only the arrival callback is set. The GameInit message below also starts a phase, so it
    // meets two empty members, and both must be passed over.
    auto onlyArrivals =
        LaunchEvents::Subscribe({.fileArrived = [&](const std::string& name, std::int64_t) { heard.push_back(name); }});
    {
        auto scoped = LaunchEvents::Subscribe(Recording(heard, "scoped"));
    }
    LaunchEvents::Message(PreUpdateType::GameInit, {});
    LaunchEvents::FileArrived("x", 1);
    // The subscription moves with the handle: "y" must be heard exactly once, neither lost nor
    // doubled by the emptied handle.
    auto moved = std::move(onlyArrivals);
    LaunchEvents::FileArrived("y", 1);
    moved.Leave();
    moved.Leave(); // twice is harmless
    LaunchEvents::FileArrived("z", 1);
    EXPECT_EQ(heard, (std::vector<std::string>{"x", "y"}));
}

TEST(LaunchEventsTest, JoiningOrLeavingInsideACallbackTakesEffectFromTheNextEvent)
{
    std::vector<std::string> heard;
    // These handles are declared ahead of the first subscriber because its callback captures them
    // by reference and changes them while an event is being told.
    LaunchEvents::Subscription late;
    LaunchEvents::Subscription second;
    // The first leaves itself and the second while the first event is told, and brings in a
    // third: the second still hears nothing more, the third hears only the next event.
    LaunchEvents::Subscription first;
    first = LaunchEvents::Subscribe({.message = [&](PreUpdateType, const auto&) {
        heard.emplace_back("first");
        first.Leave();
        second.Leave();
        late = LaunchEvents::Subscribe(Recording(heard, "late"));
    }});
    second = LaunchEvents::Subscribe(Recording(heard, "second"));
    // "first" is heard, then "second" has left before its turn, and "late" joined too late for
    // this event. Only "late" remains for the next one. Neither message starts a phase, so no
    // phase lines appear.
    LaunchEvents::Message(PreUpdateType::StartGame, {});
    LaunchEvents::Message(PreUpdateType::EnterGame, {});
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "late EnterGame"}));
}

TEST(LaunchEventsTest, AnEventToldFromInsideACallbackReachesEveryoneBeforeTheOuterGoesOn)
{
    std::vector<std::string> heard;
    auto outer = LaunchEvents::Subscribe({.message = [&](PreUpdateType type, const auto&) {
        heard.push_back("outer " + std::string(GamePreUpdate::PreUpdateTypeName(type)));
        // The check on the type ends the recursion: the inner call comes back here with
        // NetWorkError and raises nothing more.
        if (type == PreUpdateType::DownloadError)
            LaunchEvents::Message(PreUpdateType::NetWorkError, {});
    }});
    auto inner = LaunchEvents::Subscribe(Recording(heard, "inner"));
    // The nested event is told in full before "inner" gets its turn with the outer one, so "inner"
    // hears NetWorkError ahead of the DownloadError that caused it. A subscriber cannot rely on
    // hearing cause before effect.
    LaunchEvents::Message(PreUpdateType::DownloadError, {});
    EXPECT_EQ(heard,
        (std::vector<std::string>{
            "outer DownloadError", "outer NetWorkError", "inner NetWorkError", "inner DownloadError"}));
}

TEST(LaunchEventsTest, PhasesStartAtTheirMessagesOnly)
{
    const std::vector<std::pair<PreUpdateType, std::string>> starts = {{PreUpdateType::LoadSplashImage, "splash"},
        {PreUpdateType::SplashFinished, "network"}, {PreUpdateType::GameInit, "first run"},
        {PreUpdateType::PreGetCDNInfo, "update check"}, {PreUpdateType::PreCheckUpdate, "downloads"},
        {PreUpdateType::LoadAssembly, "code"}};
    int phases = 0;
    // The loop goes through the values from 0 to RestartDownLoad, so a message type numbered above
    // that would not be checked.
    for (int value = 0; value <= static_cast<int>(PreUpdateType::RestartDownLoad); ++value) {
        const auto type = static_cast<PreUpdateType>(value);
        const auto phase = GamePreUpdate::PhaseStartedBy(type);
        const auto expected = std::ranges::find(starts, type, &std::pair<PreUpdateType, std::string>::first);
        // Both directions are tested: a listed type must start a phase and an unlisted one must
        // not. Stopping on failure also protects the next step, which reads the table entry and
        // needs it to exist.
        ASSERT_EQ(phase.has_value(), expected != starts.end()) << GamePreUpdate::PreUpdateTypeName(type);
        if (phase) {
            EXPECT_EQ(GamePreUpdate::LaunchPhaseName(*phase), expected->second);
            ++phases;
        }
    }
    // The count proves that the loop met all six entries of the table; one outside its range would
    // otherwise go unnoticed.
    EXPECT_EQ(phases, 6);
}

} // namespace
