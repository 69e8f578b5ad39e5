#pragma once

#include "engine/Component.h"

namespace Tessera::Component {

// Keeps its scene object alive when another scene is loaded.
class DontDestroyOnLoad : public EngineHost::Component {
protected:
    void Awake() override;
};

} // namespace Tessera::Component
