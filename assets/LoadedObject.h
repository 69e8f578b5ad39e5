#pragma once

#include "engine/Sprite.h"
#include "engine/web/AssetPackage.h"

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace GameAsset {

// What an asset load delivers: a sprite, bytes, an asset from a package, a whole package, or
// none (a failed load). A null pointer given to a constructor is none.
class LoadedObject {
public:
    LoadedObject() = default;
    LoadedObject(std::shared_ptr<EngineHost::Sprite> sprite);
    LoadedObject(std::vector<std::uint8_t> bytes);
    LoadedObject(std::shared_ptr<EngineHost::Asset> asset);
    LoadedObject(std::shared_ptr<EngineHost::AssetPackage> package);

    bool IsNone() const { return std::holds_alternative<std::monostate>(m_value); }
    explicit operator bool() const { return !IsNone(); }

    // Each is null when the object is of another kind.
    std::shared_ptr<EngineHost::Sprite> sprite() const;
    const std::vector<std::uint8_t>* bytes() const;
    std::shared_ptr<EngineHost::Asset> asset() const;
    std::shared_ptr<EngineHost::AssetPackage> package() const;

private:
    std::variant<std::monostate, std::shared_ptr<EngineHost::Sprite>, std::vector<std::uint8_t>,
        std::shared_ptr<EngineHost::Asset>, std::shared_ptr<EngineHost::AssetPackage>>
        m_value;
};

} // namespace GameAsset
