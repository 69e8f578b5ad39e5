#include "engine/Texture.h"

#include "engine/PictureDecoding.h"

#include <algorithm>

namespace EngineHost {
namespace {

bool StartsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> signature)
{
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

} // namespace

Texture2D::Texture2D(int width, int height, TextureFormat format, bool mipmaps)
    : m_width(std::max(1, width))
    , m_height(std::max(1, height))
    , m_format(format)
    , m_mipmaps(mipmaps)
    , m_pixels(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) * 4, 0)
{
}

bool Texture2D::LoadImage(std::span<const std::uint8_t> bytes)
{
    const PictureSettings settings = PictureSettings::Current();
    std::optional<DecodedPicture> picture;
    if (StartsWith(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}))
        picture = DecodePng(bytes, settings);
    else if (StartsWith(bytes, {0xff, 0xd8, 0xff}))
        picture = DecodeJpeg(bytes, settings);
    if (!picture)
        return false;
    m_pixels = std::move(picture->rgba);
    m_width = picture->width;
    m_height = picture->height;
    ++m_changeCount;
    return true;
}

} // namespace EngineHost
