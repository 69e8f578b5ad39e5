#pragma once

#include "engine/video/SoundOutput.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

struct AVFrame;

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
// frame due at the time it shows. With a sound output, the sound track goes to a stream of it
// as it is decoded (a movie without one, or a device that refuses it, plays silently). Ending
// the decoder stops and joins the worker.
class MovieDecoder {
public:
    // Starts decoding the movie at `path` (a local file; only the file protocol is allowed).
    explicit MovieDecoder(std::string path, std::shared_ptr<SoundOutput> sound = nullptr);
    ~MovieDecoder();
    MovieDecoder(const MovieDecoder&) = delete;
    MovieDecoder& operator=(const MovieDecoder&) = delete;

    // The latest decoded frame due at `seconds` of playback, if a newer one than the last taken
    // is ready; the frames before it are dropped. Main thread.
    std::optional<MovieFrame> TakeFrameAt(double seconds);
    // Why decoding stopped early; empty while it goes on or after it reached the end.
    std::string failure() const;

    // Main thread: the sound follows the player's pause and its audio source's volume.
    void SetSoundPaused(bool paused);
    void SetSoundVolume(float volume);
    bool hasSound() const;

private:
    void Decode(const std::stop_token& stop);
    // Waits for room ahead of playback; false when asked to stop.
    bool Push(MovieFrame frame, const std::stop_token& stop);

    void OpenSound(int rate, int channels);
    void QueueSound(const AVFrame& frame);

    const std::string m_path;
    const std::shared_ptr<SoundOutput> m_output;
    std::atomic<bool> m_soundPaused{true};
    std::atomic<float> m_soundVolume{1};
    std::shared_ptr<SoundStream> m_sound; // guarded by m_lock; set once by the worker
    std::vector<float> m_samples; // worker only: interleaved scratch
    mutable std::mutex m_lock;
    std::condition_variable_any m_room; // signalled when the main thread takes frames
    std::deque<MovieFrame> m_frames; // guarded by m_lock; in playback order
    std::string m_failure; // guarded by m_lock
    std::jthread m_worker; // last: it starts once the fields above exist
};

} // namespace EngineHost
