#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace EngineHost {

enum class TextureFormat {
    ARGB32, // 32 bits a pixel, stored here as RGBA bytes
};

// A picture in memory. Decoding PNG or JPEG bytes resizes it to the picture's size.
class Texture2D {
public:
    Texture2D(int width, int height, TextureFormat format = TextureFormat::ARGB32, bool mipmaps = false);

    int width() const { return m_width; }
    int height() const { return m_height; }
    TextureFormat format() const { return m_format; }
    bool mipmaps() const { return m_mipmaps; }
    // RGBA, row by row from the top.
    const std::vector<std::uint8_t>& pixels() const { return m_pixels; }

    // Decodes PNG or JPEG bytes into this texture. On bad bytes returns false and leaves the
    // texture as it was.
    bool LoadImage(std::span<const std::uint8_t> bytes);

private:
    int m_width;
    int m_height;
    TextureFormat m_format;
    bool m_mipmaps;
    std::vector<std::uint8_t> m_pixels;
};

} // namespace EngineHost
