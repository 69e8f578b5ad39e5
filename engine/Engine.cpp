#include "engine/Engine.h"

#include "engine/Log.h"
#include "engine/MainThread.h"

#include <algorithm>
#include <cassert>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace EngineHost {
namespace {

Engine* g_current = nullptr; // main thread only

struct QuitHandlers {
    std::mutex lock;
    std::map<int, std::function<void()>> handlers; // guarded by lock
    int nextId = 1;                                // guarded by lock
};

QuitHandlers& Quitting()
{
    static QuitHandlers handlers;
    return handlers;
}

} // namespace

namespace Detail {
std::uint64_t CurrentFrame() { return g_current ? g_current->frameCount() : 0; }
float CurrentTime() { return g_current ? g_current->time() : 0.0f; }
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
    Quit();
    DestroyAllObjects(false);
    m_frameStart.clear();
    g_current = nullptr;
}

Engine& Engine::Current()
{
    if (!g_current)
        throw std::logic_error("no engine is running");
    return *g_current;
}

bool Engine::HasCurrent() { return g_current != nullptr; }

SceneObject& Engine::CreateObject(std::string name)
{
    AssertMainThread();
    auto object = std::make_shared<SceneObject>(*this, std::move(name));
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

void Engine::Step(float deltaSeconds)
{
    AssertMainThread();
    m_time += deltaSeconds;
    m_deltaTime = deltaSeconds;
    ++m_frame;

    m_scenes.ApplyPendingSwitch();

    const auto frameStart = m_frameStart;
    for (auto& [id, callback] : frameStart)
        callback();

    // Components added from here on wait for the next frame.
    std::vector<std::shared_ptr<Component>> components;
    const auto objects = m_objects;
    for (const auto& object : objects) {
        if (object->IsDestroyed() || !object->activeSelf())
            continue;
        for (const auto& component : object->m_components)
            components.push_back(component);
    }
    for (const auto& component : components) {
        if (!component->IsDestroyed() && !component->m_started) {
            component->m_started = true;
            component->Start();
        }
    }
    for (const auto& component : components) {
        if (!component->IsDestroyed() && component->sceneObject().activeSelf())
            component->Update();
    }

    m_tasks.RunPhase(TaskPhase::AfterUpdate, m_frame);
    m_tasks.RunPhase(TaskPhase::EndOfFrame, m_frame);
    DestroyPendingObjects();
}

void Engine::RunFrame()
{
    const double now = m_clock->Now();
    const float delta = static_cast<float>(now - m_lastClock);
    m_lastClock = now;
    Step(delta);
}

void Engine::Run(int framesPerSecond)
{
    const double frameTime = 1.0 / std::max(1, framesPerSecond);
    while (!m_quitRequested) {
        const double started = m_clock->Now();
        RunFrame();
        const double spent = m_clock->Now() - started;
        if (spent < frameTime)
            std::this_thread::sleep_for(std::chrono::duration<double>(frameTime - spent));
    }
}

void Engine::Quit()
{
    m_quitRequested = true;
    if (m_quitNotified)
        return;
    m_quitNotified = true;
    Application::NotifyQuitting();
}

int Engine::AddFrameStartCallback(std::function<void()> callback)
{
    const int id = m_nextCallbackId++;
    m_frameStart.emplace(id, std::move(callback));
    return id;
}

void Engine::RemoveFrameStartCallback(int id) { m_frameStart.erase(id); }

void Engine::DestroyPendingObjects()
{
    // Destruction steps may mark further objects; repeat until none is pending.
    for (;;) {
        std::vector<std::shared_ptr<SceneObject>> pending;
        for (const auto& object : m_objects) {
            if (object->m_destroyPending && !object->IsDestroyed())
                pending.push_back(object);
        }
        if (pending.empty())
            break;
        for (const auto& object : pending)
            object->DestroyNow();
    }
    std::erase_if(m_objects, [](const auto& object) { return object->IsDestroyed(); });
}

void Engine::DestroyAllObjects(bool keepMarked)
{
    const auto objects = m_objects;
    for (const auto& object : objects) {
        if (!(keepMarked && object->keepOnSceneSwitch()) && !object->IsDestroyed())
            object->DestroyNow();
    }
    std::erase_if(m_objects, [](const auto& object) { return object->IsDestroyed(); });
}

float Time::time() { return Engine::Current().time(); }
float Time::deltaTime() { return Engine::Current().deltaTime(); }
std::uint64_t Time::frameCount() { return Engine::Current().frameCount(); }

void Application::Quit() { Engine::Current().Quit(); }

int Application::AddQuittingHandler(std::function<void()> handler)
{
    QuitHandlers& quitting = Quitting();
    std::lock_guard lock(quitting.lock);
    const int id = quitting.nextId++;
    quitting.handlers.emplace(id, std::move(handler));
    return id;
}

void Application::RemoveQuittingHandler(int id)
{
    QuitHandlers& quitting = Quitting();
    std::lock_guard lock(quitting.lock);
    quitting.handlers.erase(id);
}

bool Application::isPlaying() { return Engine::HasCurrent(); }

void Application::NotifyQuitting()
{
    std::map<int, std::function<void()>> handlers;
    {
        std::lock_guard lock(Quitting().lock);
        handlers = Quitting().handlers;
    }
    for (auto& [id, handler] : handlers)
        handler();
}

} // namespace EngineHost
