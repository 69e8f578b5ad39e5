#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace EngineHost {

// A picture of a movie and the playback time at which it is due.
struct MovieFrame {
    double seconds = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // rows from the top
};

// Decodes the pictures of a local movie file on a worker thread (FFmpeg's libavcodec, turned
// into RGBA by libswscale), a few frames ahead of the playback time; the main thread takes the
// frame due at the time it shows. Ending the decoder stops and joins the worker.
class MovieDecoder {
public:
    // Starts decoding the movie at `path` (a local file; only the file protocol is allowed).
    explicit MovieDecoder(std::string path);
    ~MovieDecoder();
    MovieDecoder(const MovieDecoder&) = delete;
    MovieDecoder& operator=(const MovieDecoder&) = delete;

    // The latest decoded frame due at `seconds` of playback, if a newer one than the last taken
    // is ready; the frames before it are dropped. Main thread.
    std::optional<MovieFrame> TakeFrameAt(double seconds);
    // Why decoding stopped early; empty while it goes on or after it reached the end.
    std::string failure() const;

private:
    void Decode(const std::stop_token& stop);
    // Waits for room ahead of playback; false when asked to stop.
    bool Push(MovieFrame frame, const std::stop_token& stop);

    const std::string m_path;
    mutable std::mutex m_lock;
    std::condition_variable_any m_room; // signalled when the main thread takes frames
    std::deque<MovieFrame> m_frames;    // guarded by m_lock; in playback order
    std::string m_failure;              // guarded by m_lock
    std::jthread m_worker;              // last: it starts once the fields above exist
};

} // namespace EngineHost
