#pragma once

#include <atomic>
#include <mutex>

namespace Tessera::Common {

// Base of the single-instance services: `Instance()` creates one T with its default
// constructor on first use, under a lock, and never replaces it.
template <class T>
class Singleton {
public:
    static T& Instance()
    {
        if (T* instance = _instance.load(std::memory_order_acquire))
            return *instance;
        std::lock_guard lock(_lockObj);
        if (!_instance.load(std::memory_order_relaxed))
            _instance.store(new T(), std::memory_order_release); // lives for the whole process
        return *_instance.load(std::memory_order_relaxed);
    }

protected:
    Singleton() = default;

private:
    static inline std::atomic<T*> _instance = nullptr;
    static inline std::mutex _lockObj;
};

} // namespace Tessera::Common
