#include "host/Interruption.h"

#include <csignal>

#include <atomic>

namespace PreUpdateHost {

namespace {

// Lock-free, so the handler may set it.
std::atomic<bool> sInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterruption(int)
{
    sInterrupted.store(true);
    // A second signal, of either kind, takes the default action (sigaction is safe here).
    struct sigaction fallback { };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGINT, &fallback, nullptr);
    ::sigaction(SIGTERM, &fallback, nullptr);
}

} // namespace

void CatchInterruptions()
{
    struct sigaction action { };
    action.sa_handler = OnInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM})
        ::sigaction(signal, &action, nullptr);
}

bool InterruptionRequested() { return sInterrupted.load(); }

InterruptedError::InterruptedError()
    : std::runtime_error("interrupted")
{
}

} // namespace PreUpdateHost
