#pragma once

#include "assets/LoadedObject.h"
#include "common/Arguments.h"
#include "engine/web/WebRequest.h"

#include <functional>
#include <memory>

namespace GameAsset {

// Holder of the asset loader's callback types.
class PreResourceDelegate {
public:
    PreResourceDelegate() = delete;

    // Receives the loaded object (none on failure) and an argument list.
    using LoadedDone = std::function<void(const LoadedObject& obj, const Tessera::Common::Arguments& args)>;
    // Called once with the web request just before it is sent, so that the receiver can watch
    // its progress while it runs.
    using LoadingWWWProgress = std::function<void(const std::shared_ptr<EngineHost::WebRequest>& www)>;
};

} // namespace GameAsset
