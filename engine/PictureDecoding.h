#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace EngineHost {

// Process-wide bounds on the pictures that are decoded. A picture whose header declares more
// pixels than these is refused before any pixel memory is taken: a few bytes of PNG or JPEG may
// announce gigabytes.
struct PictureSettings {
    int maximumWidth = 4096;
    int maximumHeight = 4096;

    // Any thread.
    static PictureSettings Current();
    static void Set(PictureSettings settings);
};

// A decoded picture: RGBA bytes, row by row from the top.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Each returns nothing for bytes that are not a whole, valid picture of its format, or whose
// declared size is over the settings' bounds. Never throws for bad bytes (only std::bad_alloc).
std::optional<DecodedPicture> DecodePng(std::span<const std::uint8_t> bytes, const PictureSettings& settings);
std::optional<DecodedPicture> DecodeJpeg(std::span<const std::uint8_t> bytes, const PictureSettings& settings);

} // namespace EngineHost
