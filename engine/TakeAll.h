#pragma once

#include <mutex>

namespace EngineHost {

// Everything `queue` holds, taken under `lock` in one swap, so that the caller works on it
// without the lock and the producer is held up for no longer than the swap.
template <typename Queue, typename Lock>
Queue TakeAll(Lock& lock, Queue& queue)
{
    Queue taken;
    std::lock_guard guard(lock);
    taken.swap(queue);
    return taken;
}

} // namespace EngineHost
