#pragma once

#include <cstdint>
#include <vector>

namespace TestSupport {

// RGBA pixels of a `width` x `height` test picture with a pattern that differs from pixel to
// pixel (byte i is i * 7 modulo 256).
std::vector<std::uint8_t> PatternPixels(int width, int height);

// Encodes RGBA pixels as a PNG (libspng) or a baseline JPEG (libjpeg-turbo, quality 95, alpha
// dropped).
std::vector<std::uint8_t> EncodePng(int width, int height, const std::vector<std::uint8_t>& rgba);
std::vector<std::uint8_t> EncodeJpeg(int width, int height, const std::vector<std::uint8_t>& rgba);

// Other layouts: `samples` as the PNG stores them for `colourType` (spng's SPNG_COLOR_TYPE_*)
// and `bitDepth` (16-bit samples in the host's byte order); a JPEG of one grey channel or of
// four CMYK ones.
std::vector<std::uint8_t> EncodePngAs(
    int width, int height, int colourType, int bitDepth, const std::vector<std::uint8_t>& samples);
enum class JpegChannels { Grey, Cmyk };
std::vector<std::uint8_t> EncodeJpegAs(
    int width, int height, JpegChannels channels, const std::vector<std::uint8_t>& samples);

// The same file with the size its header declares changed (the picture data is left as it is):
// a small file that announces a huge picture.
std::vector<std::uint8_t> WithDeclaredPngSize(std::vector<std::uint8_t> png, std::uint32_t width, std::uint32_t height);
std::vector<std::uint8_t> WithDeclaredJpegSize(
    std::vector<std::uint8_t> jpeg, std::uint16_t width, std::uint16_t height);

} // namespace TestSupport
