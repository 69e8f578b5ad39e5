#pragma once

namespace EngineHost {

class Engine;

// One pass that builds a scene: while a build is open, components added to any object get
// their creation step (Awake) only when the build ends, all of them in the order they were
// added. References between the new objects can so be set before any creation step reads
// them. Builds nest; the outermost one runs the creation steps. Scene factories of the
// SceneManager run inside one.
class SceneBuild {
public:
    explicit SceneBuild(Engine& engine);
    ~SceneBuild();
    SceneBuild(const SceneBuild&) = delete;
    SceneBuild& operator=(const SceneBuild&) = delete;

private:
    Engine& m_engine;
};

} // namespace EngineHost
