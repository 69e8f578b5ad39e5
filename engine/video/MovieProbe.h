#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace EngineHost {

// Why a movie cannot be played: the address, the file or its content.
class MovieProbeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a player needs to know about a movie before it plays it.
struct MovieInfo {
    double lengthSeconds = 0; // 0 when neither the container nor the video stream says
    int width = 0;
    int height = 0;
};

// The local file a movie address names: a plain path (used as it is) or a file:// address
// without a host (or with "localhost"), percent escapes decoded. Throws MovieProbeError for
// any other address.
std::string MoviePathOfUrl(std::string_view url);

// Opens the file at `path` and reads its container headers. Only the local file protocol is
// allowed, so a path can never make the demuxer reach for a network or a pipe. Throws
// MovieProbeError when the file does not open or holds no video stream.
MovieInfo ProbeMovie(const std::string& path);

} // namespace EngineHost
