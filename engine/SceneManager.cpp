/*
 * Holds scene factories by name and carries out scene switches in two stages. LoadSceneAsync only
 * records a request, with at most one waiting at a time. ApplyPendingSwitch later clears the old
 * objects, runs the factory and reports through the same shared request that the caller holds.
 */
#include "engine/SceneManager.h"

#include "engine/Contained.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/SceneBuild.h"

namespace EngineHost {

void SceneManager::Register(const std::string& name, Factory factory) { m_factories[name] = std::move(factory); }

std::vector<std::string> SceneManager::RegisteredNames() const
{
    std::vector<std::string> names;
    for (const auto& [name, factory] : m_factories)
        names.push_back(name);
    return names;
}

std::shared_ptr<SceneSwitch> SceneManager::LoadSceneAsync(const std::string& name)
{
    auto request = std::make_shared<SceneSwitch>();
    request->sceneName = name;
    if (!m_factories.contains(name)) {
        Log::Error("Scene '" + name + "' couldn't be loaded because it has not been registered");
        request->failed = true;
        request->isDone = true;
        return request;
    }
    if (m_pending) {
        m_pending->superseded = true;
        m_pending->isDone = true;
    }
    m_pending = request;
    return request;
}

void SceneManager::ApplyPendingSwitch()
{
    if (!m_pending)
        return;
    // Empty the slot first: a switch that the factory asks for then waits for the next call
    // instead of superseding this one.
    auto request = std::exchange(m_pending, nullptr);
    m_engine.DestroyAllObjects(Engine::MarkedObjects::Kept);
    m_engine.EraseDestroyedObjects();
    m_active = request->sceneName;
    // Copy: the factory may register scenes.
    const Factory factory = m_factories.at(request->sceneName);
    {
        SceneBuild build(m_engine);
        if (!RunContained(
                [&] { factory(m_engine); }, [&] { return "factory of scene \"" + request->sceneName + "\""; }))
            request->failed = true;
    }
    // Reported after the build closes, and also when the factory threw.
    request->isDone = true;
}

} // namespace EngineHost
