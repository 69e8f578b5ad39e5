/*
 * Lets a component reach its scene object and run tasks through that object's engine. Every path
 * goes through a weak reference, so a component that outlives its object gets null, an empty
 * handle or an ObjectGoneError. Starting and querying tasks need an object that is not destroyed,
 * while stopping them needs only one that still has its engine.
 */
#include "engine/Component.h"

#include "engine/Engine.h"
#include "engine/ErrorText.h"
#include "engine/SceneObject.h"

#include <typeinfo>

namespace EngineHost {

SceneObject& Component::sceneObject() const
{
    if (SceneObject* object = sceneObjectIfPresent())
        return *object;
    throw ObjectGoneError("the scene object of a " + TypeName() + " is gone");
}

SceneObject* Component::sceneObjectIfPresent() const
{
    // The lock lasts only for this call: the returned pointer owns nothing and must not be stored.
    const std::shared_ptr<SceneObject> object = m_object.lock();
    return object && object->hasEngine() ? object.get() : nullptr;
}

SceneObject* Component::LiveObject() const
{
    SceneObject* object = sceneObjectIfPresent();
    return object && !object->IsDestroyed() ? object : nullptr;
}

TaskHandle Component::StartTask(Task task) { return StartTaskKeeping(std::move(task), nullptr); }

TaskHandle Component::StartTaskKeeping(Task task, std::shared_ptr<void> keepAlive)
{
    // A destroyed component runs nothing: its tasks would outlive their owner.
    SceneObject* object = LiveObject();
    if (!object || IsDestroyed())
        return {};
    return object->engine().tasks().Start(this, std::move(task), std::move(keepAlive));
}

void Component::StopAllTasks()
{
    // LiveObject would return null for an object already marked destroyed, and its tasks could
    // then not be stopped here.
    if (SceneObject* object = sceneObjectIfPresent())
        object->engine().tasks().StopAll(this);
}

void Component::StopTask(TaskHandle handle)
{
    if (SceneObject* object = sceneObjectIfPresent())
        object->engine().tasks().Stop(handle);
}

bool Component::IsTaskRunning(TaskHandle handle) const
{
    SceneObject* object = LiveObject();
    return object && object->engine().tasks().IsRunning(handle);
}

std::string Component::TypeName() const { return DemangledTypeName(typeid(*this)); }

} // namespace EngineHost
