#include "engine/PictureDecoding.h"

#include <mutex>

namespace EngineHost {
namespace {

struct SharedSettings {
    std::mutex lock;
    PictureSettings settings; // guarded by lock
};

SharedSettings& Shared()
{
    static SharedSettings shared;
    return shared;
}

} // namespace

PictureSettings PictureSettings::Current()
{
    SharedSettings& shared = Shared();
    std::lock_guard lock(shared.lock);
    return shared.settings;
}

void PictureSettings::Set(PictureSettings settings)
{
    SharedSettings& shared = Shared();
    std::lock_guard lock(shared.lock);
    shared.settings = settings;
}

} // namespace EngineHost
