#pragma once

#include <cassert>
#include <memory>

namespace EngineHost {

// Base of everything the engine owns (scene objects and their components). Destroying one
// marks it destroyed; references to it then test as absent.
class EngineObject : public std::enable_shared_from_this<EngineObject> {
public:
    virtual ~EngineObject() = default;
    bool IsDestroyed() const { return m_destroyed; }

protected:
    void MarkDestroyed() { m_destroyed = true; }

private:
    bool m_destroyed = false;
};

// A reference to an engine object that tests as absent once the object is missing or
// destroyed: the scene references of a component.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) { }
    Ref(T* object)
        : m_weak(object ? std::static_pointer_cast<EngineObject>(object->shared_from_this()) : nullptr)
        , m_raw(object)
    {
    }
    Ref(T& object)
        : Ref(&object)
    {
    }
    template <class U>
    Ref(const Ref<U>& other)
        : Ref(other.get())
    {
    }

    // Present: set, alive, and not destroyed.
    T* get() const
    {
        auto alive = m_weak.lock();
        if (!alive || alive->IsDestroyed())
            return nullptr;
        return m_raw;
    }
    explicit operator bool() const { return get() != nullptr; }
    T* operator->() const
    {
        T* object = get();
        assert(object && "reference to a missing or destroyed object");
        return object;
    }
    T& operator*() const { return *operator->(); }

private:
    std::weak_ptr<EngineObject> m_weak;
    T* m_raw = nullptr;
};

} // namespace EngineHost
