/*
 * Keeps the process-wide list of launch observers and passes each event to those who set a
 * callback for it. The static event methods go through Tell, which walks the list in order of
 * subscription. A Subscription owns one id and removes its observer when it is destroyed or told
 * to leave. Because callbacks may subscribe, leave or cause further events, slots stay in place
 * while an event is told, and emptied ones are dropped after the outermost event.
 */
#include "launcher/LaunchEvents.h"

#include "engine/MainThread.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace GamePreUpdate {

namespace {

struct Slot {
    // Ids are handed out from 1, so 0 can mean a subscription that holds nothing.
    int id = 0;
    // Null once it has left while an event was being told; dropped after that event.
    std::shared_ptr<const LaunchObserver> observer;
};

struct Observers {
    std::vector<Slot> slots;
    int nextId = 1;
    int telling = 0; // events being told (one may be told from inside another's callback)
};

// Created on first use, so subscribing does not depend on the order in which static objects are
// initialised.
Observers& TheObservers()
{
    static Observers observers;
    return observers;
}

// Tells `member` of every observer that was there when the event began. No copy of the list: an
// update of 20,000 files tells two events per file.
template <class Member, class... Args>
void Tell(Member member, const Args&... args)
{
    AssertMainThread();
    Observers& observers = TheObservers();
    ++observers.telling;
    // Fixed before the loop: an observer added by a callback lands behind this count and misses
    // the current event. Indexes are used because that addition may move the vector's storage.
    const std::size_t count = observers.slots.size();
    for (std::size_t index = 0; index < count; ++index) {
        // Held here: the observer may leave from inside its own callback.
        const std::shared_ptr<const LaunchObserver> observer = observers.slots[index].observer;
        if (observer && (*observer).*member)
            ((*observer).*member)(args...);
    }
    // Only the outermost event erases. With an event told inside another, the counter goes from 2
    // to 1 and the slots stay, so the outer loop's indexes remain valid.
    if (--observers.telling == 0)
        std::erase_if(observers.slots, [](const Slot& slot) { return !slot.observer; });
}

} // namespace

std::string_view LaunchPhaseName(LaunchPhase phase)
{
    switch (phase) {
    case LaunchPhase::Splash:
        return "splash";
    case LaunchPhase::Network:
        return "network";
    case LaunchPhase::FirstRun:
        return "first run";
    case LaunchPhase::UpdateCheck:
        return "update check";
    case LaunchPhase::Downloads:
        return "downloads";
    case LaunchPhase::Code:
        return "code";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

std::optional<LaunchPhase> PhaseStartedBy(PreUpdateType type)
{
    switch (type) {
    case PreUpdateType::LoadSplashImage:
        return LaunchPhase::Splash;
    case PreUpdateType::SplashFinished:
        return LaunchPhase::Network;
    case PreUpdateType::GameInit:
        return LaunchPhase::FirstRun;
    case PreUpdateType::PreGetCDNInfo:
        return LaunchPhase::UpdateCheck;
    case PreUpdateType::PreCheckUpdate:
        return LaunchPhase::Downloads;
    case PreUpdateType::LoadAssembly:
        return LaunchPhase::Code;
    default:
        return std::nullopt;
    }
}

// The source is left with id 0, so its destructor does not unsubscribe the observer that has moved
// here.
LaunchEvents::Subscription::Subscription(Subscription&& other) noexcept
    : m_id(std::exchange(other.m_id, 0))
{
}

LaunchEvents::Subscription& LaunchEvents::Subscription::operator=(Subscription&& other) noexcept
{
    // Without this test a self-move would leave the subscription. Otherwise the observer held so
    // far is removed before the new id is taken.
    if (this != &other) {
        Leave();
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

LaunchEvents::Subscription::~Subscription() { Leave(); }

void LaunchEvents::Subscription::Leave()
{
    // The id is zeroed as it is passed on, so leaving twice, or leaving and then being destroyed,
    // unsubscribes once.
    if (m_id != 0)
        Unsubscribe(std::exchange(m_id, 0));
}

LaunchEvents::Subscription LaunchEvents::Subscribe(LaunchObserver observer)
{
    AssertMainThread();
    Observers& observers = TheObservers();
    const int id = observers.nextId++;
    observers.slots.push_back({id, std::make_shared<const LaunchObserver>(std::move(observer))});
    return Subscription(id);
}

void LaunchEvents::Unsubscribe(int id)
{
    AssertMainThread();
    Observers& observers = TheObservers();
    const auto slot = std::ranges::find(observers.slots, id, &Slot::id);
    if (slot == observers.slots.end())
        return;
    // Erasing during an event would shift later slots under the loop in Tell, so the observer is
    // only cleared and is skipped from then on.
    if (observers.telling > 0)
        slot->observer.reset();
    else
        observers.slots.erase(slot);
}

void LaunchEvents::Message(PreUpdateType type, const Tessera::Common::Arguments& args)
{
    Tell(&LaunchObserver::message, type, args);
    // The phase is a second, separate event: all observers have heard the message before the first
    // one hears of the phase.
    if (const auto phase = PhaseStartedBy(type))
        Tell(&LaunchObserver::phase, *phase);
}

void LaunchEvents::Alert(const LaunchAlert& alert) { Tell(&LaunchObserver::alert, alert); }

void LaunchEvents::AlertClosed() { Tell(&LaunchObserver::alertClosed); }

void LaunchEvents::Status(const std::string& text) { Tell(&LaunchObserver::status, text); }

void LaunchEvents::Progress(const LaunchProgress& progress) { Tell(&LaunchObserver::progress, progress); }

void LaunchEvents::DownloadsQueued(std::int32_t files, std::int64_t bytes)
{
    Tell(&LaunchObserver::downloadsQueued, files, bytes);
}

void LaunchEvents::FileArrived(const std::string& name, std::int64_t bytes)
{
    Tell(&LaunchObserver::fileArrived, name, bytes);
}

void LaunchEvents::CodeLoad(const CodeLoadOutcome& outcome) { Tell(&LaunchObserver::codeLoad, outcome); }

} // namespace GamePreUpdate
