/*
 * Keeps the scene hierarchy and the lifetime of an object's components. Parent and child links are
 * raw pointers, which SetParent and DestroyNow update on both sides. Destruction has two stages:
 * Destroy marks a branch, then DestroyNow stops its tasks, runs the destruction steps and unlinks
 * it. SetParent and AttachComponent are for the main thread only.
 */
#include "engine/SceneObject.h"

#include "engine/Contained.h"
#include "engine/Engine.h"
#include "engine/MainThread.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace EngineHost {

SceneObject::SceneObject(Engine& engine, std::string name)
    : m_engine(&engine)
    , m_name(std::move(name))
{
}

SceneObject::~SceneObject() = default;

Engine& SceneObject::engine() const
{
    if (!m_engine)
        throw ObjectGoneError("the engine of scene object \"" + m_name + "\" has ended");
    return *m_engine;
}

bool SceneObject::activeInHierarchy() const
{
    for (const SceneObject* object = this; object; object = object->m_parent) {
        if (!object->m_active)
            return false;
    }
    return true;
}

bool SceneObject::IsAncestorOrSelf(const SceneObject* other) const
{
    for (const SceneObject* object = other; object; object = object->m_parent) {
        if (object == this)
            return true;
    }
    return false;
}

void SceneObject::SetParent(SceneObject* parent)
{
    AssertMainThread();
    if (parent == m_parent)
        return;
    // The checks come before any link changes, so a refused move leaves the hierarchy as it was.
    if (parent) {
        // An object without children can only be its own ancestor by being the parent.
        if (parent == this || (!m_children.empty() && IsAncestorOrSelf(parent)))
            throw std::invalid_argument("scene object \"" + m_name +
                "\" cannot be put under itself or its own child \"" + parent->m_name + "\"");
        if (parent->IsDestroyed() || parent->m_engine != m_engine)
            throw std::invalid_argument("scene object \"" + parent->m_name + "\" cannot take \"" + m_name +
                "\" as a child: it is destroyed or in another engine");
        // A parent at level 3 gives depth 4; a branch with grandchildren adds 2, making 6. The
        // walk stops once the limit is passed.
        int depth = 2; // levels from the root down to this object under `parent`
        for (const SceneObject* above = parent; above->m_parent && depth <= kMaximumDepth; above = above->m_parent)
            ++depth;
        if (depth + BranchHeight() > kMaximumDepth)
            throw std::invalid_argument("scene object \"" + m_name + "\" cannot go under \"" + parent->m_name +
                "\": the hierarchy would be more than " + std::to_string(kMaximumDepth) + " levels deep");
    }
    if (m_parent)
        std::erase(m_parent->m_children, this);
    m_parent = parent;
    if (parent)
        parent->m_children.push_back(this);
}

// Walks the branch with its own stack instead of recursion, pairing each object with its level
// below this one.
int SceneObject::BranchHeight() const
{
    int height = 0;
    std::vector<std::pair<const SceneObject*, int>> open{{this, 0}};
    while (!open.empty()) {
        const auto [object, level] = open.back();
        open.pop_back();
        height = std::max(height, level);
        for (const SceneObject* child : object->m_children)
            open.emplace_back(child, level + 1);
    }
    return height;
}

void SceneObject::AttachComponent(std::shared_ptr<Component> component)
{
    AssertMainThread();
    // Set the owner and list the component before its creation step, which may look up the object
    // or its components.
    component->m_object = std::static_pointer_cast<SceneObject>(shared_from_this());
    m_components.push_back(component);
    if (IsDestroyed()) {
        // Added by a destruction step: it would never get its own.
        component->MarkDestroyed();
        return;
    }
    Engine& owner = engine();
    if (owner.DefersCreationSteps())
        owner.DeferCreationStep(std::move(component));
    else
        Engine::RunCreationStep(*component);
}

// Only sets flags. A child attached later lacks the mark but still goes when DestroyNow reaches
// its parent.
void SceneObject::Destroy()
{
    m_destroyPending = true;
    for (SceneObject* child : m_children)
        child->Destroy();
}

void SceneObject::DestroyNow(bool runSteps)
{
    if (IsDestroyed())
        return;
    // Marked before the steps run, so that a nested call returns at once and SetParent refuses
    // this object as a parent.
    MarkDestroyed();
    TaskScheduler& tasks = engine().tasks();
    // A copy, because OnDestroy may add components and so reallocate the member vector.
    const auto components = m_components;
    for (const auto& component : components) {
        tasks.StopAll(component.get());
        if (component->m_awoken && runSteps)
            RunContained(
                [&] { component->OnDestroy(); }, [&] { return ComponentOrigin("OnDestroy", component.get()); });
        // OnDestroy may have started new tasks; end these too.
        tasks.StopAll(component.get());
        component->MarkDestroyed();
    }
    // A copy, because each child erases itself from m_children.
    const auto children = m_children;
    for (SceneObject* child : children)
        child->DestroyNow(runSteps);
    m_children.clear();
    if (m_parent)
        std::erase(m_parent->m_children, this);
    m_parent = nullptr;
}

} // namespace EngineHost
