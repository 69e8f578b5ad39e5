#pragma once

#include "engine/Ref.h"
#include "engine/Task.h"

namespace EngineHost {

class SceneObject;

// A behaviour on a scene object. The engine calls Awake when the component is added, Start
// before its first per-frame step, Update once per frame while its object is active, and
// OnDestroy when its object is destroyed or the engine shuts down. All on the main thread.
class Component : public EngineObject {
public:
    ~Component() override = default;

    SceneObject& sceneObject() const { return *m_object; }
    template <class T>
    T* GetComponent() const;

    // Runs the task at once up to its first wait, then once per frame until it ends.
    TaskHandle StartTask(Task task);
    // Stops every task of this component. Safe from inside one of them: the running one is
    // marked stopped and reclaimed when it returns control.
    void StopAllTasks();
    void StopTask(TaskHandle handle);
    bool IsTaskRunning(TaskHandle handle) const;

protected:
    Component() = default;

    // Creation step.
    virtual void Awake() {}
    // Start step.
    virtual void Start() {}
    // Per-frame step.
    virtual void Update() {}
    // Destruction step.
    virtual void OnDestroy() {}

private:
    friend class SceneObject;
    friend class Engine;

    SceneObject* m_object = nullptr;
    bool m_started = false;
};

} // namespace EngineHost

#include "engine/SceneObject.h"

