#include "engine/Texture.h"

#include <algorithm>
#include <climits>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb_image.h>

namespace EngineHost {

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
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX))
        return false;
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* decoded = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (!decoded)
        return false;
    m_pixels.assign(decoded, decoded + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    stbi_image_free(decoded);
    m_width = width;
    m_height = height;
    return true;
}

} // namespace EngineHost
