#pragma once

#include "engine/Component.h"
#include "engine/RectTransform.h"
#include "engine/Ref.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace EngineHost {

class Engine;

// An object of the scene graph: a name, an active flag, a layout rectangle, components, and a
// place in the hierarchy (a parent and ordered children; the order is the draw order). Owned
// by the engine; created with Engine::CreateObject.
class SceneObject : public EngineObject {
public:
    SceneObject(Engine& engine, std::string name);
    ~SceneObject() override;

    const std::string& name() const { return m_name; }
    // Throws ObjectGoneError once the engine that made the object has ended.
    Engine& engine() const;
    bool hasEngine() const { return m_engine != nullptr; }

    // The object's own active flag (not its parents').
    bool activeSelf() const { return m_active; }
    void SetActive(bool active) { m_active = active; }
    // Its own flag and every ancestor's: what decides start and per-frame steps, clicks and
    // drawing.
    bool activeInHierarchy() const;

    // How deep a hierarchy may go: the walks up and down it (active flags, drawing,
    // destruction) stay short whatever a scene asks for.
    static constexpr int kMaximumDepth = 1000;

    // Moves the object under `parent` (null: a root), last among its children. The layout
    // rectangle stays as it is, now relative to the new parent's. Throws std::invalid_argument
    // for a parent that is the object itself or one of its descendants, is destroyed, belongs
    // to another engine, or would put the object's branch deeper than kMaximumDepth.
    void SetParent(SceneObject* parent);
    SceneObject* parent() const { return m_parent; }
    const std::vector<SceneObject*>& children() const { return m_children; }

    RectTransform& rect() { return m_rect; }
    const RectTransform& rect() const { return m_rect; }

    // Creates the component and runs its creation step at once, or when the open scene build
    // ends. A creation step that throws is logged; the component stays attached.
    template <class T, class... Args>
    T& AddComponent(Args&&... args);
    template <class T>
    T* GetComponent() const;
    // Like GetComponent, but a missing component is an error, as engines raise it.
    template <class T>
    T& RequireComponent() const;

    // Marks the object and all its descendants for destruction at the end of the frame.
    void Destroy();
    // Objects marked so survive a scene switch, with their children. Only a root is kept: a
    // marked child goes with its parent when the parent does not survive.
    void MarkDontDestroyOnLoad() { m_keepOnSceneSwitch = true; }
    bool keepOnSceneSwitch() const { return m_keepOnSceneSwitch; }
    bool destroyPending() const { return m_destroyPending; }

private:
    friend class Engine;
    void AttachComponent(std::shared_ptr<Component> component);
    // Runs the destruction steps of the object and of its descendants (unless `runSteps` is
    // false), marks them destroyed and takes the object out of its parent's children.
    void DestroyNow(bool runSteps = true);
    // Levels below the object: 0 without children.
    int BranchHeight() const;
    void DetachFromEngine() { m_engine = nullptr; }
    bool IsAncestorOrSelf(const SceneObject* other) const;

    Engine* m_engine; // null once the engine has ended
    std::string m_name;
    bool m_active = true;
    bool m_keepOnSceneSwitch = false;
    bool m_destroyPending = false;
    RectTransform m_rect;
    SceneObject* m_parent = nullptr; // alive while this object is: destroying it destroys us
    std::vector<SceneObject*> m_children; // live children, in draw order
    std::vector<std::shared_ptr<Component>> m_components;
};

class MissingComponentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class T, class... Args>
T& SceneObject::AddComponent(Args&&... args)
{
    auto component = std::make_shared<T>(std::forward<Args>(args)...);
    T& result = *component;
    AttachComponent(std::move(component));
    return result;
}

template <class T>
T* SceneObject::GetComponent() const
{
    for (const auto& component : m_components) {
        if (auto* typed = dynamic_cast<T*>(component.get()); typed && !component->IsDestroyed())
            return typed;
    }
    return nullptr;
}

template <class T>
T& SceneObject::RequireComponent() const
{
    if (T* component = GetComponent<T>())
        return *component;
    throw MissingComponentError("There is no required component attached to the scene object \"" + m_name + "\"");
}

template <class T>
T* Component::GetComponent() const
{
    SceneObject* object = sceneObjectIfPresent();
    return object ? object->GetComponent<T>() : nullptr;
}

} // namespace EngineHost
