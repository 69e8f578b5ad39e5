#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace PreUpdateHost {

// A PNG picture of `width` × `height` pixels: a diagonal colour gradient whose hues `seed` shifts,
// so that pictures made with different seeds differ in every byte that matters.
std::vector<std::uint8_t> GradientPicturePng(int width, int height, int seed);

// A short MP4 movie (a moving test pattern) made by the ffmpeg program. Throws UsageError when
// ffmpeg is missing or fails; its messages are in `scratchFolder`/ffmpeg.log.
std::vector<std::uint8_t> SampleMovie(const std::filesystem::path& scratchFolder, double seconds);

} // namespace PreUpdateHost
