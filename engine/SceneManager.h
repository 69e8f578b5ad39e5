#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace EngineHost {

class Engine;

// The progress of an asynchronous scene switch.
struct SceneSwitch {
    std::string sceneName;
    bool isDone = false;
    bool failed = false; // unknown scene, or its factory threw (the scene is then partly built)
    bool superseded = false; // another switch was asked for before this one was applied
};

// Scenes by name. A scene is a factory that creates its objects in the running engine. A
// switch happens at the start of the next frame: every object not marked to survive is
// destroyed, then the new scene's factory runs inside a scene build. A switch asked for while
// another waits replaces it; the replaced one reports done and superseded.
class SceneManager {
public:
    using Factory = std::function<void(Engine&)>;

    explicit SceneManager(Engine& engine)
        : m_engine(engine)
    {
    }

    void Register(const std::string& name, Factory factory);
    bool IsRegistered(const std::string& name) const { return m_factories.contains(name); }
    // The names of the registered scenes, in name order.
    std::vector<std::string> RegisteredNames() const;
    // Starts a switch; an unknown name writes an error line to the engine's log and leaves a
    // waiting switch as it is.
    std::shared_ptr<SceneSwitch> LoadSceneAsync(const std::string& name);
    const std::string& activeSceneName() const { return m_active; }

    // Called by the engine at the start of a frame.
    void ApplyPendingSwitch();

private:
    Engine& m_engine;
    std::map<std::string, Factory> m_factories;
    std::shared_ptr<SceneSwitch> m_pending;
    std::string m_active;
};

} // namespace EngineHost
