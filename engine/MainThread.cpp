#include "engine/MainThread.h"

#include <atomic>

namespace EngineHost {
namespace {
std::atomic<std::thread::id>& MainId()
{
    static std::atomic<std::thread::id> id{std::this_thread::get_id()};
    return id;
}
// Touch the id during static initialisation so that it names the thread that runs main().
[[maybe_unused]] const bool kInitialised = (MainId(), true);
} // namespace

std::thread::id MainThread::Id() { return MainId().load(); }
bool MainThread::IsCurrent() { return std::this_thread::get_id() == MainId().load(); }
void MainThread::MakeCurrentThreadMain() { MainId().store(std::this_thread::get_id()); }

} // namespace EngineHost
