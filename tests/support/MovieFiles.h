#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport {

enum class MovieContent {
    Picture, // a 64 x 64 test picture at 10 frames a second
    PictureAndSound, // the same with a tone
    SoundOnly, // a tone and no picture: not a movie
};

// Writes a real movie file with the ffmpeg program, creating its folder; the extension picks
// the container. Throws std::runtime_error, naming the
// command, when ffmpeg does not succeed.
void MakeMovie(const std::filesystem::path& path, double seconds, MovieContent content = MovieContent::Picture);

// A 64 x 64 movie at 10 frames a second that shows each of `colours` (ffmpeg colour names such
// as "red" or "0x2040f0") for `secondsEach`, in order.
void MakeColourMovie(const std::filesystem::path& path, const std::vector<std::string>& colours, double secondsEach);

} // namespace TestSupport
