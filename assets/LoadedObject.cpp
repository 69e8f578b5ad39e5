/*
 * Backs a variant in which an empty alternative stands for a failed load: constructors store a
 * value, and accessors return it only when asked for the kind that is held.
 */
#include "assets/LoadedObject.h"

namespace GameAsset {

namespace {

template <class T, class Variant>
std::shared_ptr<T> PointerOf(const Variant& value)
{
    // get_if yields null for another kind instead of throwing, so a mismatch comes back as an
    // empty pointer.
    const auto* held = std::get_if<std::shared_ptr<T>>(&value);
    return held ? *held : nullptr;
}

} // namespace

LoadedObject::LoadedObject(std::shared_ptr<EngineHost::Sprite> sprite)
{
    // Storing a null pointer would make the variant hold a sprite, and IsNone would then be false
    // for a failed load.
    if (sprite)
        m_value = std::move(sprite);
}

LoadedObject::LoadedObject(std::vector<std::uint8_t> bytes)
    : m_value(std::move(bytes))
{
}

LoadedObject::LoadedObject(std::shared_ptr<EngineHost::Asset> asset)
{
    if (asset)
        m_value = std::move(asset);
}

LoadedObject::LoadedObject(std::shared_ptr<EngineHost::AssetPackage> package)
{
    if (package)
        m_value = std::move(package);
}

std::shared_ptr<EngineHost::Sprite> LoadedObject::sprite() const { return PointerOf<EngineHost::Sprite>(m_value); }

const std::vector<std::uint8_t>* LoadedObject::bytes() const
{
    return std::get_if<std::vector<std::uint8_t>>(&m_value);
}

std::shared_ptr<EngineHost::Asset> LoadedObject::asset() const { return PointerOf<EngineHost::Asset>(m_value); }

std::shared_ptr<EngineHost::AssetPackage> LoadedObject::package() const
{
    return PointerOf<EngineHost::AssetPackage>(m_value);
}

} // namespace GameAsset
