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
    // Moves on every change of the pixels or the size, so a renderer knows when to upload again.
    std::uint64_t changeCount() const { return m_changeCount; }

    // Decodes PNG or JPEG bytes into this texture. On bad bytes, or a picture whose declared size
    // is over PictureSettings' bounds, returns false and leaves the texture as it was.
    bool LoadImage(std::span<const std::uint8_t> bytes);
    // Replaces the pixels (RGBA, rows from the top) and the size, as a movie frame does. Throws
    // std::invalid_argument when `rgba` does not hold width × height pixels.
    void SetPixels(int width, int height, std::vector<std::uint8_t> rgba);

private:
    int m_width;
    int m_height;
    TextureFormat m_format;
    bool m_mipmaps;
    std::vector<std::uint8_t> m_pixels;
    std::uint64_t m_changeCount = 0;
};

} // namespace EngineHost
