#include "engine/Engine.h"

#include "engine/Contained.h"
#include "engine/Log.h"
#include "engine/MainThread.h"

#include <algorithm>
#include <cassert>
#include <mutex>
#include <stdexcept>

namespace EngineHost {
namespace {

Engine* g_current = nullptr; // main thread only

struct HandlerList {
    std::mutex lock;
    std::map<int, std::function<void()>> handlers; // guarded by lock
    int nextId = 1; // guarded by lock

    int Add(std::function<void()> handler)
    {
        std::lock_guard guard(lock);
        const int id = nextId++;
        handlers.emplace(id, std::move(handler));
        return id;
    }
    void Remove(int id)
    {
        std::lock_guard guard(lock);
        handlers.erase(id);
    }
    // A handler may add or remove handlers: run a copy, without the lock.
    std::map<int, std::function<void()>> Snapshot()
    {
        std::lock_guard guard(lock);
        return handlers;
    }
};

HandlerList& QuittingHandlers()
{
    static HandlerList handlers;
    return handlers;
}

HandlerList& WorkerStopHandlers()
{
    static HandlerList handlers;
    return handlers;
}

} // namespace

namespace Detail {
std::uint64_t CurrentFrame() { return g_current ? g_current->frameCount() : 0; }
double CurrentTime() { return g_current ? g_current->preciseTime() : 0.0; }
} // namespace Detail

Engine::Engine(std::unique_ptr<Clock> clock)
    : m_clock(std::move(clock))
    , m_scenes(*this)
{
    assert(!g_current && "only one engine runs at a time");
    MainThread::MakeCurrentThreadMain();
    if (!m_clock)
        m_clock = std::make_unique<ManualClock>();
    m_lastClock = m_clock->Now();
    g_current = this;
}

Engine::~Engine()
{
    m_inFrame = false;
    Shutdown();
    // Objects kept alive elsewhere (through a component's shared_from_this) must not reach
    // this engine any more.
    for (const auto& object : m_objects)
        object->DetachFromEngine();
    m_objects.clear();
    m_deferred.clear();
    m_frameStart.clear();
    m_endOfFrame.clear();
    g_current = nullptr;
}

Engine& Engine::Current()
{
    if (!g_current)
        throw std::logic_error("no engine is running");
    return *g_current;
}

bool Engine::HasCurrent() { return g_current != nullptr; }

SceneObject& Engine::CreateObject(std::string name, SceneObject* parent)
{
    AssertMainThread();
    auto object = std::make_shared<SceneObject>(*this, std::move(name));
    object->SetParent(parent);
    m_objects.push_back(object);
    return *object;
}

SceneObject* Engine::FindObject(const std::string& name) const
{
    for (const auto& object : m_objects) {
        if (!object->IsDestroyed() && object->name() == name)
            return object.get();
    }
    return nullptr;
}

std::vector<SceneObject*> Engine::Objects() const
{
    std::vector<SceneObject*> objects;
    for (const auto& object : m_objects) {
        if (!object->IsDestroyed())
            objects.push_back(object.get());
    }
    return objects;
}

std::vector<SceneObject*> Engine::RootObjects() const
{
    std::vector<SceneObject*> roots;
    for (const auto& object : m_objects) {
        if (!object->IsDestroyed() && !object->parent())
            roots.push_back(object.get());
    }
    return roots;
}

void Engine::Step(double deltaSeconds)
{
    AssertMainThread();
    const double began = m_clock->Now();
    m_inFrame = true;
    m_time += deltaSeconds;
    m_deltaTime = static_cast<float>(deltaSeconds);
    ++m_frame;

    m_scenes.ApplyPendingSwitch();
    RunCallbacks(m_frameStart, "frame-start callback");
    StartAndUpdateComponents();
    m_tasks.RunPhase(TaskPhase::AfterUpdate, m_frame);
    m_tasks.RunPhase(TaskPhase::EndOfFrame, m_frame);
    DestroyPendingObjects();
    RunCallbacks(m_endOfFrame, "end-of-frame callback");

    m_inFrame = false;
    m_lastStepSeconds = m_clock->Now() - began;
    if (m_quitRequested)
        Shutdown();
}

void Engine::StartAndUpdateComponents()
{
    // Components added from here on wait for the next frame; so do those whose creation step
    // waits for an open scene build.
    std::vector<std::shared_ptr<Component>> components;
    for (const auto& object : m_objects) {
        if (object->IsDestroyed() || !object->activeInHierarchy())
            continue;
        for (const auto& component : object->m_components) {
            if (component->m_awoken)
                components.push_back(component);
        }
    }
    const auto steps = [](const Component& component) {
        const SceneObject* object = component.sceneObjectIfPresent();
        return !component.IsDestroyed() && object && !object->IsDestroyed() && object->activeInHierarchy();
    };
    for (const auto& component : components) {
        if (steps(*component) && !component->m_started) {
            component->m_started = true;
            RunContained([&] { component->Start(); }, [&] { return ComponentOrigin("Start", component.get()); });
        }
    }
    for (const auto& component : components) {
        if (steps(*component))
            RunContained([&] { component->Update(); }, [&] { return ComponentOrigin("Update", component.get()); });
    }
}

void Engine::RunCallbacks(const Callbacks& callbacks, const char* listName)
{
    // A callback may add or remove callbacks: run a copy.
    const Callbacks snapshot = callbacks;
    for (const auto& entry : snapshot) {
        // A named copy: clang 14 cannot capture a structured binding.
        const int id = entry.first;
        RunContained(entry.second, [&] { return std::string(listName) + " " + std::to_string(id); });
    }
}

void Engine::RunFrame()
{
    const double now = m_clock->Now();
    const double delta = now - m_lastClock;
    m_lastClock = now;
    Step(delta);
}

void Engine::Run(std::function<bool()> done, int framesPerSecond)
{
    if (m_clock->isManual())
        throw std::logic_error("Engine::Run needs a clock that moves by itself; a manual clock moves only with Step");
    const double frameTime = 1.0 / std::max(1, framesPerSecond);
    while (!m_quitRequested) {
        const double started = m_clock->Now();
        RunFrame();
        if (m_quitRequested || (done && done()))
            break;
        // A wake during the frame (a worker's result that a task waits for) runs the next one
        // now; without one the loop keeps its pace.
        const double spent = m_clock->Now() - started;
        if (spent < frameTime && !m_frameWake->TakeWake())
            m_clock->WaitForNextFrame(frameTime - spent, *m_frameWake);
    }
}

void Engine::Quit()
{
    m_quitRequested = true;
    if (!m_inFrame)
        Shutdown();
}

void Engine::Shutdown()
{
    AssertMainThread();
    m_quitRequested = true;
    if (m_inFrame)
        return; // the frame ends first; Step shuts down after it
    // Objects stay allocated until the engine ends: the code that asked to quit may belong
    // to one of them.
    DestroyAllObjects(MarkedObjects::Destroyed);
    if (m_shutDown)
        return;
    m_shutDown = true;
    Application::NotifyQuitting();
    Application::StopWorkers();
}

int Engine::AddFrameStartCallback(std::function<void()> callback)
{
    const int id = m_nextCallbackId++;
    m_frameStart.emplace(id, std::move(callback));
    return id;
}

void Engine::RemoveFrameStartCallback(int id) { m_frameStart.erase(id); }

int Engine::AddEndOfFrameCallback(std::function<void()> callback)
{
    const int id = m_nextCallbackId++;
    m_endOfFrame.emplace(id, std::move(callback));
    return id;
}

void Engine::RemoveEndOfFrameCallback(int id) { m_endOfFrame.erase(id); }

void Engine::RunCreationStep(Component& component)
{
    component.m_awoken = true;
    RunContained([&] { component.Awake(); }, [&] { return ComponentOrigin("Awake", &component); });
}

void Engine::RunDeferredCreationSteps()
{
    // A creation step may add components; with no build open they run their own at once.
    while (!m_deferred.empty()) {
        std::vector<std::shared_ptr<Component>> deferred;
        deferred.swap(m_deferred);
        for (const auto& component : deferred) {
            if (!component->IsDestroyed() && !component->m_awoken)
                RunCreationStep(*component);
        }
    }
}

namespace {

// Destruction steps may create or mark further objects, and those get their own steps: up to
// this many rounds. What is still there after them goes without steps, so a step that creates
// its own successor cannot keep a frame or a scene switch from ending.
constexpr int kDestructionRounds = 8;

void ReportDestroyedWithoutSteps(std::size_t count, const char* when)
{
    Log::Write(LogLevel::Error,
        std::to_string(count) + " scene objects were destroyed without their destruction steps " + when +
            ": the steps kept creating objects for " + std::to_string(kDestructionRounds) + " rounds",
        "");
}

} // namespace

void Engine::DestroyPendingObjects()
{
    for (int round = 0;; ++round) {
        std::vector<std::shared_ptr<SceneObject>> pending;
        for (const auto& object : m_objects) {
            if (object->m_destroyPending && !object->IsDestroyed())
                pending.push_back(object);
        }
        if (pending.empty())
            break;
        const bool runSteps = round < kDestructionRounds;
        if (!runSteps)
            ReportDestroyedWithoutSteps(pending.size(), "at the end of a frame");
        for (const auto& object : pending)
            object->DestroyNow(runSteps);
    }
    EraseDestroyedObjects();
}

void Engine::DestroyAllObjects(MarkedObjects marked)
{
    const bool keepMarked = marked == MarkedObjects::Kept;
    // Roots take their children with them.
    for (int round = 0;; ++round) {
        std::vector<std::shared_ptr<SceneObject>> roots;
        for (const auto& object : m_objects) {
            if (!object->IsDestroyed() && !object->parent() && !(keepMarked && object->keepOnSceneSwitch()))
                roots.push_back(object);
        }
        if (roots.empty())
            break;
        const bool runSteps = round < kDestructionRounds;
        if (!runSteps)
            ReportDestroyedWithoutSteps(roots.size(), keepMarked ? "at a scene switch" : "at shutdown");
        for (const auto& root : roots)
            root->DestroyNow(runSteps);
    }
}

void Engine::EraseDestroyedObjects()
{
    std::erase_if(m_objects, [](const auto& object) { return object->IsDestroyed(); });
}

float Time::time() { return Engine::Current().time(); }
float Time::deltaTime() { return Engine::Current().deltaTime(); }
std::uint64_t Time::frameCount() { return Engine::Current().frameCount(); }

void Application::Quit() { Engine::Current().Quit(); }

int Application::AddQuittingHandler(std::function<void()> handler)
{
    return QuittingHandlers().Add(std::move(handler));
}
void Application::RemoveQuittingHandler(int id) { QuittingHandlers().Remove(id); }
int Application::AddWorkerStopHandler(std::function<void()> handler)
{
    return WorkerStopHandlers().Add(std::move(handler));
}
void Application::RemoveWorkerStopHandler(int id) { WorkerStopHandlers().Remove(id); }

bool Application::isPlaying() { return Engine::HasCurrent(); }

void Application::NotifyQuitting()
{
    for (const auto& entry : QuittingHandlers().Snapshot()) {
        const int id = entry.first;
        RunContained(entry.second, [&] { return "quit notification handler " + std::to_string(id); });
    }
}

void Application::StopWorkers()
{
    // Newest first: a service started later may rely on one started before it.
    const auto handlers = WorkerStopHandlers().Snapshot();
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
        RunContained(it->second, [&] { return "worker stop handler " + std::to_string(it->first); });
}

} // namespace EngineHost
