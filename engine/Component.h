#pragma once

#include "engine/Ref.h"
#include "engine/Task.h"

#include <concepts>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace EngineHost {

class SceneObject;

// A behaviour on a scene object. The engine calls Awake when the component is added (or when
// the scene build that added it ends), Start before its first per-frame step, Update once per
// frame while its object is active in the hierarchy, and OnDestroy when its object is destroyed
// or the engine shuts down. All on the main thread.
//
// A component may be kept (through shared_from_this) after its object is gone. Everything that
// reaches the object checks first that it is still there: such a component has no tasks, stops
// nothing, starts nothing and finds no components; sceneObject() raises ObjectGoneError.
class Component : public EngineObject {
public:
    ~Component() override = default;

    // The object this component is attached to; throws ObjectGoneError once it is freed.
    SceneObject& sceneObject() const;
    // The object, or null once it is freed.
    SceneObject* sceneObjectIfPresent() const;
    template <class T>
    T* GetComponent() const;

    // Runs the task at once up to its first wait, then once per frame until it ends. Starts
    // nothing (and returns no handle) once the component or its object is destroyed.
    TaskHandle StartTask(Task task);
    // Calls `routine` and runs the task it returns; the routine object (a lambda and what it
    // captures) is kept alive until the task ends, so a capturing lambda may be passed here.
    template <class Routine>
    requires(!std::same_as<std::remove_cvref_t<Routine>, Task> && std::is_invocable_r_v<Task, Routine&>) TaskHandle
        StartTask(Routine routine);
    // Stops every task of this component. Safe from inside one of them: the running one is
    // marked stopped and reclaimed when it returns control.
    void StopAllTasks();
    void StopTask(TaskHandle handle);
    bool IsTaskRunning(TaskHandle handle) const;

    // The name used for this component in log lines; the C++ type name unless a component
    // type of loaded code says otherwise.
    virtual std::string TypeName() const;

protected:
    Component() = default;

    // Creation step.
    virtual void Awake() { }
    // Start step.
    virtual void Start() { }
    // Per-frame step.
    virtual void Update() { }
    // Destruction step.
    virtual void OnDestroy() { }

private:
    friend class SceneObject;
    friend class Engine;

    TaskHandle StartTaskKeeping(Task task, std::shared_ptr<void> keepAlive);
    // The object, when it is there and not destroyed.
    SceneObject* LiveObject() const;

    std::weak_ptr<SceneObject> m_object;
    bool m_awoken = false;
    bool m_started = false;
};

// Reaching the object of a component whose object has been freed.
class ObjectGoneError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

template <class Routine>
requires(!std::same_as<std::remove_cvref_t<Routine>, Task> &&
    std::is_invocable_r_v<Task, Routine&>) TaskHandle Component::StartTask(Routine routine)
{
    if (!LiveObject() || IsDestroyed())
        return {};
    auto kept = std::make_shared<Routine>(std::move(routine));
    Task task = (*kept)();
    return StartTaskKeeping(std::move(task), std::move(kept));
}

} // namespace EngineHost
