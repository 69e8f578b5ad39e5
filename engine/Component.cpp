#include "engine/Component.h"

#include "engine/Engine.h"

namespace EngineHost {

TaskHandle Component::StartTask(Task task)
{
    // A destroyed component runs nothing: its tasks would outlive their owner.
    if (IsDestroyed())
        return {};
    return m_object->engine().tasks().Start(this, std::move(task));
}
void Component::StopAllTasks() { m_object->engine().tasks().StopAll(this); }
void Component::StopTask(TaskHandle handle) { m_object->engine().tasks().Stop(handle); }
bool Component::IsTaskRunning(TaskHandle handle) const { return m_object->engine().tasks().IsRunning(handle); }

} // namespace EngineHost
