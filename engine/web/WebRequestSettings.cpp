#include "engine/web/WebRequestSettings.h"

#include <mutex>

namespace EngineHost {
namespace {

struct SharedSettings {
    std::mutex lock;
    WebRequestSettings settings; // guarded by lock
};

SharedSettings& Shared()
{
    static SharedSettings shared;
    return shared;
}

} // namespace

WebRequestSettings WebRequestSettings::Current()
{
    SharedSettings& shared = Shared();
    std::lock_guard lock(shared.lock);
    return shared.settings;
}

void WebRequestSettings::Set(WebRequestSettings settings)
{
    SharedSettings& shared = Shared();
    std::lock_guard lock(shared.lock);
    shared.settings = std::move(settings);
}

} // namespace EngineHost
