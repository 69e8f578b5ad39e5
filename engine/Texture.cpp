/*
 * Holds an RGBA picture and replaces it whole, from encoded bytes or from ready pixels. The
 * leading signature of encoded bytes picks the decoder. Both paths check their input before they
 * change a member, so a failed call keeps the old picture and change count.
 */
#include "engine/Texture.h"

#include "engine/PictureDecoding.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace EngineHost {
namespace {

bool StartsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> signature)
{
    // The size test comes first, because std::equal reads as many bytes as the signature has.
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

} // namespace

// Sizes below 1 become 1: 0 x 5 gives 1 x 5 pixels, 20 zero bytes.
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

void Texture2D::SetPixels(int width, int height, std::vector<std::uint8_t> rgba)
{
    // Signs are checked before the casts, which would make a negative size huge.
    if (width <= 0 || height <= 0 ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw std::invalid_argument("Texture2D::SetPixels: " + std::to_string(rgba.size()) + " bytes are not " +
            std::to_string(width) + " x " + std::to_string(height) + " RGBA pixels");
    m_pixels = std::move(rgba);
    m_width = width;
    m_height = height;
    ++m_changeCount;
}

} // namespace EngineHost
