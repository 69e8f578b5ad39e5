#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace PreUpdateScreen {

// What the screen shows: RGBA pixels, row by row from the top.
struct ScreenPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    struct Pixel {
        std::uint8_t r = 0, g = 0, b = 0, a = 0;
        bool operator==(const Pixel&) const = default;
    };
    Pixel At(int x, int y) const;
};

// Writes the picture as a PNG file (libspng), whole or not at all. Throws ScreenError.
void WritePng(const ScreenPicture& picture, const std::filesystem::path& path);

} // namespace PreUpdateScreen
