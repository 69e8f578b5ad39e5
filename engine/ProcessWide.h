#pragma once

#include <mutex>
#include <utility>

namespace EngineHost {

// One value shared by the whole process, read as a copy and replaced whole, from any thread:
// the shape of the settings that a worker takes when its job starts.
template <typename Value>
class ProcessWide {
public:
    static Value Get()
    {
        Shared& shared = Instance();
        std::lock_guard lock(shared.lock);
        return shared.value;
    }
    static void Set(Value value)
    {
        Shared& shared = Instance();
        std::lock_guard lock(shared.lock);
        shared.value = std::move(value);
    }

private:
    struct Shared {
        std::mutex lock;
        Value value; // guarded by lock
    };
    static Shared& Instance()
    {
        static Shared shared;
        return shared;
    }
};

} // namespace EngineHost
